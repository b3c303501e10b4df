// The ORX command: a one-segment firmware in, an encrypted update image and
// its separate header out.
#include "KelvoPreparationTool_CLI.h"

#include "CommandOptions.h"
#include "CommandOutputs.h"
#include "ConsoleSink.h"
#include "PackageFormat.h"

namespace {

// Notes which options the loop has met. Each flag lets noteRepeat warn about a repeated option and
// lets requireOptions check the mandatory options after the loop.
struct OrxRun {
    bool firmwareSeen = false;
    bool keySeen = false;
    bool nonceSeen = false;
    bool versionSeen = false;
    bool headerSeen = false;
    bool imageSeen = false;
};

} // namespace

int KelvoPreparationTool_CLI::orxCommand()
{
    // A true result ends the command with exit code 1 before any option is read. optionIndex is
    // read only after this call.
    if (beginPackageCommand({"-kpv", "--kpv", "-zvl", "--zvl"},
                            L"You need to specify which of kpv, zvl or orx you want to create", "orx"))
        return 1;
    // The command reads only the entries after its own, so the loop starts at own + 1.
    const int own = optionIndex;

    OrxRun run;
    for (int i = own + 1; i < entries.size(); ++i) {
        const QString& option = entries[i].option;
        const QStringList& values = entries[i].values;
        // values.value(0) gives an empty string when the option has no value, so value can be
        // taken here before values.isEmpty() is tested.
        const QString value = values.value(0);

        if (is(option, "-fir", "--firmware")) {
            // Despite the message, a later firmware option loads its file again and replaces
            // mergedFirmware, so the last firmware option named is the one used.
            noteRepeat(run.firmwareSeen, L"The firmware option is only needed once, the first one is ignored");
            if (values.isEmpty())
                return fail(L"You need to specify a file with the firmware option");
            // The help offers an address after a binary file, which the
            // command does not take: whatever stands there is said ignored.
            if (values.size() > 1) {
                // The values after the first, joined with spaces, e.g. "fw.bin 0x8000" gives
                // "0x8000". The command goes on with the file after the warning.
                const QByteArray extra = values.mid(1).join(QLatin1Char(' ')).toUtf8();
                coloringMng->logMessage(Warning,
                                        L"The address %s given after the firmware file %s is ignored: the ORX "
                                        L"command takes no address, a binary file stays at address 0",
                                        extra.constData(), value.toUtf8().constData());
            }
            std::unique_ptr<FileData> firmware =
                loadFirmware(value, L"Unable to create an ORX image from this file's format : %s");
            if (!firmware)
                return 1;
            // A firmware with two or more segments is refused. The engine is handed the whole
            // FileData as one image.
            if (firmware->segments.size() > 1)
                return fail(L"The firmware file contains more than one segment");
            mergedFirmware = std::move(firmware);
        } else if (is(option, "-k", "--key")) {
            if (readKeyOption(values, run.keySeen))
                return 1;
        } else if (is(option, "-n", "--nonce")) {
            if (readNonceOption(values, run.nonceSeen, PackageFormat::kNonceSize))
                return 1;
        } else if (is(option, "-v", "--ver")) {
            if (readImageVersionOption(values, run.versionSeen))
                return 1;
        } else if (is(option, "-oh", "--outheader")) {
            if (readOutputOption(values, run.headerSeen,
                                 L"The output header file option is only needed once, the first one is ignored",
                                 L"You need to specify a file with the output header file option", {".orxh"},
                                 L"An ORX header file must have the .orxh extension", outputPath))
                return 1;
        } else if (is(option, "-os", "--outorx")) {
            if (readOutputOption(values, run.imageSeen,
                                 L"The output orx file option is only needed once, the first one is ignored",
                                 L"You need to specify a file with the output orx file option", {".orx"},
                                 L"An ORX file must have the .orx extension", orxImagePath))
                return 1;
        } else if (is(option, "-l", "--log")) {
            // The log option is skipped here, so it is not reported as unknown to the orx command.
            continue;
        } else {
            // An unknown option does not end the loop; the remaining entries are still read.
            noteUnknownOption(option, "orx");
        }
    }

    // All six options are mandatory. Any one missing ends the command with exit code 1 before the
    // engine runs.
    if (requireOptions(L"One or more mandatory options are missing", {{"-fir", "--firmware", run.firmwareSeen},
                                                                      {"-k", "--key", run.keySeen},
                                                                      {"-n", "--nonce", run.nonceSeen},
                                                                      {"-v", "--ver", run.versionSeen},
                                                                      {"-oh", "--outheader", run.headerSeen},
                                                                      {"-os", "--outorx", run.imageSeen}}))
        return 1;

    // imageVersion is narrowed to 16 bits for the engine. An empty result is the engine's only
    // failure signal here.
    const QByteArray result = preparation.ORXPreparation(mergedFirmware.get(), key, nonce,
                                                         static_cast<unsigned short>(imageVersion));
    if (result.isEmpty())
        return fail(L"Error occured when preparing an ORX image");

    // Header and image are written from where the engine put them, in the
    // one result buffer: neither is copied out of it.
    const int headerSize = static_cast<int>(PackageFormat::kOrxHeaderSize);
    // The result holds kOrxHeaderSize header bytes, then the encrypted image. A result of that
    // header size plus 1000 bytes gives the header file and a 1000-byte .orx file. The fromRawData
    // views do not own their bytes, so result must stay alive until outputs.write() returns, which
    // it does in this scope.
    CommandOutputs outputs;
    outputs.add(outputPath, QByteArray::fromRawData(result.constData(), headerSize),
                {L"Failed to create output file %s", L"Error while writing in the orx header file"});
    outputs.add(orxImagePath, QByteArray::fromRawData(result.constData() + headerSize, result.size() - headerSize),
                {L"Failed to create output file %s", L"Error while writing in the orx file"});
    // Both files are added before anything is written. A failed write gives exit code 1, and the
    // success message is not logged.
    if (!outputs.write())
        return 1;

    coloringMng->logMessage(Success, L"ORX generation SUCCES");
    return 0;
}
