// "Generate Certificate", the certificate-file and chaining-input dialogs,
// the reading of certificate chains and the information table.
#include "CertifGenDA.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

#include "DisplayMng.h"
#include "pages/PageContext.h"
#include "pages/PageOutputs.h"

namespace {

const QString kB64 = QStringLiteral(".b64");

} // namespace

CertifGenDA::ChainCounts CertifGenDA::countChain(qint64 fileSize, const QByteArray& decoded)
{
    ChainCounts counts;
    // A chain holds one certificate per 293 Base64 characters, so a 586-byte file counts as two,
    // whose role bytes sit at decoded offsets 12 and 232; a trailing newline or partial
    // certificate is dropped by the integer division.
    const qint64 certificates = fileSize / kCertificateBase64;
    for (qint64 i = 0; i < certificates; ++i) {
        const qint64 at = i * kCertificateBytes + kRoleByte;
        // Decoded data shorter than the file size promises, as with a cut or malformed file, ends
        // the count at the first certificate whose role byte is missing.
        if (at >= decoded.size())
            break;
        // Only the low four bits name the role, and any value other than 1, 2 or 3 is skipped
        // without being counted.
        switch (static_cast<unsigned char>(decoded[static_cast<int>(at)]) & 0x0F) {
        case 1:
            ++counts.root;
            break;
        case 2:
            ++counts.intermediate;
            break;
        case 3:
            ++counts.leaf;
            break;
        default:
            break;
        }
    }
    return counts;
}

QString CertifGenDA::maskText(const QList<QPushButton*>& buttons)
{
    quint64 value = 0;
    // A quint64 holds at most 64 bits, so buttons past position 63 never reach the value; a button
    // sets its bit only when its text is exactly "1".
    for (int p = 0; p < buttons.size() && p < 64; ++p)
        if (buttons[p]->text() == QLatin1String("1"))
            value |= quint64(1) << p;
    // Padding to one digit per four buttons, rounded up, keeps leading zero bits: 16 buttons with
    // only button 0 on give "1", padded to "0001".
    return QString::number(value, 16).rightJustified((buttons.size() + 3) / 4, QLatin1Char('0'));
}

QString CertifGenDA::maskDisplay(const QString& text, int buttons)
{
    // The prefix supplies the zero digits above the mask, so the 128-bit value keeps the same
    // length for each supported button count.
    switch (buttons) {
    case 16:
        return QStringLiteral("0x00000000_00000000_00000000_0000") + text;
    case 32:
        return QStringLiteral("0x00000000_00000000_00000000_") + text;
    case 48:
        return QStringLiteral("0x00000000_00000000_0000") + text;
    default:
        return QString();
    }
}

void CertifGenDA::setInfo(InfoRow row, const QString& text)
{
    // Each call replaces the row's item with a new one owned by the table.
    infoTable->setItem(row, 0, new QTableWidgetItem(text));
}

void CertifGenDA::readDAInfo()
{
    const int buttons = maskButtons.size();
    // Other button counts have no display form, so the table is left as it was rather than filled
    // with an empty mask.
    if (buttons != 16 && buttons != 32 && buttons != 48)
        return;
    const QString display = maskDisplay(maskText(maskButtons), buttons);
    setInfo(DeviceRow, mcuCombo->currentText());
    setInfo(RoleRow, roleCombo->currentText());
    setInfo(SocClassRow, socClassEdit->text());
    setInfo(MaskRow, display);
    if (buttons == 16)
        infoTable->item(MaskRow, 0)->setToolTip(display);
}

void CertifGenDA::GenerateDACertifGen()
{
    QString issuerKey = issuerEdit->text();
    QString subjectKey = subjectEdit->text();
    QString role = roleCombo->currentText();
    QString usage = usageCombo->currentText();
    // Spaces are removed from the OEM constraint and SOC ID, so digits typed in groups reach the
    // generator as one run.
    QString oemConstraint = oemEdit->text().remove(QLatin1Char(' '));
    QString socClass = socClassEdit->text();
    QString socId = socIdEdit->text().remove(QLatin1Char(' '));
    QString lifecycle = lifecycleCombo->currentText();
    const int implementationState = implementationSpin->value();
    // The generator names its files after the path without its ".b64"
    // ending, so only a path that ends otherwise gets one.
    QString certificatePath = certificateEdit->text();
    if (!certificatePath.endsWith(kB64))
        certificatePath += kB64;
    QString device = mcuCombo->currentText();
    QString chainInput = chainEdit->text();

    // A certificate file that would replace a key or the certificate
    // chained to, a folder in a certificate file's place or a folder of one
    // that does not exist is told before anything is written or run.
    // The configuration file's folder is made by the run.
    if (PageOutputs(context, PrepGenCertifDA::runFiles(device, chainInput, issuerKey, subjectKey, role, certificatePath),
                    {PrepGenCertifDA::configurationPath()})
            .refused())
        return;

    // The engineer's only sign of work while the tool runs; it goes when
    // this slot ends.
    QMessageBox busy(this);
    busy.setWindowTitle(QStringLiteral("Operation in progress, please wait ..."));
    busy.setFixedSize(350, 10);
    busy.setModal(false);
    busy.show();
    // The box is painted before the blocking generator call, and user input stays excluded so no
    // other slot runs while the tool works.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    QString mask = maskText(maskButtons);
    if (!certificateGenerator.generateDACG(device, chainInput, issuerKey, subjectKey, role, usage, oemConstraint,
                                           socClass, socId, lifecycle, implementationState, certificatePath, mask)) {
        // Counts of an earlier chain would read as this run's.
        for (InfoRow row : {RootRow, IntermediateRow, LeafRow})
            setInfo(row, QString());
        return;
    }
    QString leafCount;
    // With "out.b64" in the field, a ROOT run reads "out.b64.b64" and any other role reads
    // "out.b64_chain.b64"; a failed read is logged by certifParsing, and rows 4 to 6 then keep
    // their earlier values.
    certifParsing(certificatePath + (role == QLatin1String("ROOT") ? kB64 : QStringLiteral("_chain.b64")), leafCount);
}

bool CertifGenDA::certifParsing(const QString& path, QString& leafCount)
{
    DisplayMng* display = DisplayMng::getInstance();
    const QByteArray name = path.toUtf8();
    const QFileInfo info(path);
    if (!info.exists()) {
        display->logMessage(Error, L"File does not exist: %s", name.constData());
        return false;
    }
    if (info.size() == 0) {
        display->logMessage(Error, L"%s is empty !", name.constData());
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        display->logMessage(Error, L"Failed to open certificate\nThe %s already Opened \n", name.constData());
        return false;
    }
    const QByteArray text = file.readAll();
    // The count uses the size on disk, not the decoded length, while the role bytes come from the
    // decoded text.
    const ChainCounts counts = countChain(info.size(), QByteArray::fromBase64(text));
    setInfo(RootRow, QString::number(counts.root));
    setInfo(IntermediateRow, QString::number(counts.intermediate));
    setInfo(LeafRow, QString::number(counts.leaf));
    // A leaf count of 3 becomes "00003".
    leafCount = QString::number(counts.leaf).rightJustified(5, QLatin1Char('0'));
    return true;
}

void CertifGenDA::Openchain()
{
    // The dialog opens at the path in the certificate-file field.
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Open file"), certificateEdit->text(),
                                                      QStringLiteral("b64 files (*.b64)"));
    if (path.isEmpty())
        return;
    chainEdit->setText(path);
    QString leafCount;
    certifParsing(path, leafCount);
    // A chain that holds any leaf disables Generate. When parsing fails, leafCount stays empty and
    // toInt gives 0, so the button is enabled.
    if (leafCount.toInt() > 0) {
        DisplayMng::getInstance()->logMessage(Error, L"\nYou can't chain a LEAF certificate\n Try another one \n");
        generateButton->setEnabled(false);
    } else {
        generateButton->setEnabled(true);
    }
}

void CertifGenDA::DACertifGenbrowse()
{
    // Cancelling the dialog returns an empty string, which clears both the remembered path and the
    // field.
    lastCertificatePath = QFileDialog::getSaveFileName(this, QStringLiteral("Select file name"), lastCertificatePath,
                                                       QStringLiteral("b64 files (*.b64)"));
    certificateEdit->setText(lastCertificatePath);
}
