#include "KelvoPreparationTool_CLI.h"

#include <cstring>

#include <QApplication>
#include <QFile>
#include <QFileInfo>

#include "ConsoleSink.h"
#include "Ulkey.h"

// The commands in the order in which they are looked up; the first one
// whose option stands on the line runs. A command without a function is not
// part of this program yet and is reported like a missing command.
const KelvoPreparationTool_CLI::Command KelvoPreparationTool_CLI::kCommands[] = {
    {"-gpdata", "--gpdata", nullptr},
    {"-kpv", "--kpv", &KelvoPreparationTool_CLI::kpvCommand},
    {"-sign", "--sign", &KelvoPreparationTool_CLI::signCommand},
    {"-zvl", "--zvl", nullptr},
    {"-orx", "--orx", nullptr},
    {"-yqt", "--yqt", nullptr},
    {"-hsm", "--hsm", nullptr},
    {"-pb", "--pb", &KelvoPreparationTool_CLI::mcubootCommand},
    {"-ulk", "--ulk", nullptr},
};

namespace {

// The command-line program never shows a window, yet Qt aborts the whole
// process when the default platform cannot reach its display (a DISPLAY left
// set under SSH, sudo or in a container). Unless the user chose a platform,
// the off-screen one is used, which needs no display at all.
void useOffscreenUnlessPlatformChosen(int argc, char** argv)
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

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
    QFileInfo info(path);
    if (!info.exists()) {
        coloringMng->logMessage(Error, L"The file %s does not exist, please check the file's path", utf8Path.constData());
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        coloringMng->logMessage(Error, L"Unable to open the file %s", utf8Path.constData());
        return false;
    }
    const qint64 size = file.size();
    if (expectedSize != 0 && size != expectedSize) {
        coloringMng->logMessage(Error, L"Size of %s is expected to be %d (found %lld)", utf8Path.constData(),
                                static_cast<int>(expectedSize), static_cast<long long>(size));
        return false;
    }
    QByteArray bytes = file.readAll();
    if (bytes.size() != size) {
        coloringMng->logMessage(Error, L"Unable to open the file %s", utf8Path.constData());
        return false;
    }
    content = bytes;
    return true;
}

bool KelvoPreparationTool_CLI::load(const QString& path, std::unique_ptr<FileType>& record)
{
    return fileManager.Open(path.toStdWString(), record, 0xFF, 0, 0);
}

int KelvoPreparationTool_CLI::fail(const wchar_t* format, const QString& argument)
{
    const QByteArray utf8 = argument.toUtf8();
    coloringMng->logMessage(Error, format, utf8.constData());
    return 1;
}

bool KelvoPreparationTool_CLI::writeOutputFile(const QString& path, const QByteArray& bytes,
                                               const AtomicFileWriter::Check& check, const wchar_t* checkFailure)
{
    const QByteArray utf8Path = path.toUtf8();
    if (QFileInfo::exists(path))
        coloringMng->logMessage(Warning, L"The file %s already exists, it will be overwritten", utf8Path.constData());
    switch (AtomicFileWriter::write(path, bytes, check)) {
    case AtomicFileWriter::Result::Written:
        return true;
    case AtomicFileWriter::Result::CannotCreate:
        coloringMng->logMessage(Error, L"Failed to create output file %s", utf8Path.constData());
        return false;
    case AtomicFileWriter::Result::CheckFailed:
        if (checkFailure)
            coloringMng->logMessage(Error, checkFailure);
        return false;
    case AtomicFileWriter::Result::WriteFailed:
    case AtomicFileWriter::Result::ReplaceFailed:
        break;
    }
    coloringMng->logMessage(Error, L"Error while writing in the output file");
    return false;
}

void KelvoPreparationTool_CLI::startLog()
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
    coloringMng->initLogFile(path);
    coloringMng->logOpen = true;
}

int KelvoPreparationTool_CLI::initPreparation(int argc, char** argv)
{
    argc_ = argc;
    useOffscreenUnlessPlatformChosen(argc, argv);
    application_ = std::make_unique<QApplication>(argc_, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quillon"));
    QCoreApplication::setApplicationVersion(QStringLiteral("2.12.0"));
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
    if (isOptionSet(QStringLiteral("-l"), optionValues) || isOptionSet(QStringLiteral("--log"), optionValues))
        startLog();

    return runCommands();
}

int KelvoPreparationTool_CLI::runCommands()
{
    for (const Command& command : kCommands) {
        if (!isOptionSet(QLatin1String(command.shortForm), optionValues)
            && !isOptionSet(QLatin1String(command.longForm), optionValues))
            continue;
        if (!command.run)
            break;
        const int code = (this->*command.run)();
        // A command that hands over lets the lookup go on with the
        // commands after it (the HSM command).
        if (code != kContinueLookup)
            return code;
    }
    coloringMng->logMessage(Error, L"You need to specify one of the help, kpv, zvl, orx or hsm options");
    return 1;
}
