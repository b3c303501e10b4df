// The YQT command: secrets, RMA passwords and the owner's key in, one
// encrypted payload for the maker's microprocessors out.
#include "KelvoPreparationTool_CLI.h"

#include <QFileInfo>

#include "CommandOptions.h"
#include "ConsoleSink.h"
#include "KeyFile.h"
#include "LittleEndian.h"
#include "PackageFormat.h"

// Protocol chosen by the last -pk option: 0 is kProtocol1, 1 is kProtocol2. yqtCommand writes it
// only while reading -pk, so a run without -pk keeps the old value, but such a run fails the
// mandatory check.
unsigned int yqtDeviceIndexCLI = 0;

namespace {

// Protocol 1 (Z23 devices) takes the owner's PEM public key; protocol 2
// (Z21 devices) the digest of the owner's root public key table.
constexpr unsigned int kProtocol1 = 0;
constexpr unsigned int kProtocol2 = 1;
// Byte size openFile requires of a .pem owner key file. Any other owner key file must have
// kOwnerTableHashSize bytes.
constexpr unsigned char kOwnerPemSize = 178;
constexpr unsigned char kOwnerTableHashSize = 32;
// Upper limit for the RMA relock in both protocols, and for the unlock in protocol 1 only. For
// example, 0x8000 is refused.
constexpr std::uint32_t kMaxRmaPassword = 0x7FFF;

// Each flag marks an option read at least once, for noteRepeat and for the mandatory check. The
// strings and bytes are used only after the loop, once the protocol is known.
struct YqtRun {
    bool unlockSeen = false;
    bool relockSeen = false;
    bool blobSeen = false;
    bool ownerKeySeen = false;
    bool keySeen = false;
    bool nonceSeen = false;
    bool outputSeen = false;
    QString unlock;
    QString relock;
    QString ownerKeyPath;
    QByteArray secrets;
};

} // namespace

// Reads every option after the yqt option and checks them against the protocol picked from the
// owner key's file name. It then builds the plaintext, has the engine encrypt it and writes the
// payload. Each failure returns 1 after its message.
int KelvoPreparationTool_CLI::yqtCommand()
{
    if (beginPackageCommand({"-kpv", "--kpv", "-zvl", "--zvl", "-orx", "--orx"},
                            L"You need to specify which of kpv, zvl, orx or yqt you want to create", "yqt"))
        return 1;
    const int own = optionIndex;

    YqtRun run;
    for (int i = own + 1; i < entries.size(); ++i) {
        const QString& option = entries[i].option;
        const QStringList& values = entries[i].values;
        const QString value = values.value(0);

        if (is(option, "-ru", "--rma_unlock")) {
            // noteRepeat is the only code that sets this flag. A repeated option still overwrites
            // the stored value, so the last one given is used.
            noteRepeat(run.unlockSeen, L"The RMA unlock password option is only needed once, the first one is ignored");
            if (values.isEmpty())
                return fail(L"You need to specify a value with RMA unlock password option");
            // Only the prefix is checked here. The unlock's range depends on the protocol, which a
            // later -pk can still change, so the number is parsed after the loop.
            if (!value.startsWith(QLatin1String("0x")))
                return fail(L"Invalid RMA unlock value, it must start with \"0x\" ");
            run.unlock = value;
        } else if (is(option, "-rr", "--rma_relock")) {
            noteRepeat(run.relockSeen, L"The RMA relock password option is only needed once, the first one is ignored");
            if (values.isEmpty())
                return fail(L"You need to specify a value with RMA relock password option");
            if (!value.startsWith(QLatin1String("0x")))
                return fail(L"Invalid RMA relock value, it must start with \"0x\" ");
            std::uint32_t relock = 0;
            // The relock is range-checked here for both protocols, though only protocol 1 uses it
            // afterwards.
            if (!parseNumber(value, relock) || relock > kMaxRmaPassword)
                return fail(L"Invalid RMA relock password, value should be < 0x7FFF");
            run.relock = value;
        } else if (is(option, "-b", "--blob")) {
            if (readFileOption(values, run.blobSeen, L"The blob option is only needed once, the first one is ignored",
                               L"You need to specify a file with the blob option", run.secrets,
                               PackageFormat::kYqtSecretsFileSize))
                return 1;
        } else if (is(option, "-pk", "--pubk")) {
            noteRepeat(run.ownerKeySeen, L"The pubk option is only needed once, the first one is ignored");
            if (values.isEmpty())
                return fail(L"You need to specify a file with the pubk option");
            // The file name picks the protocol. "owner.PEM" selects protocol 1 and 178 bytes,
            // while "owner.bin" selects protocol 2 and 32 bytes.
            unsigned char expectedSize = kOwnerTableHashSize;
            if (value.endsWith(QLatin1String(".pem"), Qt::CaseInsensitive)) {
                yqtDeviceIndexCLI = kProtocol1;
                coloringMng->logMessage(Plain, L"YQT protocol version 1 is requested !");
                coloringMng->logMessage(Plain, L"OEM public key checking...");
                expectedSize = kOwnerPemSize;
            } else {
                yqtDeviceIndexCLI = kProtocol2;
                coloringMng->logMessage(Plain, L"YQT protocol version 2 is requested !");
                coloringMng->logMessage(Plain, L"OEM Root public key table hash checking...");
            }
            // A private key is said as such, before its size refuses it.
            if (holdsPrivateKey(value))
                return fail(L"%s", privateKeyRefusal(value));
            // Only checked here: the engine reads the key from the file.
            QByteArray ownerKey;
            // Reading the file only proves its size. The bytes are dropped, and only the path
            // reaches the engine.
            if (!openFile(value, ownerKey, expectedSize))
                return 1;
            run.ownerKeyPath = value;
        } else if (is(option, "-k", "--key")) {
            if (readKeyOption(values, run.keySeen))
                return 1;
        } else if (is(option, "-n", "--nonce")) {
            // 16 is the nonce length asked for here; the ZVL command asks for 12.
            if (readNonceOption(values, run.nonceSeen, 16))
                return 1;
        } else if (is(option, "-o", "--out")) {
            if (readOutputOption(values, run.outputSeen,
                                 L"The output file option is only needed once, the first one is ignored",
                                 L"You need to specify a file with the output file option", {".yqt"},
                                 L"YQT file must have the .yqt extension", outputPath))
                return 1;
        } else if (is(option, "-l", "--log")) {
            continue;
        } else {
            noteUnknownOption(option, "yqt");
        }
    }

    const bool protocol1 = yqtDeviceIndexCLI == kProtocol1;
    // For protocol 2 the relock entry counts as present, so only protocol 1 requires -rr.
    if (requireOptions(protocol1 ? L"One or more mandatory options are missing for Z23 YQT"
                                 : L"One or more mandatory options are missing for Z21 YQT",
                       {{"-ru", "--rma_unlock", run.unlockSeen},
                        {"-rr", "--rma_relock", run.relockSeen || !protocol1},
                        {"-b", "--blob", run.blobSeen},
                        {"-pk", "--pubk", run.ownerKeySeen},
                        {"-k", "--key", run.keySeen},
                        {"-n", "--nonce", run.nonceSeen},
                        {"-o", "--out", run.outputSeen}}))
        return 1;

    // This 32-bit word goes first in the plaintext. Protocol 2 uses the unlock itself; protocol 1
    // uses a value rmaPasswordAdjustment derives from both password strings.
    unsigned int word = 0;
    if (!protocol1) {
        if (run.relockSeen)
            coloringMng->logMessage(Warning, L"No need to RMA Relock option [-rr or --rma_relock] for Z21 YQT");
        std::uint32_t unlock = 0;
        // Protocol 2 accepts any nonzero unlock that parseNumber takes. For example, 0x0 is
        // refused and 0x12345678 is kept whole.
        if (!parseNumber(run.unlock, unlock) || unlock == 0)
            return fail(L"Invalid RMA unlock value, zero value not allowed");
        word = unlock;
    } else {
        std::uint32_t unlock = 0;
        if (!parseNumber(run.unlock, unlock) || unlock > kMaxRmaPassword)
            return fail(L"Invalid RMA unlock password, value should be < 0x7FFF");
        preparation.rmaPasswordAdjustment(run.unlock, run.relock, &word);
    }

    QByteArray plaintext;
    // The plaintext is the word as four little-endian bytes, followed by the secrets blob
    // unchanged.
    appendLe32(plaintext, word);
    plaintext.append(run.secrets);
    // A named copy is needed because the engine gets a raw pointer into its bytes. It must live
    // until YQTPayloadPreparation returns.
    QByteArray ownerKeyPath = run.ownerKeyPath.toUtf8();
    const QByteArray payload =
        preparation.YQTPayloadPreparation(plaintext, key, nonce, reinterpret_cast<unsigned char*>(ownerKeyPath.data()),
                                          static_cast<unsigned int>(PackageFormat::kYqtPlaintextSize));
    // An empty payload is the engine's failure signal; nothing has been written at this point.
    if (payload.isEmpty())
        return fail(L"Error occured when preparing YQT Payload");

    if (!writeOutputFile(outputPath, payload, {}, nullptr,
                         {L"Failed to create output file %s", L"Error while writing in the Payload file"}))
        return 1;

    // The size is read back from the file just written. Both texts become UTF-8 bytes for the %s
    // of logMessage.
    const QByteArray shownPath = outputPath.toUtf8();
    const QByteArray shownSize = QByteArray::number(QFileInfo(outputPath).size());
    coloringMng->logMessage(Success, L"YQT Payload generation success");
    coloringMng->logMessage(Detail, L"    Path: %s", shownPath.constData());
    coloringMng->logMessage(Detail, L"    Size: %s Bytes", shownSize.constData());
    return 0;
}
