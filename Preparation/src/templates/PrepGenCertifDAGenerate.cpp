#include "PrepGenCertifDA.h"

#include "AtomicFileSet.h"
#include "AtomicFileWriter.h"
#include "ChildProcess.h"
#include "DataGateWay.h"
#include "DisplayMng.h"
#include "RunFiles.h"
#include "SystemReason.h"
#include "TemplateXml.h"
#include "ToolOutputFolder.h"
#include "UserFolders.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <tuple>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QString kB64 = QStringLiteral(".b64");

// "a/cert.b64" names the certificate "a/cert"; only the file's own suffix
// goes, so a folder such as "x.b64dir" in the path keeps its name.
void removeB64Suffix(QString& path)
{
    if (path.endsWith(kB64))
        path.chop(kB64.size());
}

// Every configuration value stands on one line: a line break in a value
// would start a key of its own in the file.
bool hasLineBreak(const QString& value)
{
    for (QChar c : value) {
        const ushort u = c.unicode();
        if (u == '\n' || u == '\r' || u == 0x85 || u == 0x2028 || u == 0x2029)
            return true;
    }
    return false;
}

struct Code {
    const char* name;
    const char* line;
};

// Role, usage and life-cycle names with the lines they give; a name outside
// its table gives no line.
constexpr Code kRoles[] = {{"ROOT", "role: 1"}, {"INTERMEDIATE", "role: 2"}, {"LEAF", "role: 3"}};
constexpr Code kUsages[] = {{"STANDARD", "usage: 1"}, {"RMA", "usage: 2"}};
constexpr Code kLifecycles[] = {
    {"UNKNOWN", "lifecycle: 0x00"},
    {"ASSEMBLY AND TEST", "lifecycle: 0x10"},
    {"PSA ROT PROVISIONING", "lifecycle: 0x20"},
    {"SECURED", "lifecycle: 0x30"},
    {"NON PSA ROT DEBUG", "lifecycle: 0x40"},
    {"RECOVERABLE PSA ROT DEBUG", "lifecycle: 0x50"},
    {"DECOMMISSIONED", "lifecycle: 0x60"},
};

template <std::size_t N>
const char* lineOf(const Code (&table)[N], const QString& name)
{
    for (const Code& code : table)
        if (name == QLatin1String(code.name))
            return code.line;
    return nullptr;
}

// The 128-bit mask is written as four 32-bit groups; the page hands over
// 4, 8 or 12 hexadecimal digits, which fill the low end.
const char* maskPrefix(int digits)
{
    switch (digits) {
    case 4:
        return "permissions_mask: 0x00000000_00000000_00000000_0000";
    case 8:
        return "permissions_mask: 0x00000000_00000000_00000000_";
    case 12:
        return "permissions_mask: 0x00000000_00000000_0000";
    default:
        return nullptr;
    }
}

// A text value as a YAML double-quoted scalar, so that the tool reads back
// exactly the text: a path may hold " #" or ": ", or begin with "[", "{",
// "&", "*" or "!", each of which changes a plain scalar's meaning.
QByteArray quoted(const QString& text)
{
    QString escaped;
    for (QChar c : text) {
        const ushort u = c.unicode();
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            escaped += QLatin1Char('\\') + QString(c);
        else if (u == '\t')
            escaped += QLatin1String("\\t");
        else if (u < 0x20 || u == 0x7F)
            escaped += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            escaped += c;
    }
    return '"' + escaped.toUtf8() + '"';
}

// A value that the page hands over as a number (decimal digits, or "0x"
// and hexadecimal digits) stays a plain number for the tool; anything else
// is text.
QByteArray scalar(const QString& value)
{
    const bool number = (!value.isEmpty() && TemplateXml::isDecimal(value)) || TemplateXml::isHex(value);
    return number ? value.toUtf8() : quoted(value);
}

QByteArray line(const char* key, const QByteArray& value)
{
    return QByteArray(key) + value + '\n';
}

bool isChained(const QString& role)
{
    return role == QLatin1String("INTERMEDIATE") || role == QLatin1String("LEAF");
}

bool nonEmptyFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.size() > 0;
}

// Writes `bytes` as the new file `path` in a private folder of this run,
// owner-only; false, with errno set, when it cannot be written whole.
bool writePrivateFile(const QString& path, const QByteArray& bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    if (fd < 0)
        return false;
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            const int error = put < 0 ? errno : EIO;
            ::close(fd);
            errno = error;
            return false;
        }
        done += put;
    }
    return ::close(fd) == 0;
}

// The bytes of a Base64 text file; line breaks and blanks between the
// characters are allowed. False when the text is not Base64.
bool readBase64(const QString& path, QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray text = file.readAll();
    text.replace(' ', "").replace('\t', "").replace('\r', "").replace('\n', "");
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        text, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    bytes = *decoded;
    return true;
}

// The chain file `path` could not take its place: "already Opened" only
// for a file another program holds busy, else the system's reason and what
// became of the earlier files, as every failed write says them.
void reportChainFailure(const QString& path)
{
    DisplayMng* display = DisplayMng::getInstance();
    const int error = AtomicFileWriter::lastFailureError();
    if (error == EBUSY || error == ETXTBSY)
        display->logMessage(Error, L"Failed to chain certificate\nThe %s already Opened \n", path.toUtf8().constData());
    else
        display->logMessage(Error, L"Failed to chain certificate\n%s",
                            AtomicFileWriter::failureDetail(path).toUtf8().constData());
}

} // namespace

QString PrepGenCertifDA::configurationPath()
{
    const QString folder = UserFolders::toolFolderPath();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/ConfigGenCertifDA.yml");
}

QString PrepGenCertifDA::toolPath()
{
    return QString::fromStdString(DataGateWay::programFolder())
        + QStringLiteral("/Utilities/Windows/PSA_ADAC.exe");
}

bool PrepGenCertifDA::generateDACG(QString& mcuName, QString& chainInput, QString& issuerKey,
                                   QString& subjectKey, QString& role, QString& usage,
                                   QString& oemConstraint, QString& socClass, QString& socId,
                                   QString& lifecycle, int implementationState,
                                   QString& certificatePath, QString& permissionsMask)
{
    DisplayMng* display = DisplayMng::getInstance();
    // The tool writes its certificate files and the run its configuration
    // under names the user chose: none of them may be a key or the parent
    // certificate that the run reads.
    const QString clash = runFiles(mcuName, chainInput, issuerKey, subjectKey, role, certificatePath).clashText();
    if (!clash.isEmpty()) {
        display->logMessage(Error, L"Failed to Generate certificate\n%s; nothing was written",
                            clash.toUtf8().constData());
        return false;
    }
    removeB64Suffix(mcuName);
    removeB64Suffix(certificatePath);
    // Without a certificate path or either key, or without a folder for
    // the configuration, the configuration is refused and no tool runs
    // (generateYml says why, and writes what it writes of the file).
    if (certificatePath.isEmpty() || issuerKey.isEmpty() || subjectKey.isEmpty() || configurationPath().isEmpty())
        return generateYml(mcuName, issuerKey, subjectKey, role, usage, oemConstraint, socClass, socId, lifecycle,
                           implementationState, certificatePath, permissionsMask);

    // The tool writes over the files it is named: its certificate and its
    // encoded form go into private files beside theirs, and the files of
    // the certificate (with the chain file) take their places together
    // through the set writer and its record, only once the whole run
    // succeeded. A failed, stopped or killed run leaves the earlier
    // certificate files as they were.
    const QString base = certificatePath;
    ToolOutputFolder signedOut(base + QStringLiteral(".cert"), QStringLiteral("the PSA ADAC tool"),
                               QStringLiteral("the certificate"));
    ToolOutputFolder encodedOut(base + kB64, QStringLiteral("the PSA ADAC tool"),
                                QStringLiteral("the encoded certificate"));
    for (ToolOutputFolder* out : {&signedOut, &encodedOut}) {
        if (!out->create()) {
            display->logMessage(Error, L"Failed to Generate certificate\n%s: %s",
                                (base + (out == &signedOut ? QStringLiteral(".cert") : kB64)).toUtf8().constData(),
                                out->reason().toUtf8().constData());
            return false;
        }
    }
    // The configuration left in the per-user folder names the certificate's
    // own files, as the user knows them. The tool reads a private copy that
    // names the private certificate instead, so that its sign run writes
    // there; the copy lies in a hidden folder of its own beside the
    // configuration, which goes with the run (and with a killed run's
    // record), so no configuration ever names a folder that is gone.
    QByteArray configuration;
    if (!writeYml(mcuName, issuerKey, subjectKey, role, usage, oemConstraint, socClass, socId, lifecycle,
                  implementationState, certificatePath, permissionsMask, &configuration))
        return false;
    QString toolBase = signedOut.temporaryPath();
    toolBase.chop(5);
    ToolOutputFolder toolConfiguration(configurationPath(), QStringLiteral("the run"),
                                       QStringLiteral("the certificate configuration"));
    QString unwritten;
    if (!toolConfiguration.create())
        unwritten = toolConfiguration.reason();
    else if (!writePrivateFile(toolConfiguration.temporaryPath(), namingCertificate(configuration, toolBase)))
        unwritten = systemReason(errno);
    if (!unwritten.isEmpty()) {
        display->logMessage(Error, L"Failed to Generate certificate\n%s: %s", configurationPath().toUtf8().constData(),
                            unwritten.toUtf8().constData());
        return false;
    }
    QStringList kept{base + QStringLiteral(".cert"), base + kB64};
    if (isChained(role))
        kept << base + QStringLiteral("_chain.b64");
    const ToolFiles files{toolBase + QStringLiteral(".cert"), encodedOut.temporaryPath(), base,
                          toolConfiguration.temporaryPath(), kept};
    QByteArray chained;
    if (!runTool(files, role, chainInput, chained))
        return false;

    QByteArray certificate;
    QByteArray encoded;
    for (const auto& [out, bytes] : {std::pair<ToolOutputFolder*, QByteArray*>{&signedOut, &certificate},
                                     std::pair<ToolOutputFolder*, QByteArray*>{&encodedOut, &encoded}}) {
        if (!out->readWritten(*bytes)) {
            reportRunFailure(files, QStringLiteral("Failed to Generate certificate\n") + out->reason(),
                             out == &signedOut ? NamesCertificate : NamesEncoded);
            return false;
        }
    }
    AtomicFileSet set;
    set.add(base + QStringLiteral(".cert"), certificate);
    set.add(base + kB64, encoded);
    if (isChained(role))
        set.add(base + QStringLiteral("_chain.b64"), chained);
    int failed = -1;
    if (set.write(&failed) != AtomicFileWriter::Result::Written) {
        const QString& path = set.path(failed >= 0 ? failed : 0);
        if (failed == 2)
            reportChainFailure(path);
        else
            display->logMessage(Error, L"Failed to Generate certificate\n%s",
                                AtomicFileWriter::failureDetail(path).toUtf8().constData());
        return false;
    }
    reportMade(role);
    return true;
}

RunFiles PrepGenCertifDA::runFiles(const QString& mcuName, const QString& chainInput, const QString& issuerKey,
                                   const QString& subjectKey, const QString& role, const QString& certificatePath)
{
    QString base = certificatePath;
    removeB64Suffix(base);
    if (base.isEmpty()) {
        base = mcuName;
        removeB64Suffix(base);
    }
    const bool chained = isChained(role);
    RunFiles files;
    files.read(issuerKey, QStringLiteral("issuer private key file"));
    files.read(subjectKey, QStringLiteral("subject public key file"));
    if (chained)
        files.read(chainInput, QStringLiteral("input certificate for chaining"));
    files.written(configurationPath(), QStringLiteral("configuration file"));
    if (!base.isEmpty()) {
        files.written(base + QStringLiteral(".cert"), QStringLiteral("certificate file"));
        files.written(base + kB64, QStringLiteral("encoded certificate file"));
        if (chained)
            files.written(base + QStringLiteral("_chain.b64"), QStringLiteral("chained certificate file"));
    }
    return files;
}

bool PrepGenCertifDA::generateYml(QString& mcuName, QString& issuerKey, QString& subjectKey,
                                  QString& role, QString& usage, QString& oemConstraint,
                                  QString& socClass, QString& socId, QString& lifecycle,
                                  int implementationState, QString& certificatePath,
                                  QString& permissionsMask)
{
    return writeYml(mcuName, issuerKey, subjectKey, role, usage, oemConstraint, socClass, socId, lifecycle,
                    implementationState, certificatePath, permissionsMask, nullptr);
}

bool PrepGenCertifDA::writeYml(QString& mcuName, QString& issuerKey, QString& subjectKey, QString& role,
                               QString& usage, QString& oemConstraint, QString& socClass, QString& socId,
                               QString& lifecycle, int implementationState, QString& certificatePath,
                               QString& permissionsMask, QByteArray* written)
{
    DisplayMng* display = DisplayMng::getInstance();
    removeB64Suffix(mcuName);
    removeB64Suffix(certificatePath);

    // The tool reads its configuration from the one place below the home
    // folder: without a home folder of this user's, or with a folder on the
    // way that is not the user's own, nothing is written and no certificate
    // made.
    UserFolders::Failure folder;
    const QString path = configurationPath();
    if (!UserFolders::makeToolFolder(&folder) || path.isEmpty()) {
        display->logMessage(Error, L"The certificate configuration ConfigGenCertifDA.yml cannot be written: %s",
                            folder.text().toUtf8().constData());
        return false;
    }
    QFile::remove(path);

    const QString& name = certificatePath.isEmpty() ? mcuName : certificatePath;
    const std::pair<const char*, const QString*> values[] = {
        {"name", &name},         {"issuer-key", &issuerKey}, {"subject-key", &subjectKey},
        {"oem_constraint", &oemConstraint}, {"soc_class", &socClass}, {"soc_id", &socId},
        {"permissions_mask", &permissionsMask}};
    for (const auto& value : values) {
        if (hasLineBreak(*value.second)) {
            display->logMessage(Error, L"The %s value should not contain a line break!", value.first);
            return false;
        }
    }

    QByteArray content = line("name: ", quoted(name)) + line("issuer-key: ", quoted(issuerKey))
        + line("subject-key: ", quoted(subjectKey));
    if (issuerKey.isEmpty() || subjectKey.isEmpty()) {
        AtomicFileWriter::write(path, content);
        display->logMessage(Error, L"Issuer Key & Subject Key should be filled!");
        return false;
    }
    if (certificatePath.isEmpty()) {
        AtomicFileWriter::write(path, content);
        display->logMessage(Error, L"A Certificate path should be entered!");
        return false;
    }

    if (const char* roleLine = lineOf(kRoles, role))
        content += QByteArray(roleLine) + '\n';
    if (const char* usageLine = lineOf(kUsages, usage))
        content += QByteArray(usageLine) + '\n';
    if (const char* lifecyclePrefix = lineOf(kLifecycles, lifecycle)) {
        // The implementation-defined state is the two low decimal digits of
        // the life-cycle value; anything else would change its state.
        if (implementationState < 0 || implementationState > 99) {
            display->logMessage(Error, L"The IMPLEMENTATION_DEFINED state %d is out of range (0 to 99)!",
                                implementationState);
            return false;
        }
        content += QByteArray(lifecyclePrefix)
            + QByteArray::number(implementationState).rightJustified(2, '0') + '\n';
    }
    oemConstraint.remove(QLatin1Char(' '));
    socId.remove(QLatin1Char(' '));
    content += line("oem_constraint: ", scalar(oemConstraint)) + line("soc_class: ", scalar(socClass))
        + line("soc_id: ", scalar(socId));
    if (const char* prefix = maskPrefix(permissionsMask.size()))
        content += QByteArray(prefix) + permissionsMask.toUtf8() + '\n';

    if (AtomicFileWriter::write(path, content) != AtomicFileWriter::Result::Written) {
        display->logMessage(Error, L"yml file \" %s \" is missing!", path.toUtf8().constData());
        return false;
    }
    if (written)
        *written = content;
    return true;
}

QByteArray PrepGenCertifDA::namingCertificate(const QByteArray& configuration, const QString& name)
{
    // The name line is the first; no value holds a line break.
    return line("name: ", quoted(name)) + configuration.mid(configuration.indexOf('\n') + 1);
}

bool PrepGenCertifDA::run(QProcess& process, const QStringList& arguments, QByteArray& output)
{
    qDebug().noquote() << "PSA ADAC tool:" << toolPath() << arguments.join(QLatin1Char(' '));
    const bool ended = ChildProcess::run(process, toolPath(), arguments, output);
    qDebug().noquote() << "PSA ADAC tool output:" << QString::fromUtf8(output);
    return ended;
}

bool PrepGenCertifDA::generatecertifDA(QString& certificatePath, QString& mcuName, QString& role,
                                       QString& chainInput)
{
    if (certificatePath.isEmpty())
        certificatePath = mcuName;
    const QString& base = certificatePath;
    const ToolFiles files{base + QStringLiteral(".cert"), base + kB64, base, configurationPath(), QStringList()};
    QByteArray chained;
    if (!runTool(files, role, chainInput, chained))
        return false;
    if (isChained(role)) {
        const QString chainFile = base + QStringLiteral("_chain.b64");
        if (AtomicFileWriter::write(chainFile, chained) != AtomicFileWriter::Result::Written) {
            reportChainFailure(chainFile);
            return false;
        }
    }
    reportMade(role);
    return true;
}

bool PrepGenCertifDA::runTool(const ToolFiles& files, const QString& role, const QString& chainInput,
                              QByteArray& chained)
{
    const QString tool = toolPath();
    if (!QFileInfo::exists(tool)) {
        reportRunFailure(files,
                         QStringLiteral("PSA ADAC tool \" %1 \" is missing! Please check your Quillon "
                                        "installation folder.")
                             .arg(tool),
                         NamesNone);
        return false;
    }
    if (!QFileInfo::exists(files.configuration)) {
        reportRunFailure(files, QStringLiteral("yml file \" %1 \" is missing!").arg(configurationPath()), NamesNone);
        return false;
    }

    // The files are named as the user knows them: the certificate's own
    // names, not the private ones the tool may be writing.
    const QString shownCert = files.shownBase + QStringLiteral(".cert");
    const QString shownB64 = files.shownBase + kB64;
    const auto shown = [&](QByteArray text) {
        text.replace(QFile::encodeName(files.certificate), QFile::encodeName(shownCert));
        text.replace(QFile::encodeName(files.encoded), QFile::encodeName(shownB64));
        text.replace(QFile::encodeName(files.configuration), QFile::encodeName(configurationPath()));
        return text;
    };
    // The tool's own word is not enough: a certificate counts only once its
    // files are there and hold something.
    QByteArray output;
    if (!run(signProcess, {QStringLiteral("sign"), files.configuration}, output)) {
        reportRunFailure(files, QStringLiteral("Fail certificate Generation"), NamesNone);
        return false;
    }
    output = shown(output);
    if (!output.contains("Writing certificate file")) {
        reportRunFailure(files, QStringLiteral("Fail sign! Invalid input parameter\n") + QString::fromUtf8(output),
                         NamesNone);
        return false;
    }
    if (!nonEmptyFile(files.certificate)) {
        reportRunFailure(files, shownCert + QStringLiteral(" is empty !"), NamesCertificate);
        return false;
    }

    if (!run(chainProcess, {QStringLiteral("chain"), QStringLiteral("-o"), files.encoded, files.certificate},
             output)) {
        reportRunFailure(files, QStringLiteral("Fail chain \n"), NamesNone);
        return false;
    }
    output = shown(output);
    if (output.contains("error")) {
        reportRunFailure(files, QStringLiteral("Fail chain\n") + QString::fromUtf8(output), NamesNone);
        return false;
    }
    if (!nonEmptyFile(files.encoded)) {
        reportRunFailure(files, shownB64 + QStringLiteral(" is empty !"), NamesEncoded);
        return false;
    }
    return !isChained(role) || chain(files, chainInput, chained);
}

void PrepGenCertifDA::reportMade(const QString& role)
{
    DisplayMng* display = DisplayMng::getInstance();
    if (isChained(role))
        display->logMessage(Detail, L" %s certificate was successfully chained", role.toUtf8().constData());
    else
        display->logMessage(Detail, L"Root certificate is successfully generated");
}

void PrepGenCertifDA::reportRunFailure(const ToolFiles& files, const QString& text, Named named)
{
    QString words = text;
    if (!files.kept.isEmpty()) {
        // The tool's own words end in a line break, and may leave in doubt
        // whether anything took a place: the last line says what became of
        // the earlier files.
        int end = words.size();
        while (end > 0 && words.at(end - 1).isSpace())
            --end;
        words.truncate(end);
        words += AtomicFileWriter::earlierFilesText(files.kept, named);
    }
    DisplayMng::getInstance()->logMessage(Error, L"%s", words.toUtf8().constData());
}

bool PrepGenCertifDA::chain(const ToolFiles& files, const QString& chainInput, QByteArray& chained)
{
    if (!nonEmptyFile(chainInput)) {
        reportRunFailure(files, QStringLiteral("Root certificate is empty !"), NamesNone);
        return false;
    }
    // A parent or certificate that is not Base64 would decode to bytes that
    // no verifier accepts; such a chain is refused rather than written.
    QByteArray parent;
    QByteArray own;
    for (const auto& [path, shownPath, bytes] :
         {std::tuple<QString, QString, QByteArray*>{chainInput, chainInput, &parent},
          std::tuple<QString, QString, QByteArray*>{files.encoded, files.shownBase + kB64, &own}}) {
        if (!readBase64(path, *bytes)) {
            reportRunFailure(files, shownPath + QStringLiteral(" is not a valid Base64 file !"),
                             bytes == &own ? NamesEncoded : NamesNone);
            return false;
        }
    }
    chained = (parent + own).toBase64();
    return true;
}
