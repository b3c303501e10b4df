/*
 * Stores PEM key text held in a secure-memory BIO through AtomicFileWriter, then tightens the file
 * mode, and tells from PEM headers whether a file holds a private key. The expected order is
 * keyFileBuffer, the PEM write into that BIO, storeKeyFile, then finishKeyFile.
 */
#include "KeyFile.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <openssl/crypto.h>

#include <cstdint>
#include <vector>

#include <sys/stat.h>

#include "AtomicFileWriter.h"

BioPtr keyFileBuffer()
{
    return BioPtr(BIO_new(BIO_s_secmem()));
}

bool storeKeyFile(const char* path, BIO* buffer, KeyFileKind kind)
{
    if (!path || !buffer)
        return false;
    char* data = nullptr;
    const long size = BIO_get_mem_data(buffer, &data);
    // QByteArray sizes are int, hence the INT32_MAX bound.
    if (size < 0 || size > INT32_MAX || (size > 0 && !data))
        return false;
    AtomicFileWriter::Options options;
    if (kind == KeyFileKind::Private)
        options.permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    options.replaceOwnReadOnly = true;
    // fromRawData wraps the BIO memory without copying, so `buffer` must outlive the write.
    const std::vector<QByteArray> parts{QByteArray::fromRawData(data, static_cast<int>(size))};
    return AtomicFileWriter::writeParts(QString::fromUtf8(path), parts, options) == AtomicFileWriter::Result::Written;
}

void finishKeyFile(const char* path, KeyFileKind kind)
{
    // Private keys end at mode 0400, other files at 0444; the chmod result is not checked.
    if (path)
        ::chmod(path, kind == KeyFileKind::Private ? S_IRUSR : (S_IRUSR | S_IRGRP | S_IROTH));
}

bool holdsPrivateKey(const QString& path)
{
    // A FIFO or a device would keep the read waiting or never end it.
    if (!QFileInfo(path).isFile())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The header comes first, after EC parameters at most.
    constexpr qint64 kHeaderReach = 4096;
    QByteArray head = file.read(kHeaderReach);
    bool isPrivate = false;
    // Each label runs from "-----BEGIN " (11 bytes) to the next "-----". "EC PRIVATE KEY" or
    // "ENCRYPTED PRIVATE KEY" match; "PUBLIC KEY" does not.
    for (int begin = head.indexOf("-----BEGIN "); begin >= 0 && !isPrivate; begin = head.indexOf("-----BEGIN ", begin + 1)) {
        const int end = head.indexOf("-----", begin + 11);
        isPrivate = end > begin && head.mid(begin + 11, end - begin - 11).endsWith("PRIVATE KEY");
    }
    // The bytes read may be key material, so they are wiped before the buffer is freed.
    OPENSSL_cleanse(head.data(), static_cast<std::size_t>(head.size()));
    return isPrivate;
}

QString privateKeyRefusal(const QString& path)
{
    return QStringLiteral("The file %1 holds a private key, where a public key is expected: give the public key "
                          "that belongs to it")
        .arg(path);
}
