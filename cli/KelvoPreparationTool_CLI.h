// The run object of the command-line program: the parsed command line and
// everything one command loads, builds and writes. A run performs one
// command (the KPV command may hand over to the HSM command) and ends with
// the exit code that `initPreparation` returns.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

#include "AtomicFileWriter.h"
#include "CLIParser.h"
#include "FileManager.h"
#include "FileRecords.h"
#include "Preparation.h"
#include "RunFiles.h"

class QCoreApplication;
class Ulkey;

// A command's own words for an output file that cannot be created (with the
// path and the system's reason as its "%s") or written (followed by the
// path and the system's reason).
struct OutputMessages {
    const wchar_t* createFailure = L"Failed to create output file %s";
    const wchar_t* writeFailure = L"Error while writing in the output file";
};

class KelvoPreparationTool_CLI {
public:
    KelvoPreparationTool_CLI();
    ~KelvoPreparationTool_CLI();
    KelvoPreparationTool_CLI(const KelvoPreparationTool_CLI&) = delete;
    KelvoPreparationTool_CLI& operator=(const KelvoPreparationTool_CLI&) = delete;

    // The whole run; returns the process's exit code.
    int initPreparation(int argc, char** argv);

    // Finds the first entry whose option is exactly `name`; on success
    // copies its values, remembers its index and returns true.
    bool isOptionSet(const QString& name, QStringList& values);

    // Reads the whole file at `path`; a non-zero `expectedSize` is the exact
    // size the file must have. Leaves `content` unchanged on failure.
    bool openFile(const QString& path, QByteArray& content, unsigned char expectedSize);

    void displayHelp();

    // The signing command's algorithm code: 0 for 0, 1 for 1, 2 otherwise.
    static unsigned int setSigAlgType(unsigned int value);

    // Reads an unsigned 32-bit number with automatic base: "0x"/"0X"
    // hexadecimal, a leading "0" octal, otherwise decimal.
    static bool parseNumber(const QString& text, std::uint32_t& value);

    // Writes a command's output file: a note when it exists already, then
    // the whole of `bytes`, which `check` (when given) verifies before they
    // replace the file. Reports the failure (`checkFailure` when the check
    // refuses) and returns false; an existing file then keeps its bytes.
    bool writeOutputFile(const QString& path, const QByteArray& bytes,
                         const AtomicFileWriter::Check& check = AtomicFileWriter::Check(),
                         const wchar_t* checkFailure = nullptr, const OutputMessages& messages = OutputMessages());
    // The two halves of `writeOutputFile`: the note that an existing file is
    // replaced, and the message of a write's `result` (true when written).
    static void noteExistingOutput(const QString& path);
    static bool reportOutputWrite(const QString& path, AtomicFileWriter::Result result,
                                  const wchar_t* checkFailure = nullptr,
                                  const OutputMessages& messages = OutputMessages());

private:
    // What a command asks of the driver once it is done.
    static constexpr int kContinueLookup = -1;

    struct Command {
        const char* shortForm;
        const char* longForm;
        int (KelvoPreparationTool_CLI::*run)();
    };

    static const Command kCommands[];

    int runCommands();
    bool hasOption(const QString& name) const;
    // Opens the log file that the log option names; false, with nothing
    // opened, when it names an input or output of the run.
    bool startLog();
    // The log file once it is open, a file the run writes; empty without.
    QString logPath_;

    // The files that one command on the line reads and writes, with their
    // roles ("key file", "output file").
    struct CommandFiles {
        const char* name; // "kpv", "ulk", ...
        RunFiles files;
    };
    // The ZVL command's modules in its list: as many as the section gives
    // once the command knows it; before that, every module that the size
    // of its ELF file allows (kZvlAnyModule: the log is opened before the
    // section is read), or the output alone, as named (kZvlOutputAsNamed).
    static constexpr int kZvlAnyModule = 0;
    static constexpr int kZvlOutputAsNamed = 1;
    // The files of every command on the line, templates, what they name
    // and the open log included.
    std::vector<CommandFiles> runFiles(int zvlModules = kZvlAnyModule) const;
    // True, after a level-5 message naming both roles, when `logPath` names
    // a file of `runFiles`.
    bool logNamesRunFile(const QString& logPath) const;
    // True, after a level-5 message naming both roles, when a file that
    // the command `command` writes names another file of its run, the
    // ZVL command's list holding `zvlModules` modules.
    bool outputNamesRunFile(const char* command, int zvlModules = kZvlOutputAsNamed) const;

    // Loads a firmware, module or data file through the file loader.
    bool load(const QString& path, std::unique_ptr<FileType>& record);
    // Reports `format` (with `argument` as its UTF-8 "%s") at level 5 and
    // returns the exit code of a failure.
    static int fail(const wchar_t* format, const QString& argument = QString());

    // Says why a template that passed its schema check could not be parsed
    // (`failure`, empty when the reason was said already).
    static void reportUnparsedTemplate(const QString& path, const QString& failure);

    // The KPV and KPVx command.
    int kpvCommand();
    // The signing command.
    int signCommand();
    // The MCUboot command.
    int mcubootCommand();
    // Whether every key and image the MCUboot template hands imgtool is
    // there; each one that is not is named, and so is a missing imgtool.
    bool filesInPlace() const;
    // The ULK command: one key file per template on the line.
    int ulkCommand();
    // The ZVL, ORX, YQT and personalization-data commands.
    int zvlCommand();
    int orxCommand();
    int yqtCommand();
    int persoDataCommand();
    // The HSM command, alone or after the KPV or ZVL command.
    int hsmCommand();
    // Refuses the run (level 5 `message`, exit code 1) when any of `others`
    // stands on the line; 0 otherwise.
    int refuseOtherCommands(std::initializer_list<const char*> others, const wchar_t* message) const;
    // The start of the package commands: the refusal of `others` and the
    // note on values given to the command's own entry (`name` is the
    // command's name in it). A command entry that is the last one has no
    // options, which the command's check of its mandatory options names.
    // The exit code of a refusal, 0 to go on.
    int beginPackageCommand(std::initializer_list<const char*> others, const wchar_t* which, const char* name);
    // One option a command cannot go without: its two forms and whether
    // the run has it.
    struct MandatoryOption {
        const char* shortForm;
        const char* longForm;
        bool given;
    };
    // 0 when every option of `options` was given; otherwise the exit code 1
    // after `text` and a second line naming each option missing ("Missing
    // options: -k (--key), ..."). Each command lists here every option it
    // cannot go without, so that no engine is asked to work without one.
    static int requireOptions(const wchar_t* text, std::initializer_list<MandatoryOption> options);
    // A file option read whole with the exact `size`: the repeat note, the
    // refusal of a missing value, then the file. 0, or the exit code 1 after
    // the message.
    int readFileOption(const QStringList& values, bool& seen, const wchar_t* repeatNote, const wchar_t* missing,
                       QByteArray& content, unsigned char size);
    // The key option (16 bytes) and the nonce option (`size` bytes) of the
    // package commands.
    int readKeyOption(const QStringList& values, bool& seen);
    int readNonceOption(const QStringList& values, bool& seen, unsigned char size);
    // An output file option whose name must end with one of `extensions`
    // (case-sensitive), else `wrongExtension`; the name goes to `path`.
    int readOutputOption(const QStringList& values, bool& seen, const wchar_t* repeatNote, const wchar_t* missing,
                         std::initializer_list<const char*> extensions, const wchar_t* wrongExtension, QString& path);
    // The image version option (0 to 255) of the KPV and ORX commands.
    int readImageVersionOption(const QStringList& values, bool& seen);
    // The note on an entry that is no option of the command `name`.
    static void noteUnknownOption(const QString& option, const char* name);
    // Loads a firmware file, which must be raw binary, Intel HEX, S-record
    // or ELF, else `wrongFormat` with the path; null after the message.
    std::unique_ptr<FileData> loadFirmware(const QString& path, const wchar_t* wrongFormat);

    // Reads a written package back through the package reader and its
    // checks, the format chosen by `formatName` (the output's name: the
    // written file still bears its temporary name); false after the
    // reader's message.
    bool readBackPackage(const QString& path, const QString& formatName);
    // Frees the firmware records once the package no longer needs them.
    void releaseFirmware();

    // The argument count and list that the application object keeps a
    // reference to: the program's arguments without Qt's options.
    int argc_ = 0;
    std::vector<char*> applicationArguments_;
    std::unique_ptr<QCoreApplication> application_;

public:
    // The parsed command line and what the command of the run loads and
    // builds; the records are owned here until the run ends.
    QVector<ExtBinInfo> extBinInfos;
    QList<CLIParser> entries;
    QStringList optionValues;
    Preparation preparation;
    FileManager fileManager;
    std::unique_ptr<FileData> mergedFirmware;
    std::unique_ptr<FileData> mergedExternalFirmware;
    std::vector<std::unique_ptr<FileData>> firmwareList;
    std::vector<std::unique_ptr<FileData>> externalFirmwareList;
    std::unique_ptr<FileData> optionBytes;
    std::unique_ptr<FileData> keyArea;
    QByteArray key;
    QByteArray nonce;
    // Personalization data of the HSM command.
    QByteArray persoData;
    std::uint32_t imageVersion = 0;
    QString outputPath;
    std::vector<std::unique_ptr<FileData>> zvlModules;
    int optionIndex = 0;
    std::vector<std::unique_ptr<FileULK>> ulkFiles;
    std::unique_ptr<FileData> skpvModule;
    // The signing command's input image path (UTF-8) and loaded image, its
    // algorithm code (always 0) and private key file.
    std::string inputPath;
    std::unique_ptr<FileType> lastLoaded;
    std::uint32_t signatureAlgorithm = 0;
    QString privateKeyPath;
    // The ZVL command's ELF file, section, section bytes, security version
    // and clear ELF output; the ORX command's image output.
    std::unique_ptr<FileELF> elfFile;
    std::string sectionName;
    // The section's bytes, viewed in the loaded ELF file's own bytes.
    const std::uint8_t* sectionData = nullptr;
    int sectionSize = 0;
    QByteArray securityVersion;
    QString clearElfPath;
    QString orxImagePath;
    // The template object and template path (UTF-8) of the MCUboot and ULK
    // commands.
    std::unique_ptr<Ulkey> templateObject;
    std::string templatePath;
};

// The YQT protocol chosen by the owner key file: 0 for protocol 1 (a PEM
// public key), 1 for protocol 2 (a key-table digest).
extern unsigned int yqtDeviceIndexCLI;

// Non-owning views of `records`, for the loader and the engine.
template <class Record>
std::vector<FileData*> recordPointers(const std::vector<std::unique_ptr<Record>>& records)
{
    std::vector<FileData*> pointers;
    for (const std::unique_ptr<Record>& record : records)
        pointers.push_back(record.get());
    return pointers;
}
