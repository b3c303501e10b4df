#include "KelvoPreparationTool_CLI.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include "AtomicFileSet.h"
#include "CommandOptions.h"
#include "ConsoleSink.h"
#include "PackageFormat.h"
#include "QtOptions.h"
#include "Ulkey.h"
#include "WholeFileReader.h"

// The commands in the order in which they are looked up; the first one
// whose option stands on the line runs.
const KelvoPreparationTool_CLI::Command KelvoPreparationTool_CLI::kCommands[] = {
    {"-gpdata", "--gpdata", &KelvoPreparationTool_CLI::persoDataCommand},
    {"-kpv", "--kpv", &KelvoPreparationTool_CLI::kpvCommand},
    {"-sign", "--sign", &KelvoPreparationTool_CLI::signCommand},
    {"-zvl", "--zvl", &KelvoPreparationTool_CLI::zvlCommand},
    {"-orx", "--orx", &KelvoPreparationTool_CLI::orxCommand},
    {"-yqt", "--yqt", &KelvoPreparationTool_CLI::yqtCommand},
    {"-hsm", "--hsm", &KelvoPreparationTool_CLI::hsmCommand},
    {"-pb", "--pb", &KelvoPreparationTool_CLI::mcubootCommand},
    {"-ulk", "--ulk", &KelvoPreparationTool_CLI::ulkCommand},
};

namespace {

bool parseDigits(const QString& digits, int base, std::uint32_t& value)
{
    if (digits.isEmpty())
        return false;
    std::uint64_t result = 0;
    for (const QChar c : digits) {
        const int digit = c.isDigit() ? c.digitValue()
                          : (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'))
                              ? c.toLower().unicode() - 'a' + 10
                              : -1;
        if (digit < 0 || digit >= base || c.unicode() > 0x7F)
            return false;
        result = result * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        if (result > 0xFFFFFFFFull)
            return false;
    }
    value = static_cast<std::uint32_t>(result);
    return true;
}

} // namespace

KelvoPreparationTool_CLI::KelvoPreparationTool_CLI() = default;

KelvoPreparationTool_CLI::~KelvoPreparationTool_CLI() = default;

bool KelvoPreparationTool_CLI::parseNumber(const QString& text, std::uint32_t& value)
{
    if (text.startsWith(QLatin1String("0x")) || text.startsWith(QLatin1String("0X")))
        return parseDigits(text.mid(2), 16, value);
    if (text.startsWith(QLatin1Char('0')))
        return parseDigits(text, 8, value);
    return parseDigits(text, 10, value);
}

bool KelvoPreparationTool_CLI::isOptionSet(const QString& name, QStringList& values)
{
    for (int i = 0; i < entries.size(); ++i) {
        if (entries[i].option == name) {
            values = entries[i].values;
            optionIndex = i;
            return true;
        }
    }
    return false;
}

bool KelvoPreparationTool_CLI::hasOption(const QString& name) const
{
    for (const CLIParser& entry : entries) {
        if (entry.option == name)
            return true;
    }
    return false;
}

bool KelvoPreparationTool_CLI::openFile(const QString& path, QByteArray& content, unsigned char expectedSize)
{
    const QByteArray utf8Path = path.toUtf8();
    qint64 size = 0;
    switch (WholeFileReader::read(path, expectedSize, content, &size)) {
    case WholeFileReader::Result::Read:
        return true;
    case WholeFileReader::Result::Missing:
        coloringMng->logMessage(Error, L"The file %s does not exist, please check the file's path", utf8Path.constData());
        return false;
    case WholeFileReader::Result::Unreadable:
        coloringMng->logMessage(Error, L"Unable to open the file %s", utf8Path.constData());
        return false;
    case WholeFileReader::Result::WrongSize:
        coloringMng->logMessage(Error, L"Size of %s is expected to be %d (found %lld)", utf8Path.constData(),
                                static_cast<int>(expectedSize), static_cast<long long>(size));
        return false;
    }
    return false;
}

bool KelvoPreparationTool_CLI::load(const QString& path, std::unique_ptr<FileType>& record)
{
    return fileManager.Open(path.toStdWString(), record, 0xFF, 0, 0);
}

void KelvoPreparationTool_CLI::reportUnparsedTemplate(const QString& path, const QString& failure)
{
    if (!failure.isEmpty())
        coloringMng->logMessage(Error, L"The template %s cannot be parsed: %s", path.toUtf8().constData(),
                                failure.toUtf8().constData());
}

int KelvoPreparationTool_CLI::fail(const wchar_t* format, const QString& argument)
{
    const QByteArray utf8 = argument.toUtf8();
    coloringMng->logMessage(Error, format, utf8.constData());
    return 1;
}

bool KelvoPreparationTool_CLI::writeOutputFile(const QString& path, const QByteArray& bytes,
                                               const AtomicFileWriter::Check& check, const wchar_t* checkFailure,
                                               const OutputMessages& messages)
{
    noteExistingOutput(path);
    return reportOutputWrite(path, AtomicFileWriter::write(path, bytes, check), checkFailure, messages);
}

void KelvoPreparationTool_CLI::noteExistingOutput(const QString& path)
{
    if (QFileInfo::exists(path)) {
        const QByteArray utf8Path = path.toUtf8();
        coloringMng->logMessage(Warning, L"The file %s already exists, it will be overwritten", utf8Path.constData());
    }
}

bool KelvoPreparationTool_CLI::reportOutputWrite(const QString& path, AtomicFileWriter::Result result,
                                                 const wchar_t* checkFailure, const OutputMessages& messages)
{
    switch (result) {
    case AtomicFileWriter::Result::Written:
        return true;
    case AtomicFileWriter::Result::CannotCreate:
        // With the system's reason: a missing folder, a refused permission.
        coloringMng->logMessage(Error, messages.createFailure,
                                AtomicFileWriter::failureDetail(path).toUtf8().constData());
        return false;
    case AtomicFileWriter::Result::CheckFailed:
        if (checkFailure)
            coloringMng->logMessage(Error, checkFailure);
        return false;
    case AtomicFileWriter::Result::WriteFailed:
    case AtomicFileWriter::Result::ReplaceFailed:
        break;
    }
    // The command's words, then the file and the system's reason ("File
    // too large", "No space left on device", "Is a directory").
    coloringMng->logMessage(Error, L"%ls %s", messages.writeFailure,
                            AtomicFileWriter::failureDetail(path).toUtf8().constData());
    return false;
}

int KelvoPreparationTool_CLI::refuseOtherCommands(std::initializer_list<const char*> others,
                                                  const wchar_t* message) const
{
    for (const char* other : others) {
        if (hasOption(QLatin1String(other)))
            return fail(message);
    }
    return 0;
}

int KelvoPreparationTool_CLI::beginPackageCommand(std::initializer_list<const char*> others, const wchar_t* which,
                                                  const char* name)
{
    if (refuseOtherCommands(others, which))
        return 1;
    if (!entries[optionIndex].values.isEmpty())
        coloringMng->logMessage(Warning, L"Parameters of the %s option are ignored", name);
    return 0;
}

int KelvoPreparationTool_CLI::requireOptions(const wchar_t* text, std::initializer_list<MandatoryOption> options)
{
    // The refusal keeps its words; the line after it tells the user what
    // to add, all of it at once.
    const bool complete =
        std::all_of(options.begin(), options.end(), [](const MandatoryOption& option) { return option.given; });
    if (complete)
        return 0;
    coloringMng->logMessage(Error, text);
    QStringList missing;
    for (const MandatoryOption& option : options) {
        if (!option.given)
            missing << QStringLiteral("%1 (%2)").arg(QLatin1String(option.shortForm), QLatin1String(option.longForm));
    }
    return fail(L"Missing options: %s", missing.join(QStringLiteral(", ")));
}

int KelvoPreparationTool_CLI::readFileOption(const QStringList& values, bool& seen, const wchar_t* repeatNote,
                                             const wchar_t* missing, QByteArray& content, unsigned char size)
{
    noteRepeat(seen, repeatNote);
    if (values.isEmpty())
        return fail(missing);
    return openFile(values.first(), content, size) ? 0 : 1;
}

int KelvoPreparationTool_CLI::readKeyOption(const QStringList& values, bool& seen)
{
    return readFileOption(values, seen, L"The key option is only needed once, the first one is ignored",
                          L"You need to specify a file with the key option", key, PackageFormat::kKeySize);
}

int KelvoPreparationTool_CLI::readNonceOption(const QStringList& values, bool& seen, unsigned char size)
{
    return readFileOption(values, seen, L"The nonce option is only needed once, the first one is ignored",
                          L"You need to specify a file with the nonce option", nonce, size);
}

int KelvoPreparationTool_CLI::readOutputOption(const QStringList& values, bool& seen, const wchar_t* repeatNote,
                                               const wchar_t* missing, std::initializer_list<const char*> extensions,
                                               const wchar_t* wrongExtension, QString& path)
{
    noteRepeat(seen, repeatNote);
    if (values.isEmpty())
        return fail(missing);
    for (const char* extension : extensions) {
        if (values.first().endsWith(QLatin1String(extension))) {
            path = values.first();
            return 0;
        }
    }
    return fail(wrongExtension);
}

int KelvoPreparationTool_CLI::readImageVersionOption(const QStringList& values, bool& seen)
{
    noteRepeat(seen, L"The image version option is only needed once, the first one is ignored");
    if (values.isEmpty())
        return fail(L"You need to specify a value with the image version option");
    if (!parseNumber(values.first(), imageVersion))
        return fail(L"Invalid Image version");
    if (imageVersion > 255)
        return fail(L"Image version must be between 0 and 255");
    return 0;
}

void KelvoPreparationTool_CLI::noteUnknownOption(const QString& option, const char* name)
{
    const QByteArray text = option.toUtf8();
    coloringMng->logMessage(Warning, L"There is no %s option with the %s command, it will be ignored", text.constData(),
                            name);
}

std::unique_ptr<FileData> KelvoPreparationTool_CLI::loadFirmware(const QString& path, const wchar_t* wrongFormat)
{
    std::unique_ptr<FileType> loaded;
    if (!load(path, loaded))
        return nullptr;
    const std::uint32_t type = loaded->type;
    if (type != FileTypeRaw && type != FileTypeIntelHex && type != FileTypeSRecord && type != FileTypeElf) {
        fail(wrongFormat, path);
        return nullptr;
    }
    return takeRecord<FileData>(loaded);
}

bool KelvoPreparationTool_CLI::startLog()
{
    QString path;
    if (optionValues.isEmpty()) {
        coloringMng->logMessage(Warning, L"No log file name given, logs saved under trace.log");
        path = QCoreApplication::applicationDirPath() + QStringLiteral("/trace.log");
    } else {
        if (optionValues.size() > 1)
            coloringMng->logMessage(Warning, L"Only one parameter must be given with the log option, others are ignored");
        path = optionValues.first();
    }
    // Opening the log empties it: checked before anything is opened.
    if (logNamesRunFile(path))
        return false;
    coloringMng->initLogFile(path);
    if (coloringMng->logFile)
        logPath_ = path;
    noteLogFile(path, coloringMng->logFile ? 0 : errno);
    coloringMng->logOpen = true;
    return true;
}

int KelvoPreparationTool_CLI::initPreparation(int argc, char** argv)
{
    // The program needs nothing of the user's desktop: a core application,
    // which starts no platform, theme, style, input method or display
    // connection, whatever the environment names, and prints no line of
    // its own.
    applicationArguments_ = withoutQtOptions(argc, argv);
    argc_ = static_cast<int>(applicationArguments_.size()) - 1;
    application_ = std::make_unique<QCoreApplication>(argc_, applicationArguments_.data());
    // Nor does any command load a Qt plugin: none is needed, and a folder
    // that QT_PLUGIN_PATH names (or one beside the program) would put code
    // of its choosing into the run. The schema library's network access
    // would load every network-bearer plugin it finds there.
    QCoreApplication::setLibraryPaths(QStringList());
    QCoreApplication::setApplicationName(QStringLiteral("Quillon"));
    // The version the build gives the project, as the graphical program shows it.
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILLON_VERSION));
    QCoreApplication::setOrganizationName(QStringLiteral("Norvane"));

    // The same callback goes into the one manager through each way a
    // component of this program may install it.
    preparation.setDisplayCallback(displayMessageCLI);
    fileManager.setDisplayCallback(displayMessageCLI);
    coloringMng->displayCallback = displayMessageCLI;

    const QByteArray version = QCoreApplication::applicationVersion().toUtf8();
    coloringMng->logMessage(Title, L"      -------------------------------------------------------------------");
    coloringMng->logMessage(Title, L"                       Quillon v%s                  ", version.constData());
    coloringMng->logMessage(Title, L"      -------------------------------------------------------------------\n");
    // Whatever it is asked to do, a start first puts back whole the files of
    // a run that was killed while it wrote them.
    AtomicFileSet::recoverEndedRuns();

    const QStringList arguments = QCoreApplication::arguments();
    for (const QString& argument : arguments) {
        if (argument.startsWith(QLatin1Char('-')))
            entries.append(CLIParser{argument, {}});
        else if (!entries.isEmpty())
            entries.last().values.append(argument);
    }

    if (arguments.size() == 1) {
        displayHelp();
        return 0;
    }
    for (const char* help : {"-h", "-?", "--help"}) {
        if (isOptionSet(QLatin1String(help), optionValues)) {
            if (!optionValues.isEmpty())
                coloringMng->logMessage(Warning, L"Other arguments ignored");
            displayHelp();
            return 0;
        }
    }
    if ((isOptionSet(QStringLiteral("-l"), optionValues) || isOptionSet(QStringLiteral("--log"), optionValues))
        && !startLog())
        return 1;

    // A run whose write failed never ends with the exit code of a success,
    // whichever command ran and however it went on.
    const int failedBefore = AtomicFileWriter::failedWrites();
    const int code = runCommands();
    return code == 0 && AtomicFileWriter::failedWrites() != failedBefore ? 1 : code;
}

int KelvoPreparationTool_CLI::runCommands()
{
    for (const Command& command : kCommands) {
        if (!isOptionSet(QLatin1String(command.shortForm), optionValues)
            && !isOptionSet(QLatin1String(command.longForm), optionValues))
            continue;
        // No command may write over a file of its own run. The MCUboot
        // generator and the ULK writer take the same list themselves, for
        // the pages too; the ZVL command takes it again once the section
        // tells how many modules it writes.
        const char* name = command.shortForm + 1;
        if (std::strcmp(name, "pb") != 0 && std::strcmp(name, "ulk") != 0 && outputNamesRunFile(name))
            return 1;
        const int code = (this->*command.run)();
        // A command that hands over lets the lookup go on with the
        // commands after it (the HSM command).
        if (code != kContinueLookup)
            return code;
    }
    coloringMng->logMessage(Error, L"You need to specify one of the help, kpv, zvl, orx or hsm options");
    return 1;
}
