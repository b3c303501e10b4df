// The ZVL command: one section of an ELF file in, encrypted ZVL modules and
// a clear copy of the ELF file out.
#include "KelvoPreparationTool_CLI.h"


#include "CommandOptions.h"
#include "CommandOutputs.h"
#include "ConsoleSink.h"
#include "ZvlModuleFiles.h"

namespace {

struct ZvlRun {
    bool elfSeen = false;
    bool sectionSeen = false;
    bool keySeen = false;
    bool nonceSeen = false;
    bool securityVersionSeen = false;
    bool outputSeen = false;
    bool clearSeen = false;
    bool hsmFollows = false;
};

} // namespace

int KelvoPreparationTool_CLI::zvlCommand()
{
    if (beginPackageCommand({"-kpv", "--kpv", "-orx", "--orx"},
                            L"You need to specify which of kpv, zvl or orx you want to create", "zvl"))
        return 1;
    const int own = optionIndex;
    // The section and the clear copy come from the bytes that loading the
    // ELF file read: the file is read once.
    fileManager.keepElfFile = true;

    ZvlRun run;
    for (int i = own + 1; i < entries.size(); ++i) {
        const QString& option = entries[i].option;
        const QStringList& values = entries[i].values;
        const QString value = values.value(0);

        if (is(option, "-elf", "--elfile")) {
            noteRepeat(run.elfSeen, L"The ELF file option is only needed once, the first one is ignored");
            if (values.isEmpty())
                return fail(L"You need to specify a file with the ELF file option");
            inputPath = value.toStdString();
            std::unique_ptr<FileType> loaded;
            if (!load(value, loaded))
                return 1;
            if (loaded->type != FileTypeElf)
                return fail(L"ZVL images can only be created from ELF format");
            elfFile = takeRecord<FileELF>(loaded);
            if (!elfFile)
                return fail(L"ZVL images can only be created from ELF format");
        } else if (is(option, "-s", "--sec")) {
            noteRepeat(run.sectionSeen, L"The section name option is only needed once, the first one is ignored");
            // No section has an empty name that a user could mean.
            if (value.isEmpty())
                return fail(L"You need to specify a section name with the section name option");
            // The section is looked up in the ELF file named so far, and
            // again in the one the run uses once every option is read.
            sectionName = value.toStdString();
            if (!elfFile)
                return fail(L"%s is not a valid ELF file", QString::fromStdString(inputPath));
            sectionSize = FileManager::GetDataFromSection(*elfFile, inputPath, sectionName, sectionData);
            if (sectionSize <= 0)
                return 1;
        } else if (is(option, "-k", "--key")) {
            if (readKeyOption(values, run.keySeen))
                return 1;
        } else if (is(option, "-n", "--nonce")) {
            if (readNonceOption(values, run.nonceSeen, 12))
                return 1;
        } else if (is(option, "-sv", "--sver")) {
            if (readFileOption(values, run.securityVersionSeen,
                               L"The security version option is only needed once, the first one is ignored",
                               L"You need to specify a file with the security version option", securityVersion, 16))
                return 1;
        } else if (is(option, "-o", "--outfile")) {
            if (readOutputOption(values, run.outputSeen,
                                 L"The output file option is only needed once, the first one is ignored",
                                 L"You need to specify a file with the output file option", {".zvl"},
                                 L"An ZVL file must have the .zvl extension", outputPath))
                return 1;
        } else if (is(option, "-c", "--clear")) {
            noteRepeat(run.clearSeen, L"The output file option is only needed once, the first one is ignored");
            if (values.isEmpty())
                return fail(L"You need to specify a file with the clear ELF file option");
            clearElfPath = value;
        } else if (is(option, "-hsm", "--hsm")) {
            run.hsmFollows = true;
            break;
        } else if (is(option, "-l", "--log")) {
            continue;
        } else {
            noteUnknownOption(option, "zvl");
        }
    }

    if (requireOptions(L"One or more mandatory options are missing", {{"-elf", "--elfile", run.elfSeen},
                                                                      {"-s", "--sec", run.sectionSeen},
                                                                      {"-k", "--key", run.keySeen},
                                                                      {"-n", "--nonce", run.nonceSeen},
                                                                      {"-sv", "--sver", run.securityVersionSeen},
                                                                      {"-o", "--outfile", run.outputSeen},
                                                                      {"-c", "--clear", run.clearSeen}}))
        return 1;

    // A later ELF option replaced the file the section was found in: the
    // section's bytes, address and clear copy all come from this one.
    sectionSize = FileManager::GetDataFromSection(*elfFile, inputPath, sectionName, sectionData);
    if (sectionSize <= 0)
        return 1;

    // No module nor the clear copy may take the place of the ELF file, the
    // key, the nonce, the security version, the log or another output:
    // only the section's size tells how many modules there are.
    const int moduleCount = ZvlModuleFiles::count(static_cast<std::uint64_t>(sectionSize));
    if (outputNamesRunFile("zvl", moduleCount))
        return 1;

    // Nothing else views the loaded file now, so the engine can erase the
    // section in those very bytes for the clear copy instead of copying
    // the whole file.
    elfFile->segments.clear();
    const QList<QByteArray> modules = preparation.ZVLPreparation(
        inputPath, elfFile.get(), const_cast<unsigned char*>(sectionData), true,
        static_cast<unsigned int>(sectionSize), sectionName, key, nonce, securityVersion);
    if (modules.isEmpty())
        return fail(L"Error occured when preparing an ZVL image");

    if (preparation.sectionStartUnaligned)
        coloringMng->logMessage(Warning, L"Address of the section is not aligned on a flash word (256 bits)");
    if (preparation.sectionTooSmall)
        coloringMng->logMessage(Warning, L"The section spans on a single Flash word while HW can only protect areas "
                                         L"spanning on at least 2 Flash words (512 bits)");
    if (preparation.sectionEndUnaligned)
        coloringMng->logMessage(Warning, L"The section does not end on a Flash word boundary");
    if (preparation.nextSectionInLastWord)
        return fail(L"The section immediately following the TALVE area starts in the last Flash word of the TALVE "
                    L"section");

    // Modules of an earlier, larger set stay beside the new one, which a
    // loader that takes every file so named would mix: said before anything
    // is written.
    const QString further = ZvlModuleFiles::furtherFilesText(outputPath, modules.size());
    if (!further.isEmpty())
        coloringMng->logMessage(Warning, L"%s", further.toUtf8().constData());

    CommandOutputs outputs;
    for (int i = 0; i < modules.size(); ++i)
        outputs.add(ZvlModuleFiles::path(outputPath, i, modules.size()), modules[i],
                    {L"Failure to create the file : %s", L"Error while writing in the output file"});
    outputs.add(clearElfPath, preparation.clearElf);
    if (!outputs.write())
        return 1;

    coloringMng->logMessage(Success, L"ZVL generation SUCCES");
    return run.hsmFollows ? kContinueLookup : 0;
}
