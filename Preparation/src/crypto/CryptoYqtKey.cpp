// The 16 random bytes of a YQT page key or nonce file.
#include <QFileInfo>
#include <QString>

#include "Crypto.h"
#include "DisplayMng.h"
#include "SecretFile.h"

namespace {

constexpr int kYqtKeySize = 16;

} // namespace

int Crypto::generateYqtKey(const unsigned char* path)
{
    if (!path)
        return -1;
    QByteArray bytes;
    for (int i = 0; i < kYqtKeySize; ++i) {
        const int value = randomByte();
        // A key from a source that failed would not be random.
        if (value < 0) {
            DisplayMng::getInstance()->logMessage(Error, L"The secure random source failed");
            return -1;
        }
        bytes.append(static_cast<char>(value));
    }
    const QString target = QString::fromUtf8(reinterpret_cast<const char*>(path));
    DisplayMng* const messages = DisplayMng::getInstance();
    if (QFileInfo::exists(target))
        messages->logMessage(Warning, L"The file %s already exists, it will be overwritten",
                             reinterpret_cast<const char*>(path));
    const AtomicFileWriter::Result result = writeSecretFile(target, bytes);
    if (result == AtomicFileWriter::Result::Written)
        return 0;
    reportSecretWriteFailure(messages, target, result);
    return -1;
}
