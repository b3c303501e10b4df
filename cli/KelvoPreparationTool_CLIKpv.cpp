// The KPV and KPVx command: firmware files, key, nonce and optional areas in,
// a package file out, checked by reading it back.
#include "KelvoPreparationTool_CLI.h"

#include <QFile>
#include <QFileInfo>

#include "AddressSpace.h"
#include "CommandOptions.h"
#include "ConsoleSink.h"
#include "DeviceIds.h"
#include "FileKPV.h"
#include "LittleEndian.h"
#include "PackageFormat.h"

namespace {

// A load address of 0 marks a module that can be placed anywhere and takes
// the address given with it.
bool isRelocatable(const FileData& module)
{
    using PackageFormat::kZvlAddressOffset;
    // A module with no segments, or whose first segment is too short to hold four bytes at
    // kZvlAddressOffset, is treated as not relocatable. This keeps the read below inside the
    // segment.
    if (module.segments.empty() || module.segments.front().size < kZvlAddressOffset + 4)
        return false;
    // The four bytes are read little-endian. Only an exact zero makes the module relocatable,
    // which makes kpvCommand demand an address value with it.
    return readLe32(module.segments.front().data() + kZvlAddressOffset) == 0;
}

// What the KPV command gathers while it reads its options.
struct KpvRun {
    // The Seen flags feed noteRepeat while options are read and requireOptions after the loop. A
    // flag set by its first occurrence is what lets a second occurrence be noticed.
    bool keySeen = false;
    bool nonceSeen = false;
    bool versionSeen = false;
    bool optionBytesSeen = false;
    bool keyAreaSeen = false;
    bool ramSizeSeen = false;
    bool tokenSeen = false;
    bool outputSeen = false;
    // This stays 0 when -rs is absent and is passed to KPVPreparation as 0. The check after the
    // loop demands -rs and -ct together or neither.
    std::uint32_t ramSize = 0;
    std::uint32_t tokenAddress = 0;
    // This is set only by -hash with a nonzero decimal value. withHash is also forced on by ULK or
    // SKPV input.
    bool hashRequested = false;
    bool skpvGiven = false;
    // This only chooses between the "KPVx" and "KPV" success message. The external merge itself is
    // keyed on externalFirmwareList.
    bool externalGiven = false;
    bool firmwareGiven = false;
    // When set, kpvCommand returns kContinueLookup instead of 0, so the HSM command can run next
    // with the key and nonce read here.
    bool hsmFollows = false;
};


} // namespace

// Returns true when the loader recognises the written file as a KPV package. Otherwise it returns
// true only if the file opens and KPV_Parsing accepts it. Any loader failure returns false, and
// writeOutputFile then treats the write as failed.
bool KelvoPreparationTool_CLI::readBackPackage(const QString& path, const QString& formatName)
{
    // Only the structure is checked: the areas' ciphertext is read but not
    // kept, so the check holds no second copy of the package.
    struct StructureOnly {
        FileManager& loader;
        // For the life of this guard the loader keeps no package data. The destructor sets
        // keepPackageData back to true on every return path below, early returns included.
        explicit StructureOnly(FileManager& f) : loader(f) { loader.keepPackageData = false; }
        ~StructureOnly() { loader.keepPackageData = true; }
    } structureOnly(fileManager);
    // This owns whatever Open produces, so the loaded record is freed when this function returns
    // or at the reset below.
    std::unique_ptr<FileType> loaded;
    if (!fileManager.Open(path.toStdWString(), loaded, 0xFF, 0, 0, formatName.toStdWString()))
        return false;
    // The loader's own KPV recognition is enough, and the second parse is skipped.
    if (loaded->type == FileTypeKpv)
        return true;
    // The loader takes a name such as "fw.velmo.kpv" for a raw image, which
    // would let the package through unchecked.
    loaded.reset();
    QFile file(path);
    FileKPV package;
    // KPV_Parsing runs only if the open succeeded, through short-circuit evaluation.
    return file.open(QIODevice::ReadOnly) && fileManager.KPV_Parsing(file, package);
}

// Frees both merged firmware records and both input lists. The external area infos in extBinInfos
// are left as they are.
void KelvoPreparationTool_CLI::releaseFirmware()
{
    mergedFirmware.reset();
    mergedExternalFirmware.reset();
    firmwareList.clear();
    externalFirmwareList.clear();
}

// Reads every option after the kpv entry, then checks that the mandatory ones are present. It
// merges the firmware lists, asks the engine for the package, frees the firmware, and writes the
// package only once it reads back. It returns 1 on any failure, 0 on success, or kContinueLookup
// when -hsm followed.
int KelvoPreparationTool_CLI::kpvCommand()
{
    // The listed commands conflict with kpv on the same line, so their presence ends the run with
    // the given message.
    if (beginPackageCommand({"-zvl", "--zvl", "-orx", "--orx"},
                            L"You need to specify which of kpv, zvl or orx you want to create", "kpv"))
        return 1;
    // The loop starts after this index, so only options that follow the kpv entry are read.
    const int own = optionIndex;

    KpvRun run;
    for (int i = own + 1; i < entries.size(); ++i) {
        const QString& option = entries[i].option;
        const QStringList& values = entries[i].values;
        const QString value = values.value(0);

        if (is(option, "-fir", "--firmware") || is(option, "-firx", "--firmwx")) {
            // One branch serves -fir and -firx: loading and the data check are shared, and only
            // the value layout and the target list differ.
            const bool external = is(option, "-firx", "--firmwx");
            if (values.isEmpty())
                return fail(external ? L"You need to specify a file with the external firmware option"
                                     : L"You need to specify a file with the firmware option");
            std::unique_ptr<FileData> firmware =
                loadFirmware(value, L"Unable to create an KPV image from this file's format : %s");
            if (!firmware)
                return 1;
            // An ELF object without loadable segments loads (the ZVL command
            // takes its sections), but as firmware it gives no byte: the
            // package would hold nothing but the option bytes.
            if (!firmware->holdsData())
                return fail(L"The file %s is invalid", value);
            if (external) {
                // Every external area starts with its file's information
                // block: region number, region mode and key address follow
                // every external file, a raw binary's start address before
                // them (the other formats bring their own).
                const bool raw = firmware->type == FileTypeRaw;
                // Example: "-firx ext.bin 0x90000000 1 0 0x08003000" gives five values, 1 + 4,
                // with the file first. "-firx ext.hex 1 0 0x08003000" gives four, 1 + 3. Any other
                // count is refused.
                const int count = raw ? 4 : 3;
                if (values.size() != 1 + count)
                    return fail(raw ? L"For external firmware, you have to specify respectively the starting address, "
                                      L"region number, region mode and key address"
                                    : L"For external HEX, S-record or ELF firmware, you have to specify respectively "
                                      L"the region number, region mode and key address (the start address comes "
                                      L"from the file)");
                // first is the index of the region number. A raw binary's start address takes
                // index 1 and shifts the three area values by one.
                const int first = raw ? 2 : 1;
                ExtBinInfo info;
                if (raw && !parseNumber(values[1], info.startAddress))
                    return fail(L"Invalid external firmware start address");
                // Region mode is read from first + 1 and region number from first. Each value is
                // checked on its own, and any failure ends the command.
                if (!parseNumber(values[first + 1], info.regionMode))
                    return fail(L"Invalid region mode for external firmware");
                if (!parseNumber(values[first], info.regionNumber))
                    return fail(L"Invalid region number for external firmware");
                if (!parseNumber(values[first + 2], info.keyAddress))
                    return fail(L"Invalid key address for external firmware");
                if (raw) {
                    // A raw binary gets its address only from the command line, so every segment
                    // is placed at the given start. The address-space check then runs on the
                    // placed image.
                    for (SegmentData& segment : firmware->segments)
                        segment.address = info.startAddress;
                    if (!AddressSpace::check(*firmware, QFileInfo(value).fileName().toStdWString()))
                        return 1;
                } else {
                    // HEX, S-record and ELF files bring their own placement. The area's start
                    // address is taken from the first segment.
                    info.startAddress = firmware->segments.front().address;
                }
                // extBinInfos and externalFirmwareList are appended together, so the Nth info
                // belongs to the Nth external file.
                extBinInfos.append(info);
                externalFirmwareList.push_back(std::move(firmware));
                run.externalGiven = true;
                continue;
            }
            if (firmware->type == FileTypeRaw) {
                // A raw main firmware needs an address as its second value. Any values after it
                // are not read.
                if (values.size() < 2)
                    return fail(L"You need to specify an address with a binary firmware");
                std::uint32_t start = 0;
                if (!parseNumber(values[1], start))
                    return fail(L"Invalid firmware address");
                for (SegmentData& segment : firmware->segments)
                    segment.address = start;
                if (!AddressSpace::check(*firmware, QFileInfo(value).fileName().toStdWString()))
                    return 1;
            }
            // Several -fir options accumulate here, and MergeFiles combines them after the loop.
            firmwareList.push_back(std::move(firmware));
            run.firmwareGiven = true;
        } else if (is(option, "-k", "--key")) {
            if (readKeyOption(values, run.keySeen))
                return 1;
        } else if (is(option, "-n", "--nonce")) {
            if (readNonceOption(values, run.nonceSeen, 12))
                return 1;
        } else if (is(option, "-v", "--ver")) {
            if (readImageVersionOption(values, run.versionSeen))
                return 1;
        } else if (is(option, "-kx", "--keyx") || is(option, "-ob", "--obfile")) {
            // -kx and -ob share one path: both must load as CSV. The record is assigned to keyArea
            // or optionBytes, so a later occurrence replaces an earlier one.
            const bool keyAreas = is(option, "-kx", "--keyx");
            noteRepeat(keyAreas ? run.keyAreaSeen : run.optionBytesSeen,
                       L"The option bytes option is only needed once, the first one is ignored");
            if (values.isEmpty())
                return fail(L"You need to specify a file with the option bytes option");
            std::unique_ptr<FileType> loaded;
            if (!load(value, loaded))
                return 1;
            if (loaded->type != FileTypeCsv)
                return fail(L"The file %s is not a csv file", value);
            (keyAreas ? keyArea : optionBytes) = takeRecord<FileData>(loaded);
        } else if (is(option, "-m", "--module")) {
            if (values.isEmpty())
                return fail(L"You need to specify a file with the module option");
            std::unique_ptr<FileType> loaded;
            if (!load(value, loaded))
                return 1;
            if (loaded->type != FileTypeZvl)
                return fail(L"%s is not an ZVL file", value);
            std::unique_ptr<FileData> module = takeRecord<FileData>(loaded);
            // Only a relocatable module needs and reads an address value. Only its first segment
            // is moved before the address-space check.
            if (isRelocatable(*module)) {
                if (values.size() < 2)
                    return fail(L"You need to specify an address with a relocatable ZVL file");
                std::uint32_t address = 0;
                if (!parseNumber(values[1], address))
                    return fail(L"Invalid ZVL address");
                module->segments.front().address = address;
                if (!AddressSpace::check(*module, QFileInfo(value).fileName().toStdWString()))
                    return 1;
            }
            zvlModules.push_back(std::move(module));
        } else if (is(option, "-rs", "--ramsize")) {
            noteRepeat(run.ramSizeSeen, L"The RAM size option is only needed once, the first one is ignored");
            if (values.isEmpty())
                return fail(L"You need to specify a value with the RAM size option");
            if (!parseNumber(value, run.ramSize))
                return fail(L"Invalid RAM size");
        } else if (is(option, "-ct", "--token")) {
            noteRepeat(run.tokenSeen, L"The continuation token option is only needed once, the first one is ignored");
            if (values.isEmpty())
                return fail(L"You need to specify a value with the continuation token option");
            if (!parseNumber(value, run.tokenAddress))
                return fail(L"Invalid continuation token address");
        } else if (is(option, "-o", "--outfile")) {
            if (readOutputOption(values, run.outputSeen,
                                 L"The output file option is only needed once, the first one is ignored",
                                 L"You need to specify a file with the output file option", {".kpv", ".kpvx"},
                                 L"An KPV/KPVx file must have the .kpv or kpvx extension", outputPath))
                return 1;
        } else if (is(option, "-hsm", "--hsm")) {
            // -hsm ends the scan here. The options after it are left for the HSM command, which
            // runs once this one returns kContinueLookup.
            run.hsmFollows = true;
            break;
        } else if (is(option, "-hash", "--hash")) {
            if (values.isEmpty())
                return fail(L"You need to specify the Hash option");
            bool number = false;
            // The flag is parsed in base 10 only. "1" enables hashing, while "0", "0x1" or text
            // that is not a number leave it off.
            const qlonglong flag = value.toLongLong(&number, 10);
            run.hashRequested = number && flag != 0;
        } else if (is(option, "-ulk", "--ulk-keys") || option == QLatin1String("--ulkeys")) {
            // The help names the long form "--ulkeys"; both spellings work.
            if (values.isEmpty())
                return fail(L"You need to specify a file with the Ulk option");
            // Every value of -ulk is a path. One file that fails to load or is not a ULK file ends
            // the whole command, even if earlier ones were added.
            for (const QString& path : values) {
                std::unique_ptr<FileType> loaded;
                if (!load(path, loaded))
                    return 1;
                if (loaded->type != FileTypeUlk)
                    return fail(L"Unable to create an KPV image from this file's format : %s", path);
                ulkFiles.push_back(takeRecord<FileULK>(loaded));
            }
        } else if (is(option, "-skpv", "--skpv")) {
            if (values.isEmpty())
                return fail(L"You need to specify a file with the SKPV option");
            std::unique_ptr<FileType> loaded;
            if (!load(value, loaded))
                return 1;
            // The SKPV module may be a Gdx file or a raw binary. A later -skpv replaces the
            // earlier module.
            if (loaded->type != FileTypeGdx && loaded->type != FileTypeRaw)
                return fail(L"Unable to create an KPV image from this file's format : %s", value);
            skpvModule = takeRecord<FileData>(loaded);
            run.skpvGiven = true;
        } else if (is(option, "-l", "--log")) {
            continue;
        } else {
            noteUnknownOption(option, "kpv");
        }
    }

    // Every package ends with its option-byte area: the option bytes are
    // as mandatory as the rest, and their absence is refused here with the
    // others, before the engine is asked for a package.
    if (requireOptions(L"One or more mandatory options are missing",
                       {{"-fir", "--firmware", run.firmwareGiven},
                        {"-k", "--key", run.keySeen},
                        {"-n", "--nonce", run.nonceSeen},
                        {"-v", "--ver", run.versionSeen},
                        {"-o", "--outfile", run.outputSeen},
                        {"-ob", "--obfile", optionBytes != nullptr}}))
        return 1;
    // The RAM size and the continuation token are passed together for multi-image packages. Giving
    // only one of them is refused before any build.
    if (run.ramSizeSeen && !run.tokenSeen)
        return fail(L"Missing continuation token");
    if (run.tokenSeen && !run.ramSizeSeen)
        return fail(L"Missing ram size");

    // The main firmware files are always merged into one record. The external ones are merged only
    // when at least one was given, which leaves mergedExternalFirmware null otherwise.
    if (!fileManager.MergeFiles(recordPointers(firmwareList), mergedFirmware))
        return 1;
    if (!externalFirmwareList.empty() && !fileManager.MergeFiles(recordPointers(externalFirmwareList), mergedExternalFirmware))
        return 1;

    // ULK key areas and the SKPV module exist only on the K9 series, whose
    // packages always carry area hashes.
    const bool k9 = !ulkFiles.empty() || run.skpvGiven;
    // K9 input forces hashing whatever -hash said. Without K9 input, hashing follows the -hash
    // flag alone.
    const bool withHash = k9 || run.hashRequested;
    // Device id 0 is passed for every package without ULK or SKPV input.
    const unsigned int deviceId = k9 ? static_cast<unsigned int>(DeviceIdK9) : 0u;

    // These lists only borrow raw pointers. Ownership stays with ulkFiles and zvlModules, which
    // must outlive the KPVPreparation call.
    QList<FileULK*> ulkList;
    for (const std::unique_ptr<FileULK>& ulk : ulkFiles)
        ulkList.append(ulk.get());
    QList<FileData*> moduleList;
    for (const std::unique_ptr<FileData>& module : zvlModules)
        moduleList.append(module.get());

    // The image version is narrowed to unsigned char for the engine call. optionBytes is certain
    // to be non-null here because requireOptions demanded it.
    const QByteArray package = preparation.KPVPreparation(
        mergedFirmware.get(), true, ulkList, optionBytes.get(), key, nonce, static_cast<unsigned char>(imageVersion),
        withHash, moduleList, run.ramSize, run.tokenAddress, skpvModule.get(), deviceId, mergedExternalFirmware.get(),
        keyArea.get(), extBinInfos);
    // The build consumed the firmware records: their buffers go now, before
    // the package is written and read back.
    releaseFirmware();
    // An empty result is the engine's failure signal. Nothing has been written at this point.
    if (package.isEmpty())
        return fail(L"Error occured when preparing an KPV image");

    // The package replaces an earlier file only once it has been read back
    // through the package reader.
    if (!writeOutputFile(outputPath, package, [this](const QString& written) { return readBackPackage(written, outputPath); },
                         L"Error while verifying the KPV file"))
        return 1;

    // The message names KPVx whenever at least one -firx file was added, and KPV otherwise.
    coloringMng->logMessage(Success, run.externalGiven ? L"KPVx generation SUCCESS" : L"KPV generation SUCCESS");
    // kContinueLookup tells the caller that an HSM command follows on the same line.
    return run.hsmFollows ? kContinueLookup : 0;
}
