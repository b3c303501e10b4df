// The settings of the main window: the "Settings" dialog and the file
// "Settings.ini" beside the program, which keeps the window, the options and
// the package pages' fields between runs. Secrets typed into the pages (the
// YQT page's RMA values, the signing page's pass phrase) are never written:
// an older file that still holds them is read, and the next save drops them.
#include "MainWindow.h"

#include <memory>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>

#include <sys/stat.h>

#include "AtomicFileWriter.h"
#include "CentralWidget.h"
#include "DisplayMng.h"
#include "SettingsDialog.h"
#include "SettingsFileText.h"
#include "pages/hsm/HsmPage.h"
#include "pages/kpv/KpvPage.h"
#include "pages/kpvx/KpvxPage.h"
#include "pages/sign/SignPage.h"
#include "pages/yqt/YqtPage.h"
#include "pages/zvl/ZvlPage.h"

extern DisplayMng* cManager;

namespace {

// A saved list of texts; a one-entry list comes back from the file as a
// plain text, which is a list of that one entry.
QStringList textList(SettingsFileText::Reader& settings, const QString& key)
{
    return settings.value(key).toStringList();
}

// A saved list of numbers as unsigned 32-bit values. Earlier versions wrote
// addresses of 0x80000000 and above as negative numbers; those are taken as
// the same 32 bits. Entries that are no number read as 0.
QList<QVariant> numberList(SettingsFileText::Reader& settings, const QString& key)
{
    QList<QVariant> numbers;
    for (const QString& text : textList(settings, key)) {
        bool isNumber = false;
        const qlonglong value = text.trimmed().toLongLong(&isNumber, 10);
        const bool fits = isNumber && value >= -0x80000000LL && value <= 0xFFFFFFFFLL;
        numbers.append(fits ? static_cast<quint32>(value) : 0u);
    }
    return numbers;
}

// Numbers are written in decimal, as a list of texts, so that a one-entry
// list is a plain number in the file rather than Qt's binary notation.
void setNumberList(SettingsFileText::Draft& settings, const QString& key, const QVector<quint32>& numbers)
{
    QStringList texts;
    for (quint32 number : numbers)
        texts.append(QString::number(number));
    settings.setValue(key, texts);
}

// The start addresses of the raw binaries of a firmware list, in order.
QVector<quint32> rawBinaryAddresses(const std::vector<std::unique_ptr<FileData>>& records)
{
    QVector<quint32> addresses;
    for (const std::unique_ptr<FileData>& record : records) {
        if (record->type == FileTypeRaw)
            addresses.append(record->segments.empty() ? 0u : record->segments.front().address);
    }
    return addresses;
}

// The fields that the KPV and KPVx pages share under the same keys.
struct PackageFields {
    QLineEdit* key;
    QLineEdit* nonce;
    QLineEdit* optionBytes;
    QSpinBox* version;
    QLineEdit* ram;
    QLineEdit* token;
    QLineEdit* output;
};

} // namespace

QString MainWindow::settingsFilePath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Settings.ini");
}

void MainWindow::setPaddingChoice(bool ffPadding)
{
    paddingChoice = ffPadding;
    pageContainer->fileManager.fillByte = ffPadding ? 0xFF : 0x00;
}

void MainWindow::Settings()
{
    SettingsDialog dialog(this);
    dialog.ffButton->setChecked(paddingChoice);
    dialog.zeroButton->setChecked(!paddingChoice);
    dialog.logCheck->setChecked(logOption);
    dialog.settingsCheck->setChecked(settingsFileOption);
    dialog.logPathEdit->setText(logFilePath);
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (dialog.ffButton->isChecked() != paddingChoice) {
        // Files loaded with the other byte would mix both in one package.
        Clear();
        setPaddingChoice(dialog.ffButton->isChecked());
    }
    logOption = dialog.logCheck->isChecked();
    settingsFileOption = dialog.settingsCheck->isChecked();
    logFilePath = dialog.logPathEdit->text();
}

bool MainWindow::settingsFileIrregular()
{
    const QString path = settingsFilePath();
    // Only a file that is there and is no regular file is left alone; one
    // that cannot be looked at (a folder the user may not enter) is tried,
    // and the read or the write then says why it failed.
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || S_ISREG(info.st_mode))
        return false;
    if (!settingsFileIrregularTold)
        cManager->logMessage(Warning, L"The settings file %ls is not a regular file: it is neither read nor written",
                             QDir::toNativeSeparators(path).toStdWString().c_str());
    settingsFileIrregularTold = true;
    return true;
}

void MainWindow::SaveSettings()
{
    if (!settingsFileOption || settingsFileIrregular())
        return;
    // The text is made in memory and the settings file replaced whole from
    // beside itself, so a failed write leaves the previous file as it was
    // and the write needs no other folder than the file's own.
    const QString target = settingsFilePath();
    SettingsFileText::Draft draft;
    writeSettings(draft);
    QByteArray bytes;
    QString unwritten;
    QString detail;
    if (!draft.compose(bytes, unwritten)) {
        detail = target + QStringLiteral(": the value of ") + unwritten + QStringLiteral(" cannot be written");
    } else {
        const auto readsBack = [](const QString& written) {
            return QSettings(written, QSettings::IniFormat).status() == QSettings::NoError;
        };
        const AtomicFileWriter::Result result = AtomicFileWriter::write(target, bytes, readsBack);
        if (result == AtomicFileWriter::Result::Written)
            return;
        detail = result == AtomicFileWriter::Result::CheckFailed
            ? target + QStringLiteral(": the written file does not read back")
            : AtomicFileWriter::failureDetail(target);
    }
    cManager->logMessage(Error, L"Unable to write the settings file %ls", detail.toStdWString().c_str());
}

void MainWindow::writeSettings(SettingsFileText::Draft& settings) const
{
    const CentralWidget& container = *pageContainer;
    settings.beginGroup(QStringLiteral("Window"));
    settings.setValue(QStringLiteral("Size"), size());
    settings.setValue(QStringLiteral("path"), container.lastFilePath);

    settings.beginGroup(QStringLiteral("Settings"));
    settings.setValue(QStringLiteral("Pad"), paddingChoice);
    settings.setValue(QStringLiteral("SetCheck"), settingsFileOption);
    settings.setValue(QStringLiteral("logCheck"), logOption);
    settings.setValue(QStringLiteral("logLine"), logFilePath);
    settings.endGroup();

    const auto writeFields = [&settings](const PackageFields& fields) {
        settings.setValue(QStringLiteral("Encryption key file"), fields.key->text());
        settings.setValue(QStringLiteral("Nonce file"), fields.nonce->text());
        settings.setValue(QStringLiteral("Option bytes file"), fields.optionBytes->text());
        settings.setValue(QStringLiteral("Image version"), fields.version->value());
        settings.setValue(QStringLiteral("Available RAM size"), fields.ram->text());
        settings.setValue(QStringLiteral("Continuation Token"), fields.token->text());
        settings.setValue(QStringLiteral("ouput KPV file"), fields.output->text());
    };

    const KpvPage& kpv = *container.kpvPage;
    settings.beginGroup(QStringLiteral("KPV"));
    settings.setValue(QStringLiteral("firmware files"), kpv.firmwarePaths);
    const QVector<quint32> kpvAddresses = rawBinaryAddresses(kpv.firmwareRecords);
    if (!kpvAddresses.isEmpty())
        setNumberList(settings, QStringLiteral("Addresses"), kpvAddresses);
    writeFields({kpv.keyEdit, kpv.nonceEdit, kpv.obEdit, kpv.versionSpin, kpv.ramEdit, kpv.tokenEdit, kpv.outputEdit});
    settings.setValue(QStringLiteral("zvl files"), kpv.zvlPaths);
    settings.endGroup();

    const KpvxPage& kpvx = *container.kpvxPage;
    settings.beginGroup(QStringLiteral("KPVx"));
    settings.setValue(QStringLiteral("internal firmware files"), kpvx.internalPaths);
    const QVector<quint32> internalAddresses = rawBinaryAddresses(kpvx.internalRecords);
    if (!internalAddresses.isEmpty())
        setNumberList(settings, QStringLiteral("Internal addresses"), internalAddresses);
    settings.setValue(QStringLiteral("external firmware files"), kpvx.externalPaths);
    // The k-th file of the external list owns the k-th description (every
    // firmware format is described).
    QVector<quint32> starts, modes, numbers, keyAddresses;
    for (const std::unique_ptr<FileData>& record : kpvx.externalRecords) {
        if (!KpvxPage::isDescribedExternalType(record->type) || starts.size() >= kpvx.extBinInfos.size())
            continue;
        const ExtBinInfo& info = kpvx.extBinInfos[starts.size()];
        starts.append(info.startAddress);
        modes.append(info.regionMode);
        numbers.append(info.regionNumber);
        keyAddresses.append(info.keyAddress);
    }
    if (!starts.isEmpty()) {
        setNumberList(settings, QStringLiteral("External addresses"), starts);
        setNumberList(settings, QStringLiteral("Mode"), modes);
        setNumberList(settings, QStringLiteral("Number"), numbers);
        setNumberList(settings, QStringLiteral("Key addresses"), keyAddresses);
    }
    settings.setValue(QStringLiteral("Area byte file"), kpvx.keyAreaEdit->text());
    writeFields({kpvx.keyEdit, kpvx.nonceEdit, kpvx.obEdit, kpvx.versionSpin, kpvx.ramEdit, kpvx.tokenEdit,
                 kpvx.outputEdit});
    settings.endGroup();

    const YqtPage& yqt = *container.yqtPage;
    settings.beginGroup(QStringLiteral("YQT"));
    settings.setValue(QStringLiteral("blob file"), yqt.secretsEdit->text());
    settings.setValue(QStringLiteral("Encryption key file"), yqt.keyEdit->text());
    settings.setValue(QStringLiteral("Encryption public key file"), yqt.oemEdit->text());
    settings.setValue(QStringLiteral("Nonce file"), yqt.nonceEdit->text());
    settings.setValue(QStringLiteral("ouput KPV file"), yqt.outputEdit->text());
    settings.endGroup();

    const SignPage& sign = *container.signPage;
    settings.beginGroup(QStringLiteral("SIGN"));
    settings.setValue(QStringLiteral("signed image file"), sign.inputEdit->text());
    settings.setValue(QStringLiteral("EC private key file"), sign.keyEdit->text());
    settings.setValue(QStringLiteral("signed image version"), sign.versionSpin->text());
    settings.setValue(QStringLiteral("output signed file"), sign.outputEdit->text());
    settings.endGroup();

    const ZvlPage& zvl = *container.zvlPage;
    settings.beginGroup(QStringLiteral("ZVL"));
    settings.setValue(QStringLiteral("ELF file"), zvl.elfEdit->text());
    settings.setValue(QStringLiteral("Encryption key file"), zvl.keyEdit->text());
    settings.setValue(QStringLiteral("Nonce file"), zvl.nonceEdit->text());
    settings.setValue(QStringLiteral("Security version file"), zvl.svEdit->text());
    settings.endGroup();

    const HsmPage& hsm = *container.hsmPage;
    settings.beginGroup(QStringLiteral("HSM"));
    settings.setValue(QStringLiteral("HSM index"), hsm.slotSpin->value());
    settings.setValue(QStringLiteral("Firmware identifier"), hsm.identifierEdit->text());
    settings.setValue(QStringLiteral("Encryption key file"), hsm.keyEdit->text());
    settings.setValue(QStringLiteral("Nonce file"), hsm.nonceEdit->text());
    settings.setValue(QStringLiteral("PersoData file"), hsm.persoEdit->text());
    settings.setValue(QStringLiteral("Maximum counter"), hsm.maximumSpin->value());
    settings.endGroup();

    settings.endGroup();
}

void MainWindow::LoadSettings()
{
    // A damaged file never stops the program: what cannot be read keeps its
    // default, and the file is reported once (it is written anew at close).
    if (settingsFileIrregular()) {
        // A folder or a FIFO under the name: nothing to read, and a FIFO
        // would block the read; nor is it replaced at close.
        return;
    }
    bool damaged = false;
    QStringList skipped;
    QFile file(settingsFilePath());
    // A file gone since the program looked, or one it may not read.
    if (!QFileInfo(file.fileName()).isFile() || !file.open(QIODevice::ReadOnly)) {
        damaged = true;
    } else {
        // Read in memory: no copy of the user's settings anywhere else.
        const QByteArray text = file.readAll();
        damaged = file.error() != QFileDevice::NoError;
        SettingsFileText::Reader settings(text);
        damaged = damaged || settings.malformed() > 0 || settings.dropped() > 0;
        pageContainer->pageContext.restoreSkipped = &skipped;
        readSettings(settings, damaged);
        pageContainer->pageContext.restoreSkipped = nullptr;
    }

    // The file is written anew at close only while the settings file is
    // on, which the file itself may have turned off.
    if (damaged)
        cManager->logMessage(Warning, L"The settings file %ls is damaged: what it could not give keeps its default value%ls",
                             QDir::toNativeSeparators(settingsFilePath()).toStdWString().c_str(),
                             settingsFileOption ? L", and the file is written anew when the program closes" : L"");
    if (!skipped.isEmpty()) {
        // One message for all of them, however many the file names.
        constexpr int kNamed = 10;
        QString names;
        for (int i = 0; i < skipped.size() && i < kNamed; ++i)
            names += QStringLiteral("\n") + skipped[i];
        if (skipped.size() > kNamed)
            names += QStringLiteral("\n... and %1 more").arg(skipped.size() - kNamed);
        if (skipped.size() == 1)
            cManager->logMessage(Warning,
                                 L"1 file named by the settings file was left out: it is missing or is not a "
                                 L"regular file%ls",
                                 names.toStdWString().c_str());
        else
            cManager->logMessage(Warning,
                                 L"%d files named by the settings file were left out: they are missing or are not "
                                 L"regular files%ls",
                                 static_cast<int>(skipped.size()), names.toStdWString().c_str());
    }
}

void MainWindow::readSettings(SettingsFileText::Reader& settings, bool& damaged)
{
    CentralWidget& container = *pageContainer;
    PageContext& context = container.pageContext;
    // An absent key keeps the value the program starts with; a value that
    // does not convert keeps it too, and marks the file as damaged.
    const auto has = [&settings](const char* key) { return settings.contains(QLatin1String(key)); };
    const auto text = [&settings](const char* key) { return settings.value(QLatin1String(key)).toString(); };
    const auto setText = [&](QLineEdit* field, const char* key) {
        if (has(key))
            field->setText(text(key));
    };
    const auto setNumber = [&](QSpinBox* spin, const char* key) {
        if (!has(key))
            return;
        bool converted = false;
        const int value = text(key).trimmed().toInt(&converted, 10);
        if (converted)
            spin->setValue(value);
        else
            damaged = true;
    };
    const auto readOption = [&](const char* key, bool& option) {
        if (!has(key))
            return;
        const QString value = text(key).trimmed().toLower();
        if (value == QLatin1String("true") || value == QLatin1String("1"))
            option = true;
        else if (value == QLatin1String("false") || value == QLatin1String("0"))
            option = false;
        else
            damaged = true;
    };
    // A path that the restore loads at once must name a regular file.
    const auto loadablePath = [&](const char* key) {
        const QString path = text(key);
        return path.isEmpty() || context.restorable(path) ? path : QString();
    };

    settings.beginGroup(QStringLiteral("Window"));
    if (has("Size")) {
        const QSize saved = settings.value(QStringLiteral("Size")).toSize();
        if (saved.isValid())
            resize(boundedWindowSize(saved));
        else
            damaged = true;
    }
    if (has("path"))
        container.lastFilePath = text("path");

    settings.beginGroup(QStringLiteral("Settings"));
    bool ffPadding = paddingChoice;
    readOption("Pad", ffPadding);
    setPaddingChoice(ffPadding);
    readOption("SetCheck", settingsFileOption);
    readOption("logCheck", logOption);
    if (has("logLine"))
        logFilePath = text("logLine");
    settings.endGroup();
    if (logOption) {
        cManager->initLogFile(logFilePath);
        cManager->logOpen = true;
    }

    const auto readFields = [&](const PackageFields& fields) {
        setText(fields.key, "Encryption key file");
        setText(fields.nonce, "Nonce file");
        setText(fields.optionBytes, "Option bytes file");
        setNumber(fields.version, "Image version");
        setText(fields.ram, "Available RAM size");
        setText(fields.token, "Continuation Token");
        setText(fields.output, "ouput KPV file");
    };

    KpvPage& kpv = *container.kpvPage;
    settings.beginGroup(QStringLiteral("KPV"));
    kpv.firmwareBatch = textList(settings, QStringLiteral("firmware files"));
    container.ParseSavedFirmwares(numberList(settings, QStringLiteral("Addresses")));
    readFields({kpv.keyEdit, kpv.nonceEdit, kpv.obEdit, kpv.versionSpin, kpv.ramEdit, kpv.tokenEdit, kpv.outputEdit});
    kpv.zvlBatch = textList(settings, QStringLiteral("zvl files"));
    container.ParseZvls();
    settings.endGroup();

    KpvxPage& kpvx = *container.kpvxPage;
    settings.beginGroup(QStringLiteral("KPVx"));
    kpvx.internalBatch = textList(settings, QStringLiteral("internal firmware files"));
    kpvx.externalBatch = textList(settings, QStringLiteral("external firmware files"));
    const QList<QVariant> keyAddresses = numberList(settings, QStringLiteral("Key addresses"));
    const QList<QVariant> modes = numberList(settings, QStringLiteral("Mode"));
    const QList<QVariant> numbers = numberList(settings, QStringLiteral("Number"));
    const QList<QVariant> starts = numberList(settings, QStringLiteral("External addresses"));
    container.ParseSavedFirmwEx(starts, numbers, modes, keyAddresses);
    setText(kpvx.keyAreaEdit, "Area byte file");
    readFields({kpvx.keyEdit, kpvx.nonceEdit, kpvx.obEdit, kpvx.versionSpin, kpvx.ramEdit, kpvx.tokenEdit,
                kpvx.outputEdit});
    container.ParseSavedFirmwIx(numberList(settings, QStringLiteral("Internal addresses")));
    settings.endGroup();

    YqtPage& yqt = *container.yqtPage;
    settings.beginGroup(QStringLiteral("YQT"));
    setText(yqt.unlockEdit, "rmaLock");
    setText(yqt.relockEdit, "rmaRelock");
    // Shown at once (its file is loaded for the overview).
    yqt.secretsEdit->setText(loadablePath("blob file"));
    yqt.yqtSecretsPath = yqt.secretsEdit->text();
    setText(yqt.keyEdit, "Encryption key file");
    setText(yqt.oemEdit, "Encryption public key file");
    setText(yqt.nonceEdit, "Nonce file");
    setText(yqt.outputEdit, "ouput KPV file");
    settings.endGroup();

    SignPage& sign = *container.signPage;
    settings.beginGroup(QStringLiteral("SIGN"));
    sign.inputEdit->setText(loadablePath("signed image file"));
    sign.signImagePath = sign.inputEdit->text();
    setText(sign.keyEdit, "EC private key file");
    setText(sign.passPhraseEdit, "pass info");
    setNumber(sign.versionSpin, "signed image version");
    setText(sign.outputEdit, "output signed file");
    settings.endGroup();

    ZvlPage& zvl = *container.zvlPage;
    settings.beginGroup(QStringLiteral("ZVL"));
    setText(zvl.elfEdit, "ELF file");
    container.ParseElf();
    setText(zvl.keyEdit, "Encryption key file");
    setText(zvl.nonceEdit, "Nonce file");
    setText(zvl.svEdit, "Security version file");
    settings.endGroup();

    HsmPage& hsm = *container.hsmPage;
    settings.beginGroup(QStringLiteral("HSM"));
    setNumber(hsm.slotSpin, "HSM index");
    setText(hsm.identifierEdit, "Firmware identifier");
    setText(hsm.keyEdit, "Encryption key file");
    setText(hsm.nonceEdit, "Nonce file");
    setText(hsm.persoEdit, "PersoData file");
    setNumber(hsm.maximumSpin, "Maximum counter");
    settings.endGroup();

    settings.endGroup();
}

QSize MainWindow::boundedWindowSize(const QSize& saved) const
{
    // A size saved on a larger screen, or written by hand, is cut to the
    // room this screen offers (less the frame a window manager adds); the
    // window's minimum still holds.
    QSize bound = saved;
    if (const QScreen* shown = screen()) {
        const QSize frame = frameGeometry().size() - geometry().size();
        bound = bound.boundedTo(shown->availableGeometry().size() - frame);
    }
    return bound.expandedTo(minimumSize());
}
