// The personalization-data command: a data file in, the data encrypted under
// the key and IV of the agreement secret out (tag, then ciphertext).
#include "KelvoPreparationTool_CLI.h"

#include <openssl/crypto.h>

#include "CommandOptions.h"
#include "ConsoleSink.h"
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

    // A record without any segment holds no data: the output is the tag alone.
    QByteArray data;
    if (!input->segments.empty() && input->segments.front().isValid())
        data = QByteArray(reinterpret_cast<const char*>(input->segments.front().data()),
                          static_cast<int>(input->segments.front().size));
    QByteArray ciphertext(data.size(), '\0');
    unsigned char tag[PackageFormat::kTagSize];
    const int encrypted =
        preparation.encryptPersoData(reinterpret_cast<unsigned char*>(data.data()), data.size(), aesKey, iv,
                                     reinterpret_cast<unsigned char*>(ciphertext.data()), tag);
    if (encrypted != data.size()) {
        coloringMng->logMessage(Error, L"Encryption failed %d", encrypted);
        return 1;
    }

    const QByteArray bytes = QByteArray(reinterpret_cast<const char*>(tag), sizeof tag) + ciphertext;
    if (!writeOutputFile(output, bytes))
        return 1;
    const QByteArray shownPath = output.toUtf8();
    coloringMng->logMessage(Success, L"Encrypted Nrv personalization data file generated successfully : %s",
                            shownPath.constData());
    return 0;
}
