// The files that the command line names as inputs and outputs of the run,
// and the refusal of a log file that is one of them: opening the log
// empties it, so a log file named like the firmware, a key or an output
// would destroy it before the command reads it or replace the file the run
// writes.
#include "KelvoPreparationTool_CLI.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>

#include "AtomicFileSet.h"
#include "CommandOptions.h"
#include "ConsoleSink.h"
#include "SignedImage.h"
#include "Ulkey.h"
#include "ZvlModuleFiles.h"

namespace {

// An option whose value (or, with `everyValue`, each value) names a file,
// and what the file is to the command.
struct FileOption {
    const char* shortForm;
    const char* longForm;
    const char* role;
    bool everyValue = false;
};

// The file options of the commands that read their options from the
// entries after their own; the KPV and ZVL commands stop at the HSM
// command's entry, which reads its own.
struct CommandFiles {
    const char* shortForm;
    const char* longForm;
    const char* name;
    bool stopsAtHsm;
    std::vector<FileOption> options;
};

const CommandFiles kCommandFiles[] = {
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
      {"-ulk", "--ulk-keys", "ULK key file", true},
      {"--ulkeys", "--ulkeys", "ULK key file", true},
      {"-skpv", "--skpv", "SKPV file"},
      {"-o", "--outfile", "output file"}}},
    {"-sign",
     "--sign",
     "sign",
     false,
     {{"-bin", "--binary", "input image file"},
      {"-prvk", "--privatekey", "private key file"},
      {"-o", "--outfile", "output file"}}},
    {"-zvl",
     "--zvl",
     "zvl",
     true,
     {{"-elf", "--elfile", "ELF file"},
      {"-k", "--key", "key file"},
      {"-n", "--nonce", "nonce file"},
      {"-sv", "--sver", "security version file"},
      {"-o", "--outfile", "output file"},
      {"-c", "--clear", "clear ELF file"}}},
    {"-orx",
     "--orx",
     "orx",
     false,
     {{"-fir", "--firmware", "firmware file"},
      {"-k", "--key", "key file"},
      {"-n", "--nonce", "nonce file"},
      {"-oh", "--outheader", "output header file"},
      {"-os", "--outorx", "output orx file"}}},
    {"-yqt",
     "--yqt",
     "yqt",
     false,
     {{"-b", "--blob", "blob file"},
      {"-pk", "--pubk", "public key file"},
      {"-k", "--key", "key file"},
      {"-n", "--nonce", "nonce file"},
      {"-o", "--out", "output file"}}},
    {"-hsm",
     "--hsm",
     "hsm",
     false,
     {{"-k", "--key", "key file"}, {"-n", "--nonce", "nonce file"}, {"-pd", "--persodata", "perso data file"}}},
};

QString roleText(const char* role, const char* command)
{
    return QStringLiteral("%1 of the %2 command").arg(QLatin1String(role), QLatin1String(command));
}

// True when `a` and `b` name one file: the same path once links are
// resolved (a file not there yet by its folder), or, for files that exist,
// the same file under two names (hard links).
bool sameFile(const QString& a, const QString& b)
{
    if (AtomicFileSet::firstRepeatedFile({a, b}) >= 0)
        return true;
    struct stat first {};
    struct stat second {};
    return ::stat(QFile::encodeName(a).constData(), &first) == 0
           && ::stat(QFile::encodeName(b).constData(), &second) == 0 && first.st_dev == second.st_dev
           && first.st_ino == second.st_ino;
}

// True when `path` may be one of the numbered module files of the ZVL
// output `output` ("fw.zvl" gives "fw0.zvl", "fw1.zvl", ... when the section
// needs several modules, which only its size tells).
bool namesZvlModule(const QString& path, const QString& output)
{
    const QFileInfo out(output);
    static const QRegularExpression number(QStringLiteral("^(0|[1-9][0-9]{0,8})$"));
    const QString name = QFileInfo(path).fileName();
    const QString head = out.baseName();
    const QString tail = QLatin1Char('.') + out.suffix();
    if (!name.startsWith(head) || !name.endsWith(tail) || name.size() <= head.size() + tail.size())
        return false;
    const QString digits = name.mid(head.size(), name.size() - head.size() - tail.size());
    if (!number.match(digits).hasMatch())
        return false;
    const int index = digits.toInt();
    return sameFile(path, ZvlModuleFiles::path(output, index, index + 2));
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

} // namespace

std::vector<KelvoPreparationTool_CLI::RunFile> KelvoPreparationTool_CLI::runFiles() const
{
    std::vector<RunFile> files;
    const auto add = [&](const QString& path, const QString& role) {
        if (!path.isEmpty())
            files.push_back({path, role});
    };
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
    for (const CommandFiles& command : kCommandFiles) {
        const int own = entryOf(command.shortForm, command.longForm);
        if (own < 0)
            continue;
        for (int i = own + 1; i < entries.size(); ++i) {
            const CLIParser& entry = entries[i];
            if (command.stopsAtHsm && is(entry.option, "-hsm", "--hsm"))
                break;
            for (const FileOption& option : command.options) {
                if (!is(entry.option, option.shortForm, option.longForm) || entry.values.isEmpty())
                    continue;
                const QString role = roleText(option.role, command.name);
                for (const QString& value : option.everyValue ? entry.values : QStringList(entry.values.mid(0, 1)))
                    add(value, role);
                if (QLatin1String(command.name) == QLatin1String("sign")
                    && QLatin1String(option.role) == QLatin1String("private key file"))
                    add(publicKeyBinPath(entry.values.first()), roleText("public key file", "sign"));
                break;
            }
        }
    }

    // The personalization-data command: input and output are the values
    // of its own entries.
    for (const CLIParser& entry : entries) {
        if (!is(entry.option, "-gpdata", "--gpdata"))
            continue;
        add(entry.values.value(0), roleText("input file", "gpdata"));
        add(entry.values.value(1), roleText("output file", "gpdata"));
    }

    // The ULK command, which runs only when no command before it in the
    // driver's order is on the line (the KPV command has an option of the
    // same name for its key files): every entry after its own (the log
    // option aside) names one more template.
    bool earlierCommand = entryOf("-gpdata", "--gpdata") >= 0 || entryOf("-pb", "--pb") >= 0;
    for (const CommandFiles& command : kCommandFiles)
        earlierCommand = earlierCommand || entryOf(command.shortForm, command.longForm) >= 0;
    const int ulk = earlierCommand ? -1 : entryOf("-ulk", "--ulk");
    for (int i = ulk; ulk >= 0 && i < entries.size(); ++i) {
        if (!is(entries[i].option, "-l", "--log"))
            add(entries[i].values.value(0), roleText("template file", "ulk"));
    }

    // The MCUboot command: the template, and the files it names for
    // imgtool, read from it as the command will (quietly: the command
    // reports what is wrong with the template itself). Only a regular file
    // is read ahead: a FIFO would give its bytes to this read and leave the
    // command none.
    const int mcuboot = entryOf("-pb", "--pb");
    const QString path = mcuboot >= 0 ? entries[mcuboot].values.value(0) : QString();
    add(path, roleText("template file", "pb"));
    if (QFileInfo(path).isFile()) {
        QuietMessages quiet;
        Ulkey probe;
        const QString schema =
            QCoreApplication::applicationDirPath() + QStringLiteral("/Template/McuBootPrototype.xsd");
        Ulkey::McuBootFiles named;
        if (probe.xmlValid(path, schema) && probe.parseTemplateXML(path)) {
            probe.mode = 1;
            probe.mcuBootTemplatePath = path;
            if (probe.mcuBootFiles(&probe, named) == Ulkey::McuBootSuccess) {
                for (const QString& input : named.inputs)
                    add(input, roleText("input file", "pb"));
                add(named.output, roleText("output image", "pb"));
            }
        }
    }
    return files;
}

bool KelvoPreparationTool_CLI::logNamesRunFile(const QString& logPath) const
{
    const QByteArray shownLog = logPath.toUtf8();
    for (const RunFile& file : runFiles()) {
        const bool module = file.role == roleText("output file", "zvl") && namesZvlModule(logPath, file.path);
        if (!module && !sameFile(logPath, file.path))
            continue;
        const QByteArray role = file.role.toUtf8();
        coloringMng->logMessage(Error, L"The log file %s names the same file as %s%s", shownLog.constData(),
                                module ? "a module numbered after the " : "the ", role.constData());
        return true;
    }
    return false;
}
