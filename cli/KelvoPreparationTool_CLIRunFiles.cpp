// The files that the command line names as inputs and outputs of the run,
// and the refusal of a log file or an output that is one of them: opening
// the log empties it, so a log file named like the firmware, a key or an
// output would destroy it before the command reads it or replace the file
// the run writes; an output written over an input loses the input.
#include "KelvoPreparationTool_CLI.h"

#include <algorithm>
#include <functional>

#include <QCoreApplication>
#include <QFileInfo>

#include <sys/stat.h>

#include "AtomicFileSet.h"
#include "CommandOptions.h"
#include "ConsoleSink.h"
#include "SignedImage.h"
#include "UlkKeyFileWriter.h"
#include "Ulkey.h"
#include "ZvlModuleFiles.h"

namespace {

// An option whose value (or, with `everyValue`, each value) names a file,
// and what the file is to the command.
struct FileOption {
    const char* shortForm;
    const char* longForm;
    const char* role;
    bool written = false;
    bool everyValue = false;
};

// The file options of the commands that read their options from the
// entries after their own; the KPV and ZVL commands stop at the HSM
// command's entry, which reads its own.
struct CommandFileOptions {
    const char* shortForm;
    const char* longForm;
    const char* name;
    bool stopsAtHsm;
    std::vector<FileOption> options;
};

const CommandFileOptions kCommandFiles[] = {
    {"-kpv",
     "--kpv",
     "kpv",
     true,
     {{"-fir", "--firmware", "firmware file"},
      {"-firx", "--firmwx", "external firmware file"},
      {"-k", "--key", "key file"},
      {"-n", "--nonce", "nonce file"},
      {"-kx", "--keyx", "key area file"},
      {"-ob", "--obfile", "option bytes file"},
      {"-m", "--module", "ZVL module file"},
      {"-ulk", "--ulk-keys", "ULK key file", false, true},
      {"--ulkeys", "--ulkeys", "ULK key file", false, true},
      {"-skpv", "--skpv", "SKPV file"},
      {"-o", "--outfile", "output file", true}}},
    {"-sign",
     "--sign",
     "sign",
     false,
     {{"-bin", "--binary", "input image file"},
      {"-prvk", "--privatekey", "private key file"},
      {"-o", "--outfile", "output file", true}}},
    {"-zvl",
     "--zvl",
     "zvl",
     true,
     {{"-elf", "--elfile", "ELF file"},
      {"-k", "--key", "key file"},
      {"-n", "--nonce", "nonce file"},
      {"-sv", "--sver", "security version file"},
      {"-o", "--outfile", "output file", true},
      {"-c", "--clear", "clear ELF file", true}}},
    {"-orx",
     "--orx",
     "orx",
     false,
     {{"-fir", "--firmware", "firmware file"},
      {"-k", "--key", "key file"},
      {"-n", "--nonce", "nonce file"},
      {"-oh", "--outheader", "output header file", true},
      {"-os", "--outorx", "output orx file", true}}},
    {"-yqt",
     "--yqt",
     "yqt",
     false,
     {{"-b", "--blob", "blob file"},
      {"-pk", "--pubk", "public key file"},
      {"-k", "--key", "key file"},
      {"-n", "--nonce", "nonce file"},
      {"-o", "--out", "output file", true}}},
    {"-hsm",
     "--hsm",
     "hsm",
     false,
     {{"-k", "--key", "key file"}, {"-n", "--nonce", "nonce file"}, {"-pd", "--persodata", "perso data file"}}},
};

// The role of the ZVL command's numbered modules in its list.
const char kZvlModuleRole[] = "ZVL module file";

// True when `path` may be one of the numbered module files of the ZVL
// output `output` ("fw.zvl" gives "fw0.zvl", "fw1.zvl", ... when the section
// needs several modules, which only its size tells).
bool namesZvlModule(const QString& path, const QString& output)
{
    const int index = ZvlModuleFiles::moduleNumber(QFileInfo(path).fileName(), output);
    return index >= 0 && AtomicFileSet::sameFile(path, ZvlModuleFiles::path(output, index, index + 2));
}

// Hides the messages of a dry run of a template read: its messages come
// when the command itself reads the template.
class QuietMessages {
public:
    QuietMessages() : saved_(coloringMng->displayCallback) { coloringMng->displayCallback = nullptr; }
    ~QuietMessages() { coloringMng->displayCallback = saved_; }
    QuietMessages(const QuietMessages&) = delete;
    QuietMessages& operator=(const QuietMessages&) = delete;

private:
    DisplayCallback saved_;
};

// Reads the template at `path` as its command will, against the schema
// `schema` beside the program, and hands it to `use` as a command-line
// template; quietly, as the command reports what is wrong with a template
// itself. Only a regular file is read ahead: a FIFO would give its bytes
// to this read and leave the command none.
void readAhead(const QString& path, const char* schema, const std::function<void(Ulkey&)>& use)
{
    if (!QFileInfo(path).isFile())
        return;
    QuietMessages quiet;
    Ulkey probe;
    if (!probe.xmlValid(path, QCoreApplication::applicationDirPath() + QStringLiteral("/Template/")
                                   + QLatin1String(schema))
        || !probe.parseTemplateXML(path))
        return;
    probe.mode = 1;
    use(probe);
}

// The ZVL command's modules after its output `output`, `count` of them: one
// module is the output itself; several are numbered after it
// (ZvlModuleFiles). Before the section is read (`bound`), `count` is every
// module the ELF file can give, and the output as named is listed too.
void addZvlModules(RunFiles& files, const QString& output, int count, bool bound)
{
    if (bound || count == 1)
        files.written(output, QStringLiteral("output file"));
    for (int i = 0; count > 1 && i < count; ++i)
        files.written(ZvlModuleFiles::path(output, i, count), QLatin1String(kZvlModuleRole));
}

} // namespace

std::vector<KelvoPreparationTool_CLI::CommandFiles> KelvoPreparationTool_CLI::runFiles(int zvlModules) const
{
    std::vector<CommandFiles> all;
    const auto entryOf = [&](const char* shortForm, const char* longForm) {
        for (int i = 0; i < entries.size(); ++i) {
            if (is(entries[i].option, shortForm, longForm))
                return i;
        }
        return -1;
    };

    // Every command on the line counts, not only the one that runs: the
    // lookup may go on to the HSM command, and a line that names a file
    // twice is refused whichever command would have used it.
    for (const CommandFileOptions& command : kCommandFiles) {
        const int own = entryOf(command.shortForm, command.longForm);
        if (own < 0)
            continue;
        RunFiles files;
        // The largest ELF file named, which bounds the modules of a section
        // the command has not read yet.
        qint64 largestElf = 0;
        // A repeated output option writes only its last value.
        std::vector<std::pair<QString, QString>> written;
        const auto write = [&written](const QString& path, const QString& role) {
            const auto earlier = std::find_if(written.begin(), written.end(),
                                              [&role](const auto& file) { return file.second == role; });
            if (earlier != written.end())
                written.erase(earlier);
            written.emplace_back(path, role);
        };
        for (int i = own + 1; i < entries.size(); ++i) {
            const CLIParser& entry = entries[i];
            if (command.stopsAtHsm && is(entry.option, "-hsm", "--hsm"))
                break;
            for (const FileOption& option : command.options) {
                if (!is(entry.option, option.shortForm, option.longForm) || entry.values.isEmpty())
                    continue;
                const QString role = QLatin1String(option.role);
                for (const QString& value : option.everyValue ? entry.values : QStringList(entry.values.mid(0, 1))) {
                    if (option.written)
                        write(value, role);
                    else
                        files.read(value, role);
                    if (role == QLatin1String("ELF file"))
                        largestElf = std::max(largestElf, QFileInfo(value).size());
                }
                if (QLatin1String(command.name) == QLatin1String("sign")
                    && QLatin1String(option.role) == QLatin1String("private key file"))
                    write(publicKeyBinPath(entry.values.first()), QStringLiteral("public key file"));
                break;
            }
        }
        for (const auto& [path, role] : written) {
            // A section's bytes lie inside its file: the file's size bounds
            // the modules while the section is not read yet.
            if (QLatin1String(command.name) == QLatin1String("zvl") && role == QLatin1String("output file"))
                addZvlModules(files, path,
                              zvlModules == kZvlAnyModule
                                  ? ZvlModuleFiles::count(static_cast<std::uint64_t>(largestElf))
                                  : zvlModules,
                              zvlModules == kZvlAnyModule);
            else
                files.written(path, role);
        }
        all.push_back({command.name, files});
    }

    // The personalization-data command: input and output are the values
    // of its own entries.
    for (const CLIParser& entry : entries) {
        if (!is(entry.option, "-gpdata", "--gpdata"))
            continue;
        RunFiles files;
        files.read(entry.values.value(0), QStringLiteral("input file"));
        files.written(entry.values.value(1), QStringLiteral("output file"));
        all.push_back({"gpdata", files});
    }

    // The ULK command, which runs only when no command before it in the
    // driver's order is on the line (the KPV command has an option of the
    // same name for its key files): every entry after its own (the log
    // option aside) names one more template, whose key files, key file and
    // password file are read from it ahead.
    bool earlierCommand = entryOf("-gpdata", "--gpdata") >= 0 || entryOf("-pb", "--pb") >= 0;
    for (const CommandFileOptions& command : kCommandFiles)
        earlierCommand = earlierCommand || entryOf(command.shortForm, command.longForm) >= 0;
    const int ulk = earlierCommand ? -1 : entryOf("-ulk", "--ulk");
    for (int i = ulk; ulk >= 0 && i < entries.size(); ++i) {
        if (is(entries[i].option, "-l", "--log"))
            continue;
        const QString path = entries[i].values.value(0);
        RunFiles files;
        files.read(path, QStringLiteral("template file"));
        readAhead(path, "ULkeyPrototype.xsd", [&](Ulkey& probe) {
            probe.ulkTemplatePathCli = path;
            // The headless run writes its password file beside the program.
            files.add(UlkKeyFileWriter::headlessRunFiles(probe, QCoreApplication::applicationDirPath()));
        });
        all.push_back({"ulk", files});
    }

    // The MCUboot command: the template, and the files it names for
    // imgtool, read from it ahead.
    const int mcuboot = entryOf("-pb", "--pb");
    const QString path = mcuboot >= 0 ? entries[mcuboot].values.value(0) : QString();
    RunFiles files;
    files.read(path, QStringLiteral("template file"));
    readAhead(path, "McuBootPrototype.xsd", [&](Ulkey& probe) {
        probe.mcuBootTemplatePath = path;
        RunFiles named;
        if (probe.mcuBootFiles(&probe, named) == Ulkey::McuBootSuccess)
            files = named;
    });
    if (mcuboot >= 0)
        all.push_back({"pb", files});

    // The open log takes every line of whichever command runs.
    for (CommandFiles& command : all)
        command.files.written(logPath_, QStringLiteral("log file"));
    return all;
}

bool KelvoPreparationTool_CLI::logNamesRunFile(const QString& logPath) const
{
    const QByteArray shownLog = logPath.toUtf8();
    for (const CommandFiles& command : runFiles()) {
        const RunFiles::File* named = command.files.find(logPath);
        // The KPV command reads ZVL modules of that role too.
        bool module = named && command.name == QLatin1String("zvl") && named->role == QLatin1String(kZvlModuleRole);
        // Any number after the output's name, whatever the ELF file gives.
        for (const RunFiles::File& file : command.files.files()) {
            if (named || command.name != QLatin1String("zvl") || file.role != QLatin1String("output file"))
                continue;
            if (namesZvlModule(logPath, file.path)) {
                named = &file;
                module = true;
            }
        }
        if (!named)
            continue;
        const QByteArray role = module ? QByteArray("output file") : named->role.toUtf8();
        coloringMng->logMessage(Error, L"The log file %s names the same file as %s%s of the %s command",
                                shownLog.constData(), module ? "a module numbered after the " : "the ",
                                role.constData(), command.name);
        return true;
    }
    return false;
}

bool KelvoPreparationTool_CLI::outputNamesRunFile(const char* command, int zvlModules) const
{
    for (const CommandFiles& files : runFiles(zvlModules)) {
        const QString clash = files.files.clashText(false);
        if (QLatin1String(files.name) != QLatin1String(command) || clash.isEmpty())
            continue;
        coloringMng->logMessage(Error, L"%s", clash.toUtf8().constData());
        return true;
    }
    return false;
}
