// A new key pair for a File item of a ULK template, made by imgtool's
// "keygen", with a dated backup of the key it replaces.
#include "Ulkey.h"

#include "AtomicFileSet.h"
#include "ChildProcess.h"
#include "DisplayMng.h"
#include "ToolOutputFolder.h"
#include "WholeFileReader.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <sys/stat.h>

namespace {

DisplayMng* display()
{
    return DisplayMng::getInstance();
}

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The user's own key pair is often left read-only; it is replaced as the
// earlier rename of the old key away did, whatever its mode.
AtomicFileWriter::Options keyFileOptions(QFileDevice::Permissions permissions)
{
    AtomicFileWriter::Options options;
    options.permissions = permissions;
    options.replaceOwnReadOnly = true;
    return options;
}

} // namespace

QString Ulkey::publicKeyPath(const QString& keyPath)
{
    return keyPath.left(keyPath.size() - 4) + QStringLiteral("_pub") + QStringLiteral(".pem");
}

bool Ulkey::regenerateKeyPair(ChildProcess::Process& process, const QString& imgtool, const QString& keyPath,
                              const QString& keyType, QString* backupPath)
{
    if (backupPath)
        backupPath->clear();
    const QByteArray keyName = keyPath.toUtf8();
    // The old key stays where it is until the new pair takes its place; its
    // backup is a copy, written with the new pair as one set.
    QByteArray oldKey;
    QString backup;
    if (QFileInfo::exists(keyPath)) {
        // ASCII digits in every locale (QDateTime's own formats take the
        // digits of Qt's system locale), so that the backup's name does not
        // depend on the user's language.
        const QString stamp = QLocale::c()
                                  .toString(QDateTime::currentDateTime(), QStringLiteral("dd.MM.yyyy_hh:mm:ss"))
                                  .replace(QLatin1Char(':'), QLatin1Char('_'));
        qDebug() << "Time and Date " << stamp;
        backup = keyPath + QLatin1Char('_') + stamp + QStringLiteral(".bak");
        // A backup of the same second (a second click) is never replaced:
        // it may be the only copy of an earlier key.
        struct stat taken {};
        QString why;
        if (::lstat(QFile::encodeName(backup).constData(), &taken) == 0)
            why = backup + QStringLiteral(" exists");
        else if (WholeFileReader::readRegular(keyPath, oldKey) != WholeFileReader::RegularRead::Read)
            why = keyPath + QStringLiteral(" is no regular file that can be read");
        if (!why.isEmpty()) {
            display()->logMessage(Error, L"Fail Key Generation the key file %s cannot be backed up \n%s\n",
                                  keyName.constData(), why.toUtf8().constData());
            return false;
        }
    }
    // Until the set takes its places the old key is never moved: a failure
    // says it was left as it was. Only a set that fails after the new key
    // took its place has moved the old one, and put it back.
    const QString keptText =
        backup.isEmpty() ? QString() : QStringLiteral("The previous key file was left as it was.\n");
    const auto failSaying = [](const wchar_t* format, const QString& text, const QString& kept) {
        display()->logMessage(Error, format, (text + QLatin1Char('\n') + kept).toUtf8().constData());
        return false;
    };
    const auto fail = [&](const wchar_t* format, const QString& text) { return failSaying(format, text, keptText); };
    // imgtool failed before anything took a place: the last words say what
    // became of the files, the old key left as it was or, where there was
    // none, nothing written (the tool's own words are not the last line).
    const QString toolFailedText = backup.isEmpty() ? QStringLiteral("Nothing was written.\n") : keptText;
    const auto toolFailed = [&](const wchar_t* format, const QString& text) {
        return failSaying(format, text, toolFailedText);
    };

    // imgtool writes both keys in place, truncating them first, with the
    // umask of the process: it gets a private folder beside each instead,
    // and the umask 077.
    const QString publicKey = publicKeyPath(keyPath);
    ToolOutputFolder privateOut(keyPath, QStringLiteral("imgtool"), QStringLiteral("the private key"), true);
    ToolOutputFolder publicOut(publicKey, QStringLiteral("imgtool"), QStringLiteral("the public key"), true);
    for (ToolOutputFolder* out : {&privateOut, &publicOut}) {
        if (!out->create())
            return fail(L"Key Generation Failed \n%s",
                        (out == &privateOut ? keyPath : publicKey) + QStringLiteral(": ") + out->reason());
    }
    const QStringList arguments{QStringLiteral("keygen"), QStringLiteral("-k"), privateOut.temporaryPath(),
                                QStringLiteral("-t"),    keyType,              QStringLiteral("-e"),
                                publicOut.temporaryPath()};
    QByteArray output;
    process.setChildUmask(077);
    const bool finished =
        ChildProcess::run(process, imgtool, arguments, output) && process.exitStatus() == QProcess::NormalExit;
    process.setChildUmask(-1);
    // imgtool names the files it was given: the user knows the keys' own
    // names, not the hidden temporary ones.
    output.replace(QFile::encodeName(privateOut.temporaryPath()), QFile::encodeName(keyPath));
    output.replace(QFile::encodeName(publicOut.temporaryPath()), QFile::encodeName(publicKey));
    qDebug() << "responsePub : " << output;
    const QString said = QString::fromUtf8(output).trimmed();
    if (!finished)
        return toolFailed(L"Key Generation Failed \n%s", said);
    // A tool that failed, said anything or left a key out.
    QByteArray privateBytes;
    QByteArray publicBytes;
    if (!output.isEmpty() || process.exitCode() != 0 || !privateOut.readWritten(privateBytes)
        || !publicOut.readWritten(publicBytes))
        return toolFailed(L"Fail Key Generation Check Input Param\n%s", said);

    // The backup, the private key and the public key: all new, or all as
    // they were. The private key and its backup are owner-only from their
    // creation; the public key keeps the mode of the one it replaces.
    AtomicFileSet set;
    if (!backup.isEmpty())
        set.add(backup, {oldKey}, keyFileOptions(kOwnerOnly));
    set.add(keyPath, {privateBytes}, keyFileOptions(kOwnerOnly));
    set.add(publicKey, {publicBytes}, keyFileOptions(QFileDevice::Permissions()));
    int failed = -1;
    const AtomicFileWriter::Result result = set.write(&failed);
    if (result != AtomicFileWriter::Result::Written) {
        const QString& which = set.path(failed >= 0 ? failed : 0);
        const int keyIndex = backup.isEmpty() ? 0 : 1;
        const bool movedBack = !backup.isEmpty() && result == AtomicFileWriter::Result::ReplaceFailed && failed > keyIndex;
        return failSaying(L"Key Generation Failed \n%s", AtomicFileWriter::failureDetail(which),
                          movedBack ? QStringLiteral("The previous key file is back in its place.\n") : keptText);
    }
    if (backupPath)
        *backupPath = backup;
    display()->logMessage(Detail, L"SUCCESS Key Generation \n");
    return true;
}
