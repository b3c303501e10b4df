// The personalization-data command: a data file in, the data encrypted under
// the key and IV of the agreement secret out (tag, then ciphertext).
#include "KelvoPreparationTool_CLI.h"

#include <limits>
#include <new>

#include <openssl/crypto.h>

#include "CommandOptions.h"
#include "ConsoleSink.h"
#include "HugePages.h"
#include "PackageFormat.h"

namespace {

constexpr int kSecretSize = 32;

// Key material on the stack, wiped whichever way the command ends.
struct WipedSecret {
    unsigned char bytes[kSecretSize] = {};
    ~WipedSecret() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

} // namespace

int KelvoPreparationTool_CLI::persoDataCommand()
{
    QString output;
    std::unique_ptr<FileData> input;
    for (const CLIParser& entry : entries) {
        if (!is(entry.option, "-gpdata", "--gpdata"))
            continue;
        if (entry.values.size() < 2)
            return fail(L"You need to specify the input perso data file and the output file");
        output = entry.values[1];
        input = loadFirmware(entry.values[0],
                             L"Unable to create a personalization data file from this file's format : %s");
        if (!input)
            return 1;
    }

    coloringMng->logMessage(Success, L"Encryption of Personalization Data Process started ... ");

    WipedSecret secret;
    unsigned char* secretBuffer = secret.bytes;
    if (!preparation.SignECDH_KDF2(&secretBuffer))
        return fail(L"fail to generete the secret");
    unsigned char* const aesKey = secret.bytes;
    unsigned char* const iv = secret.bytes + PackageFormat::kKeySize;

    // The data is encrypted where the loader put it, straight into the
    // output buffer, sized once: the tag, then the ciphertext. A record
    // without any segment holds no data: the output is the tag alone.
    const SegmentData* data =
        !input->segments.empty() && input->segments.front().isValid() ? &input->segments.front() : nullptr;
    const int size = data ? static_cast<int>(data->size) : 0;
    if (data && (data->size > static_cast<std::uint32_t>(std::numeric_limits<int>::max() - PackageFormat::kTagSize)))
        return fail(L"Memory allocation failed");
    QByteArray bytes;
    try {
        bytes = QByteArray(static_cast<int>(PackageFormat::kTagSize) + size, Qt::Uninitialized);
    } catch (const std::bad_alloc&) {
        return fail(L"Memory allocation failed");
    }
    adviseHugePages(bytes.data(), static_cast<std::size_t>(bytes.size()));
    auto* tag = reinterpret_cast<unsigned char*>(bytes.data());
    const int encrypted = preparation.encryptPersoData(data ? const_cast<unsigned char*>(data->data()) : nullptr,
                                                       size, aesKey, iv, tag + PackageFormat::kTagSize, tag);
    if (encrypted != size) {
        coloringMng->logMessage(Error, L"Encryption failed %d", encrypted);
        return 1;
    }

    if (!writeOutputFile(output, bytes))
        return 1;
    const QByteArray shownPath = output.toUtf8();
    coloringMng->logMessage(Success, L"Encrypted Nrv personalization data file generated successfully : %s",
                            shownPath.constData());
    return 0;
}
