// The ORX command: a one-segment firmware in, an encrypted update image and
// its separate header out.
#include "KelvoPreparationTool_CLI.h"

#include "CommandOptions.h"
#include "CommandOutputs.h"
#include "ConsoleSink.h"
#include "PackageFormat.h"

namespace {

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
    if (refuseOtherCommands({"-kpv", "--kpv", "-zvl", "--zvl"},
                            L"You need to specify which of kpv, zvl or orx you want to create"))
        return 1;
    const int own = optionIndex;
    if (!entries[own].values.isEmpty())
        coloringMng->logMessage(Warning, L"Parameters of the orx option are ignored");
    if (own + 1 >= entries.size())
        return fail(L"One or more mandatory options are missing");

    OrxRun run;
    for (int i = own + 1; i < entries.size(); ++i) {
        const QString& option = entries[i].option;
        const QStringList& values = entries[i].values;
        const QString value = values.value(0);

        if (is(option, "-fir", "--firmware")) {
            noteRepeat(run.firmwareSeen, L"The firmware option is only needed once, the first one is ignored");
            if (values.isEmpty())
                return fail(L"You need to specify a file with the firmware option");
            std::unique_ptr<FileData> firmware =
                loadFirmware(value, L"Unable to create an ORX image from this file's format : %s");
            if (!firmware)
                return 1;
            if (firmware->segments.size() > 1)
                return fail(L"The firmware file contains more than one segment");
            mergedFirmware = std::move(firmware);
        } else if (is(option, "-k", "--key")) {
            noteRepeat(run.keySeen, L"The key option is only needed once, the first one is ignored");
            if (values.isEmpty())
                return fail(L"You need to specify a file with the key option");
            if (!openFile(value, key, PackageFormat::kKeySize))
                return 1;
        } else if (is(option, "-n", "--nonce")) {
            noteRepeat(run.nonceSeen, L"The nonce option is only needed once, the first one is ignored");
            if (values.isEmpty())
                return fail(L"You need to specify a file with the nonce option");
            if (!openFile(value, nonce, PackageFormat::kNonceSize))
                return 1;
        } else if (is(option, "-v", "--ver")) {
            noteRepeat(run.versionSeen, L"The image version option is only needed once, the first one is ignored");
            if (values.isEmpty())
                return fail(L"You need to specify a value with the image version option");
            if (!parseNumber(value, imageVersion))
                return fail(L"Invalid Image version");
            if (imageVersion > 255)
                return fail(L"Image version must be between 0 and 255");
        } else if (is(option, "-oh", "--outheader")) {
            noteRepeat(run.headerSeen, L"The output header file option is only needed once, the first one is ignored");
            if (values.isEmpty())
                return fail(L"You need to specify a file with the output header file option");
            if (!value.endsWith(QLatin1String(".orxh")))
                return fail(L"An ORX header file must have the .orxh extension");
            outputPath = value;
        } else if (is(option, "-os", "--outorx")) {
            noteRepeat(run.imageSeen, L"The output orx file option is only needed once, the first one is ignored");
            if (values.isEmpty())
                return fail(L"You need to specify a file with the output orx file option");
            if (!value.endsWith(QLatin1String(".orx")))
                return fail(L"An ORX file must have the .orx extension");
            orxImagePath = value;
        } else if (is(option, "-l", "--log")) {
            continue;
        } else {
            const QByteArray text = option.toUtf8();
            coloringMng->logMessage(Warning, L"There is no %s option with the orx command, it will be ignored",
                                    text.constData());
        }
    }

    if (!run.firmwareSeen || !run.keySeen || !run.nonceSeen || !run.versionSeen || !run.headerSeen || !run.imageSeen)
        return fail(L"One or more mandatory options are missing");

    const QByteArray result = preparation.ORXPreparation(mergedFirmware.get(), key, nonce,
                                                         static_cast<unsigned short>(imageVersion));
    if (result.isEmpty())
        return fail(L"Error occured when preparing an ORX image");

    const int headerSize = static_cast<int>(PackageFormat::kOrxHeaderSize);
    CommandOutputs outputs(*this);
    outputs.add(outputPath, result.left(headerSize), {L"Failed to create output file %s",
                                                       L"Error while writing in the orx header file"});
    outputs.add(orxImagePath, result.mid(headerSize), {L"Failed to create output file %s",
                                                        L"Error while writing in the orx file"});
    if (!outputs.write())
        return 1;

    coloringMng->logMessage(Success, L"ORX generation SUCCES");
    return 0;
}
