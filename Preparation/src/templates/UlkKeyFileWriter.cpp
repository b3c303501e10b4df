#include "UlkKeyFileWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AtomicFileSet.h"
#include "AtomicFileWriter.h"
#include "ChildProcess.h"
#include "DisplayMng.h"
#include "EC_Crypto.h"
#include "Encryption.h"
#include "SystemReason.h"
#include "TemplateXml.h"
#include "RunFiles.h"
#include "Ulkey.h"

namespace {

DisplayMng* display()
{
    return DisplayMng::getInstance();
}

constexpr int kDigestSize = 32;
// Bytes of imgtool's output that a DA template drops: the DER header of a
// P-256 key up to and including the point's 0x04 prefix.
constexpr int kDaDroppedBytes = 27;
// Zero bytes after the DA part.
constexpr int kDaTrailer = 28;
// The running count of the format is 16 bits wide.
constexpr std::size_t kCountLimit = 0x10000;

// The role of the password file among the run's files.
const char kPasswordFileRole[] = "password file";

bool isKind(const ObDataItem& item, const char* kind)
{
    return item.kind == QLatin1String(kind);
}

QString textOf(const TemplateText& value, const TemplateText& fallback)
{
    return value ? *value : fallback.value_or(QString());
}

QString resolved(QString path, const QString& folder)
{
    Ulkey::extractPath(&path, &folder);
    return path;
}

QByteArray sha256(const QByteArray& data)
{
    QByteArray digest(kDigestSize, '\0');
    HashFunction(reinterpret_cast<const unsigned char*>(data.constData()), static_cast<unsigned int>(data.size()),
                 reinterpret_cast<unsigned char*>(digest.data()));
    return digest;
}

void appendWord(QByteArray& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A line for the person at the console; paths only, never key material.
void printLine(const QString& text)
{
    std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

bool refuseValue(const QString& value, const QString& name)
{
    display()->logMessage(Error, L" \"%s\" value for \"%s\" is incorrect, values should be hexadecimal or decimal.",
                          value.toUtf8().constData(), name.toUtf8().constData());
    return false;
}

// The format counts the key data in 16 bits.
bool refuseLength()
{
    display()->logMessage(Error, L"Fail ULkey Generation the key data reaches 64 KiB, more than a key file holds \n");
    return false;
}

// A width that no key file can hold is refused before its bytes are
// allocated.
bool refuseWidth(int width, const QString& name)
{
    display()->logMessage(Error, L"Fail ULkey Generation Wrong Width %d for %s, a key file holds less than 64 KiB \n",
                          width, name.toUtf8().constData());
    return false;
}

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// A reason after the words of the message: ": Permission denied "; empty
// when there is none.
QString reasonText(const QString& reason)
{
    return reason.isEmpty() ? QString() : QStringLiteral(": ") + reason + QLatin1Char(' ');
}

// Why the write of `path` failed (the system's `error`, whose text is
// `reason`), in words of its own for each cause the user can act on, then
// the system's reason (": Permission denied "). The key file's earlier text
// "already Opened" stays for the one cause it describes: a file that
// another program holds busy.
QString failureCause(const QString& path, int error, const QString& reason)
{
    switch (error) {
    case EBUSY:
    case ETXTBSY:
        return QStringLiteral("The ") + path + QStringLiteral(" already Opened ") + reason;
    case EISDIR:
        return QStringLiteral("The ") + path + QStringLiteral(" is a folder, a file cannot take its place ") + reason;
    case EACCES:
    case EPERM:
        return QStringLiteral("The ") + path + QStringLiteral(" may not be written by this user ") + reason;
    case EROFS:
        return QStringLiteral("The ") + path + QStringLiteral(" is on a read-only file system ") + reason;
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("The folder of ") + path + QStringLiteral(" does not exist ") + reason;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EIO:
        return QStringLiteral("Error while writing the ") + path + QLatin1Char(' ') + reason;
    case EINTR:
        return QStringLiteral("The writing of ") + path + QStringLiteral(" was stopped ") + reason;
    default:
        break;
    }
    if (QFileInfo::exists(path) && !QFileInfo(path).isFile())
        return QStringLiteral("The ") + path + QStringLiteral(" is not a regular file, a file cannot take its place ")
               + reason;
    return QStringLiteral("The ") + path + QStringLiteral(" cannot be written ") + reason;
}

// Why the last failed write of `path` failed.
QString failureCause(const QString& path)
{
    return failureCause(path, AtomicFileWriter::lastFailureError(), reasonText(AtomicFileWriter::lastFailureReason()));
}

// Why `path` cannot be written before any write is tried, in the words a
// failed write would give it: a folder in its place, or a folder of it that
// does not exist (or is no folder).
QString unwritableCause(const QString& path)
{
    const QFileInfo folder(QFileInfo(path).absolutePath());
    const int error = QFileInfo(path).isDir() ? EISDIR : folder.exists() ? ENOTDIR : ENOENT;
    // Said as the failed write would say it: the reason, then that nothing
    // was written (no file stands at `path`).
    return failureCause(path, error, reasonText(systemReason(error) + AtomicFileWriter::earlierFilesText({path})));
}

// A password file that could not be written, named with the cause.
void reportPasswordCause(const QString& cause)
{
    display()->logMessage(Error, L"Failed to create Password file\n%s\n", cause.toUtf8().constData());
}

void reportPasswordFailure(const QString& path)
{
    reportPasswordCause(failureCause(path));
}

void reportKeyFileFailure(const QString& cause)
{
    display()->logMessage(Error, L"Fail ULkey Generation %s\n", cause.toUtf8().constData());
}

bool refuseSize(const QString& value, const QString& name)
{
    display()->logMessage(Error, L"Fail ULkey Generation Wrong Data Size %s for %s \n", value.toUtf8().constData(),
                          name.toUtf8().constData());
    return false;
}

} // namespace

struct UlkKeyFileWriter::Run {
    bool formRun = false;
    QByteArray body;
    QByteArray da;
    // Bytes produced for the items so far, body and DA part together.
    std::size_t count = 0;
    int editorRow = 0;
    int checkRow = 0;
    int comboRow = 0;
    std::vector<Slot> flashSlots;
    std::vector<Slot> executionSlots;
    std::vector<Slot> downloadSlots;
    std::vector<Slot> ulkSlots;
    int fileRow = 0;
    QString outputPath;
    // The file holds private-key material or a password and is kept from
    // other users.
    bool privateMaterial = false;
    // The password file of the last Text item, written with the key file
    // as one set.
    bool hasPassword = false;
    QByteArray passwordBytes;
    QString passwordPath;

    // The part that Data items and permission values go to.
    QByteArray& valuePart(const Ulkey& key) { return key.daPresent ? da : body; }
    void add(QByteArray& part, const QByteArray& bytes)
    {
        part += bytes;
        count += static_cast<std::size_t>(bytes.size());
    }
};

UlkKeyFileWriter::UlkKeyFileWriter(QProcess& process, const QString& passwordFolder)
    : process_(process), passwordFolder_(passwordFolder)
{
}

bool UlkKeyFileWriter::encodeNumber(const QString& value, const QString& name, int width, QByteArray& out)
{
    out = QByteArray(width > 0 ? width : 0, '\0');
    if (value.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        QString digits = value.mid(2);
        if (digits.isEmpty())
            return refuseValue(value, name);
        if (digits.size() % 2 != 0)
            digits.prepend(QLatin1Char('0'));
        const int pairs = digits.size() / 2;
        for (int i = 0; i < pairs; ++i) {
            bool ok = false;
            const uint byte = digits.mid(digits.size() - 2 * (i + 1), 2).toUInt(&ok, 16);
            if (!ok)
                return refuseValue(value, name);
            if (i >= width)
                return refuseSize(value, name);
            out[i] = static_cast<char>(byte);
        }
        return true;
    }
    // An empty value is 0, as the value check takes it.
    std::uint64_t number = 0;
    if (!value.isEmpty()) {
        const std::optional<std::uint64_t> parsed =
            TemplateXml::isDecimal(value) ? TemplateXml::decimalValue(value) : std::nullopt;
        if (!parsed)
            return refuseValue(value, name);
        number = *parsed;
    }
    if (width < 8 && (number >> (8 * width)) != 0)
        return refuseSize(value, name);
    for (int i = 0; i < width && i < 8; ++i)
        out[i] = static_cast<char>((number >> (8 * i)) & 0xFF);
    return true;
}

bool UlkKeyFileWriter::parseToolArray(const QByteArray& output, QByteArray& bytes)
{
    // A comment line, a declaration line, then rows of "0x..," bytes
    // indented by four blanks, then the closing lines.
    bytes.clear();
    const QList<QByteArray> lines = output.split('\n');
    int line = 2;
    for (; line < lines.size(); ++line) {
        QByteArray row = lines[line];
        if (row.endsWith('\r'))
            row.chop(1);
        if (!row.startsWith("    "))
            break;
        const QList<QByteArray> tokens = row.simplified().split(' ');
        for (const QByteArray& token : tokens) {
            if (token.size() < 4 || token.size() > 5 || !token.startsWith("0x") || !token.endsWith(','))
                return false;
            bool ok = false;
            const uint byte = token.mid(2, token.size() - 3).toUInt(&ok, 16);
            if (!ok)
                return false;
            bytes.append(static_cast<char>(byte));
        }
    }
    // The rows must be closed, and a length line, when printed, must agree.
    if (bytes.isEmpty() || line >= lines.size() || !lines[line].trimmed().startsWith("};"))
        return false;
    for (++line; line < lines.size(); ++line) {
        const QByteArray text = lines[line].trimmed();
        const int equals = text.indexOf('=');
        if (!text.contains("_len") || equals < 0)
            continue;
        bool ok = false;
        const int length = text.mid(equals + 1).replace(';', "").trimmed().toInt(&ok);
        if (!ok || length != bytes.size())
            return false;
    }
    return true;
}

QByteArray UlkKeyFileWriter::passwordFileBytes(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray content;
    appendWord(content, 0x80000000u);
    // The length is one 32-bit word; its low byte alone for texts below 256
    // bytes, so longer texts keep their whole length.
    appendWord(content, static_cast<std::uint32_t>(utf8.size()));
    content += utf8;
    return content;
}

bool UlkKeyFileWriter::writePasswordFile(Ulkey& key, const QString& folder, const QString& text, int width,
                                         int minWidth)
{
    QString checked = text;
    if (!key.totalValueCheckText(checked, width, minWidth))
        return false;
    const QString path = folder + QStringLiteral("/password.bin");
    const AtomicFileWriter::Result result =
        AtomicFileWriter::write(path, passwordFileBytes(text), AtomicFileWriter::Check(), kOwnerOnly);
    if (result != AtomicFileWriter::Result::Written) {
        reportPasswordFailure(path);
        return false;
    }
    display()->logMessage(Detail,
                          L"Password file Generated successfully in %s \nPassword file will be used for Debug "
                          L"authentication",
                          folder.toUtf8().constData());
    return true;
}

bool UlkKeyFileWriter::setUpRun(Ulkey& key, UlkFormValues* form)
{
    if (key.mode == 0) {
        if (!key.ulkLoaded || !form) {
            display()->logMessage(Error, L"Upload a valid input XML File");
            return false;
        }
        key.ulkTemplateFolder = TemplateXml::folderOf(key.ulkTemplatePath.value_or(QString()));
        return true;
    }
    const bool address = key.obDestAddress != Ulkey::kAbsent;
    const bool encryption = key.doEncryption != static_cast<std::int32_t>(Ulkey::kAbsent);
    if (address != encryption) {
        display()->logMessage(Error, L"Either ObDestAddress or DoEncryption is present,it is a Wrong Configuration ");
        return false;
    }
    key.keyFileFormat = address ? 0 : 1;
    key.ulkTemplatePathCli.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // A bare template name lies in the working folder.
    key.ulkTemplateFolder = TemplateXml::folderOf(key.ulkTemplatePathCli);
    return true;
}

QString UlkKeyFileWriter::keyFilePath(const Ulkey& key, const ObDataItem& item, UlkFormValues* form, int& fileRow,
                                      QString* written)
{
    // The form run reads the path that the row shows (chosen or typed), as
    // "Regenerate" does.
    const bool formRun = key.mode == 0;
    QString text = formRun && !item.hidden ? form->fileText(fileRow++) : textOf(item.fileValue, item.fileDefault);
    if (!formRun)
        text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (written)
        *written = text;
    return resolved(text, key.ulkTemplateFolder);
}

QString UlkKeyFileWriter::outputFilePath(const Ulkey& key, const ObDataItem& item, UlkFormValues* form)
{
    QString value;
    if (key.mode == 0) {
        value = form->outputPath();
    } else {
        value = textOf(item.outputValue, item.outputDefault);
        if (key.keyFileFormat == 1)
            value = value.left(value.size() - 3) + QStringLiteral("bin");
    }
    value.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return resolved(value, key.ulkTemplateFolder);
}

RunFiles UlkKeyFileWriter::runFiles(const Ulkey& key, UlkFormValues* form, const QString& passwordFolder)
{
    RunFiles files;
    files.read(key.mode == 0 ? key.ulkTemplatePath.value_or(QString()) : key.ulkTemplatePathCli,
               QStringLiteral("template"));
    QString output;
    bool password = false;
    int fileRow = 0;
    for (const ObDataItem& item : key.items) {
        if (isKind(item, "File") && item.fileDefault)
            files.read(keyFilePath(key, item, form, fileRow),
                       QStringLiteral("key file of ") + item.fileName.value_or(QString()));
        else if (isKind(item, "Output"))
            output = outputFilePath(key, item, form);
        else if (isKind(item, "Text"))
            password = true;
    }
    // Without an Output item the form run writes to the output field as it
    // stands.
    if (output.isEmpty() && key.mode == 0)
        output = form->outputPath();
    files.written(output, QStringLiteral("output file"));
    if (password)
        files.written(passwordFolder + QStringLiteral("/password.bin"), QLatin1String(kPasswordFileRole));
    return files;
}

bool UlkKeyFileWriter::refusesOutputs(Ulkey& key, UlkFormValues* form)
{
    // A form run that cannot start is told by write(), which checks every
    // run again.
    if (key.mode != 0 || !key.ulkLoaded || !form || !setUpRun(key, form))
        return false;
    return refuseOutputs(key, form);
}

bool UlkKeyFileWriter::refuseOutputs(const Ulkey& key, UlkFormValues* form) const
{
    // An output that names the template or a key file would replace what
    // the run reads; two outputs under one name would lose one of them.
    // The one check of every run's outputs (RunFiles), which the pages
    // share, in this writer's words, which both programs show: a file that
    // no write could put in its place is told now, as its failed write
    // would tell it, before imgtool runs.
    RunFiles::Refusal refusal;
    if (!runFiles(key, form, passwordFolder_).firstRefusal(QStringList(), refusal)) {
        // The run ends by saving its values back into the template, with
        // the key file as one set: a template its user may not write is
        // refused now, before imgtool runs and before anything is written.
        return !Ulkey::ulKeyConfPossible(key);
    }
    if (refusal.kind == RunFiles::Refusal::Kind::Clash) {
        display()->logMessage(Error, L"%s; nothing was written \n", refusal.text.toUtf8().constData());
        return true;
    }
    const QString cause = unwritableCause(refusal.path);
    if (refusal.role == QLatin1String(kPasswordFileRole))
        reportPasswordCause(cause);
    else
        reportKeyFileFailure(cause);
    return true;
}

RunFiles UlkKeyFileWriter::headlessRunFiles(Ulkey& key, const QString& passwordFolder)
{
    return setUpRun(key, nullptr) ? runFiles(key, nullptr, passwordFolder) : RunFiles();
}

bool UlkKeyFileWriter::write(Ulkey& key, UlkFormValues* form)
{
    Run run;
    run.formRun = key.mode == 0;
    if (!setUpRun(key, form))
        return false;
    if (run.formRun)
        run.outputPath = form->outputPath();
    if (refuseOutputs(key, form))
        return false;

    if (key.globalAlign == 0)
        key.globalAlign = 1;
    if (!writeItems(key, form, run))
        return false;
    if (run.formRun && !checkSlots(key, run))
        return false;

    QByteArray payload;
    if (key.daPresent) {
        payload = sha256(run.body) + run.da + QByteArray(kDaTrailer, '\0');
    } else {
        while (run.count % key.globalAlign != 0)
            run.add(run.body, QByteArray(1, '\0'));
        payload = run.body;
    }
    if (run.count >= kCountLimit)
        return refuseLength();
    if (key.hashPresent)
        payload.prepend(sha256(payload));

    QByteArray file;
    if (key.keyFileFormat == 0) {
        appendWord(file, key.obDestAddress);
        appendWord(file, static_cast<std::uint32_t>(payload.size()));
        appendWord(file, static_cast<std::uint32_t>(key.doEncryption));
    }
    file += payload;
    if (run.hasPassword)
        run.passwordPath = passwordFolder_ + QStringLiteral("/password.bin");
    if (run.formRun)
        form->showPayloadSize(payload.size());

    if (!writeFiles(key, file, run))
        return false;
    if (run.hasPassword)
        display()->logMessage(Detail,
                              L"Password file Generated successfully in %s \nPassword file will be used for Debug "
                              L"authentication",
                              passwordFolder_.toUtf8().constData());
    display()->logMessage(Detail, L"SUCCESS ULKey File Generation \n");
    if (run.formRun) {
        std::vector<Slot> flash, execution, download, ulk;
        key.fillDependencyVectorSlot(0, flash, execution, download);
        key.fillDependencyVectorUlkSlot(0, ulk);
        form->showSlots(flash, ulk);
    }
    return true;
}

bool UlkKeyFileWriter::writeItems(Ulkey& key, UlkFormValues* form, Run& run)
{
    for (std::size_t i = 0; i < key.items.size(); ++i) {
        ObDataItem& item = key.items[i];
        bool ok = true;
        if (isKind(item, "Text"))
            ok = textItem(key, item, form, run);
        else if (isKind(item, "Data"))
            ok = dataItem(key, i, form, run);
        else if (isKind(item, "Permission"))
            ok = permissionItem(key, item, form, run);
        else if (isKind(item, "Bool"))
            ok = boolItem(key, item, form, run);
        else if (isKind(item, "List"))
            ok = listItem(key, item, form, run);
        else if (isKind(item, "File"))
            ok = fileItem(key, item, form, run);
        else if (isKind(item, "Output"))
            ok = outputItem(key, item, form, run);
        if (!ok)
            return false;
        if (run.count >= kCountLimit)
            return refuseLength();
    }
    return true;
}

bool UlkKeyFileWriter::textItem(Ulkey& key, ObDataItem& item, UlkFormValues* form, Run& run)
{
    // A password: written into the key file and the password file, never
    // stored back, logged or shown.
    QString value = run.formRun ? form->editorText(run.editorRow++) : textOf(item.textValue, item.textDefault);
    if (!key.totalValueCheckText(value, item.textWidth, item.textMinWidth, item.textName.value_or(QString())))
        return false;
    run.add(run.body, value.toUtf8());
    // The password file goes with the key file, as one set: a key file
    // that cannot be written leaves the old password file too.
    run.hasPassword = true;
    run.passwordBytes = passwordFileBytes(value);
    run.privateMaterial = true;
    return true;
}

bool UlkKeyFileWriter::dataItem(Ulkey& key, std::size_t index, UlkFormValues* form, Run& run)
{
    ObDataItem& item = key.items[index];
    const bool fromForm = run.formRun && !item.hidden && !item.dataReserved;
    QString value = fromForm ? form->editorText(run.editorRow++) : textOf(item.dataValue, item.dataDefault);
    QString name = item.dataName.value_or(QString());
    unsigned int width = static_cast<unsigned int>(item.dataWidth);
    if (!key.totalValueCheck(value, name, width))
        return false;
    QByteArray bytes;
    if (!encodeNumber(value, name, item.dataWidth, bytes))
        return false;
    run.add(run.valuePart(key), bytes);
    if (run.formRun) {
        item.dataValue = value;
        // The slots are checked with the values written.
        item.slotUsesValue = item.ulkSlotUsesValue = true;
        if (key.flashExist(key.flashKeys))
            key.fillingSlotVector(static_cast<unsigned int>(index), run.flashSlots, run.executionSlots,
                                  run.downloadSlots);
        if (key.ulkExist(key.ulkKeys))
            key.fillingUlkSlotVector(static_cast<unsigned int>(index), run.ulkSlots);
    }
    return true;
}

bool UlkKeyFileWriter::permissionItem(Ulkey& key, ObDataItem& item, UlkFormValues* form, Run& run)
{
    QString value;
    if (run.formRun && !item.hidden && !form->permissionKeepsTemplate()) {
        QString regression, secure, nonSecure;
        form->permissionDigits(regression, secure, nonSecure);
        value = QStringLiteral("0x0000") + regression + QLatin1Char('0') + secure + nonSecure;
    } else {
        // The saved Value, as the form shows it, else the Default.
        value = item.permValue && !item.permValue->isEmpty() ? *item.permValue : item.permDefault.value_or(QString());
    }
    const QString name = item.permName.value_or(QString());
    QByteArray bytes;
    if (!fitsKeyFile(std::max(item.permWidth, 4), name, run) || !encodeNumber(value, name, 4, bytes))
        return false;
    // Without a DA part the mask belongs to the body, where it is written.
    QByteArray& part = run.valuePart(key);
    run.add(part, bytes);
    if (item.permWidth > 4)
        run.add(part, QByteArray(item.permWidth - 4, '\0'));
    item.permValue = value;
    return true;
}

bool UlkKeyFileWriter::boolItem(Ulkey&, ObDataItem& item, UlkFormValues* form, Run& run)
{
    QString value;
    const bool fromForm = run.formRun && !item.hidden;
    if (fromForm)
        value = form->checkBoxChecked(run.checkRow++) ? item.boolTrue.value_or(QString())
                                                      : item.boolFalse.value_or(QString());
    else
        value = textOf(item.boolValue, item.boolDefault);
    QByteArray bytes;
    if (!fitsKeyFile(item.boolWidth, item.boolName.value_or(QString()), run)
        || !encodeNumber(value, item.boolName.value_or(QString()), item.boolWidth, bytes))
        return false;
    run.add(run.body, bytes);
    if (run.formRun)
        item.boolValue = value;
    return true;
}

bool UlkKeyFileWriter::listItem(Ulkey&, ObDataItem& item, UlkFormValues* form, Run& run)
{
    QString value;
    if (run.formRun && !item.hidden) {
        value = form->comboText(run.comboRow++);
        const int bar = value.indexOf(QLatin1Char('|'));
        if (bar >= 0)
            value.truncate(bar);
    } else {
        value = textOf(item.listValue, item.listDefault);
    }
    value.remove(QLatin1Char(' '));
    const QString name = item.listName.value_or(QString());
    if (!fitsKeyFile(item.listWidth, name, run))
        return false;
    if (!value.isEmpty() && TemplateXml::isDecimal(value)) {
        bool ok = false;
        const uint number = value.toUInt(&ok, 10);
        if (!ok)
            return refuseSize(value, name);
        value = QStringLiteral("0x") + QString::number(number, 16).toUpper();
    }
    QByteArray bytes;
    if (!encodeNumber(value, name, item.listWidth, bytes))
        return false;
    run.add(run.body, bytes);
    if (!item.hidden)
        item.listValue = value;
    return true;
}

bool UlkKeyFileWriter::fileItem(Ulkey& key, ObDataItem& item, UlkFormValues* form, Run& run)
{
    const QByteArray name = item.fileName.value_or(QString()).toUtf8();
    if (!item.fileDefault) {
        display()->logMessage(Error, L"Empty Input Path %s \n", name.constData());
        return false;
    }
    // The path is stored back like any other value.
    QString written;
    const QString path = keyFilePath(key, item, form, run.fileRow, &written);
    if (run.formRun && !item.hidden && written.isEmpty()) {
        display()->logMessage(Error, L"Empty Input Path %s \n", name.constData());
        return false;
    }

    QFile file;
    if (!QFileInfo::exists(path)) {
        printLine(QStringLiteral("file does not exist: ") + path);
        display()->logMessage(Error, L"Wrong Path %s for %s \n", written.toUtf8().constData(), name.constData());
        return false;
    }
    // A FIFO or a device would make the writer wait for input (or read
    // without end): only a regular file is opened, and what was opened is
    // checked again, in case the name was replaced in between.
    if (!QFileInfo(path).isFile()) {
        printLine(QStringLiteral("Not a regular file: ") + path);
        display()->logMessage(Error, L"Cannot Open Input File %s for %s, it is not a regular file \n",
                              written.toUtf8().constData(), name.constData());
        return false;
    }
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat status {};
    if (descriptor >= 0 && (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))) {
        ::close(descriptor);
        printLine(QStringLiteral("Not a regular file: ") + path);
        display()->logMessage(Error, L"Cannot Open Input File %s for %s, it is not a regular file \n",
                              written.toUtf8().constData(), name.constData());
        return false;
    }
    if (descriptor < 0 || !file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (descriptor >= 0)
            ::close(descriptor);
        printLine(QStringLiteral("Unable to open the file: ") + path);
        display()->logMessage(Error, L"Cannot Open Input File \n");
        return false;
    }
    const qint64 size = file.size();
    if (size == 0) {
        printLine(QStringLiteral("File is empty: ") + path);
        display()->logMessage(Error, L"Empty Input %s Key File \n", path.toUtf8().constData());
        return false;
    }
    // No key file can hold 64 KiB of key data: refused before the read.
    if (static_cast<std::size_t>(size) >= kCountLimit)
        return refuseLength();
    const QByteArray content = file.readAll();
    if (content.size() != size) {
        printLine(QStringLiteral("Error while reading Input File"));
        display()->logMessage(Error, L"Cannot Read Input File \n");
        return false;
    }

    if (item.fileAlign == 0)
        item.fileAlign = 1;
    while (run.count % item.fileAlign != 0)
        run.add(run.body, QByteArray(1, '\0'));
    if (!keyMaterial(key, item, path, content, run))
        return false;

    item.fileDefault = written;
    if (!item.hidden || item.fileValue)
        item.fileValue = written;
    return true;
}

bool UlkKeyFileWriter::keyMaterial(Ulkey& key, ObDataItem& item, const QString& path, const QByteArray& content,
                                   Run& run)
{
    if (QFileInfo(path).suffix().compare(QLatin1String("pem"), Qt::CaseInsensitive) != 0) {
        run.add(run.body, content);
        return true;
    }
    const QByteArray firstLine = content.left(content.indexOf('\n'));
    if (firstLine.contains("PUBLIC")) {
        EC_Crypto crypto;
        OpenSslBytes der;
        unsigned long length = 0;
        const QByteArray nativePath = QFile::encodeName(path);
        if (crypto.GetPubKeyBinDer(nativePath.constData(), der, &length) != 1 || !der || length == 0) {
            display()->logMessage(Error, L"Fail Public Key Generation \n");
            return false;
        }
        const QByteArray bytes(reinterpret_cast<const char*>(der.get()), static_cast<int>(length));
        run.add(run.body, item.fileHash ? sha256(bytes) : bytes);
        return true;
    }
    if (!firstLine.contains("PRIVATE")) {
        display()->logMessage(Error, L"Wrong Input Key File  \n");
        return false;
    }
    const QString type = item.fileType.value_or(QString());
    QStringList arguments;
    const bool publicPart = type.compare(QLatin1String("Public"), Qt::CaseInsensitive) == 0;
    if (publicPart)
        arguments << QStringLiteral("getpub") << QStringLiteral("-k") << path;
    else if (type.compare(QLatin1String("Private_Raw"), Qt::CaseInsensitive) == 0)
        arguments << QStringLiteral("getpriv") << QStringLiteral("--minimal") << QStringLiteral("--raw")
                  << QStringLiteral("-k") << path;
    else
        arguments << QStringLiteral("getpriv") << QStringLiteral("--minimal") << QStringLiteral("-k") << path;
    const wchar_t* failure = publicPart ? L"Fail Public Key Generation \n" : L"Fail Private Key Generation \n";

    QByteArray bytes;
    const bool ran = runTool(key, arguments, bytes);
    if (!ran || (key.daPresent && bytes.size() <= kDaDroppedBytes)) {
        display()->logMessage(Error, failure);
        return false;
    }
    run.privateMaterial = run.privateMaterial || !publicPart;
    if (key.daPresent)
        run.add(run.body, bytes.mid(kDaDroppedBytes));
    else
        run.add(run.body, item.fileHash ? sha256(bytes) : bytes);
    return true;
}

bool UlkKeyFileWriter::runTool(Ulkey& key, const QStringList& arguments, QByteArray& bytes)
{
    // The output may hold a private key: it is parsed, never logged.
    QByteArray output;
    if (!ChildProcess::run(process_, key.imgtoolPath, arguments, output))
        return false;
    if (process_.exitStatus() != QProcess::NormalExit || process_.exitCode() != 0)
        return false;
    return parseToolArray(output, bytes);
}

bool UlkKeyFileWriter::outputItem(Ulkey& key, ObDataItem& item, UlkFormValues* form, Run& run)
{
    if (run.formRun)
        item.outputValue = form->outputPath();
    run.outputPath = outputFilePath(key, item, form);
    return true;
}

bool UlkKeyFileWriter::checkSlots(Ulkey& key, Run& run)
{
    for (std::vector<Slot>* list : {&run.flashSlots, &run.ulkSlots}) {
        if (list->empty())
            continue;
        for (const Slot& slot : *list) {
            if (slot.size && *slot.size == QLatin1String("0x0")) {
                display()->logMessage(Error, L" Wrong \"%s\" size value, size cannot be equal to 0.",
                                      slot.name.toUtf8().constData());
                return false;
            }
        }
        if (list == &run.flashSlots) {
            std::vector<Interval> intervals;
            key.sortVector(*list);
            key.fillVectorInterval(*list, intervals);
            if (!key.checkSectorAndFlashBelong(intervals, *list))
                return false;
        } else if (!key.checkOverlapUlkSlot(*list)) {
            return false;
        }
    }
    return true;
}

bool UlkKeyFileWriter::fitsKeyFile(int width, const QString& name, const Run& run)
{
    if (width < 0 || static_cast<std::size_t>(width) >= kCountLimit)
        return refuseWidth(width, name);
    if (run.count + static_cast<std::size_t>(width) >= kCountLimit)
        return refuseLength();
    return true;
}

bool UlkKeyFileWriter::writeFiles(Ulkey& key, const QByteArray& file, Run& run)
{
    if (run.outputPath.isEmpty()) {
        display()->logMessage(Error, L"Fail ULkey Generation no output key file is named \n");
        return false;
    }
    // The values that went into the key file, saved back into the
    // template; a template that cannot take them fails the run before
    // anything is written, one that can no longer be read gets none.
    QString templatePath;
    QByteArray templateBytes;
    const TemplateXml::SaveBackEdit edit = key.editULKeyConf(&key, templatePath, templateBytes);
    if (edit == TemplateXml::SaveBackEdit::Refused)
        return false;
    // The key file, its password file and the template are one set: all
    // new or all as they were, so that no success is told over a template
    // that kept its earlier values.
    AtomicFileSet set;
    set.add(run.outputPath, file, run.privateMaterial ? kOwnerOnly : QFileDevice::Permissions());
    const int passwordIndex = run.hasPassword ? set.size() : -1;
    if (run.hasPassword)
        set.add(run.passwordPath, run.passwordBytes, kOwnerOnly);
    const int templateIndex = edit == TemplateXml::SaveBackEdit::Edited ? set.size() : -1;
    if (templateIndex >= 0)
        set.add(templatePath, templateBytes);
    int failed = -1;
    const AtomicFileWriter::Result result = set.write(&failed);
    if (result == AtomicFileWriter::Result::Written)
        return true;
    // Giving up the wait for another run's folder is the user's choice:
    // told as such, not as a failure.
    const QString givenUp = AtomicFileWriter::givenUpText(QStringLiteral("ULkey"), set.path(failed));
    if (!givenUp.isEmpty())
        display()->logMessage(Detail, L"%s", givenUp.toUtf8().constData());
    else if (failed == passwordIndex)
        reportPasswordFailure(run.passwordPath);
    else if (failed == templateIndex)
        Ulkey::reportULKeyConfFailure(templatePath, result);
    else
        reportKeyFileFailure(failureCause(run.outputPath));
    return false;
}
