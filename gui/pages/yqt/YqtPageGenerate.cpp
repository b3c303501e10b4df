// "Generate YQT": the output name and the RMA values checked for the chosen
// device, the secrets, key, OEM key and nonce files read at their sizes,
// the payload from the engine, and its checked write.
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>

#include "AtomicFileWriter.h"
#include "KeyFile.h"
#include "LittleEndian.h"
#include "PackageFormat.h"
#include "pages/PageContext.h"
#include "pages/PageOutputs.h"
#include "pages/yqt/YqtPage.h"

namespace {

constexpr std::uint32_t kMaxZ23Password = 0x7FFF;
constexpr unsigned char kKeySize = 16;
// The YQT nonce is 16 bytes long.
constexpr unsigned char kNonceSize = 16;
// Z23: a PEM public key file; Z21: the 32-byte digest of the OEM root
// public key table.
constexpr unsigned char kOemKeySizes[] = {178, 32};

bool hasHexPrefix(const QString& text)
{
    return text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
}

// A hexadecimal 32-bit number, "0x" allowed.
bool parseHex(const QString& text, std::uint32_t& value)
{
    bool ok = false;
    value = text.toUInt(&ok, 16);
    return ok;
}

} // namespace

bool YqtPage::rmaWord(std::uint32_t& word) const
{
    const QString unlockText = unlockEdit->text();
    if (!hasHexPrefix(unlockText)) {
        context.error(QStringLiteral("Invalid RMA unlock value, it must start with \"0x\" "));
        return false;
    }
    std::uint32_t unlock = 0;
    if (!parseHex(unlockText, unlock)) {
        context.error(QStringLiteral("Invalid RMA unlock value"));
        return false;
    }
    if (yqtDeviceIndex == 1) {
        if (unlock == 0) {
            context.error(QStringLiteral("Invalid RMA unlock value, not allowed zero value "));
            return false;
        }
        word = unlock;
        return true;
    }
    if (unlock > kMaxZ23Password) {
        context.error(QStringLiteral("Invalid RMA unlock value, RMA unlock < 0x7FFF"));
        return false;
    }
    const QString relockText = relockEdit->text();
    if (!hasHexPrefix(relockText)) {
        context.error(QStringLiteral("Invalid RMA relock value, it must start with \"0x\" "));
        return false;
    }
    std::uint32_t relock = 0;
    if (!parseHex(relockText, relock) || relock > kMaxZ23Password) {
        context.error(QStringLiteral("Invalid RMA relock value, RMA relock < 0x7FFF"));
        return false;
    }
    unsigned int packed = 0;
    context.preparation.rmaPasswordAdjustment(unlockText, relockText, &packed);
    word = packed;
    return true;
}

void YqtPage::GenerateYqt()
{
    const QString outputPath = outputEdit->text();
    if (!outputPath.endsWith(QLatin1String(".yqt"))) {
        context.error(QStringLiteral("YQT file must have the .yqt extension"));
        return;
    }
    std::uint32_t word = 0;
    if (!rmaWord(word))
        return;
    // The payload would replace one of its inputs.
    RunFiles files;
    files.read(secretsEdit->text(), QStringLiteral("secrets file"));
    files.read(oemEdit->text(), QStringLiteral("OEM key file"));
    files.read(keyEdit->text(), QStringLiteral("encryption key file"));
    files.read(nonceEdit->text(), QStringLiteral("nonce file"));
    files.written(outputPath, QStringLiteral("output YQT file"));
    // So is a folder in the output's place or an output's folder that does
    // not exist, before any work.
    const PageOutputs outputs(context, files);
    if (outputs.refused())
        return;

    // The secrets file is the one the field shows, typed there or chosen
    // through "Open"; a typed one is shown as a chosen one is.
    if (secretsEdit->text() != yqtSecretsPath) {
        yqtSecretsPath = secretsEdit->text();
        DisplayBlobInfo(yqtSecretsPath);
        if (!generateButton->isEnabled())
            return;
    }
    std::unique_ptr<FileType> loaded;
    if (!context.loadRecord(yqtSecretsPath, loaded)) {
        generateButton->setEnabled(false);
        return;
    }
    loaded.reset();
    QByteArray secrets;
    if (!context.openFile(secretsEdit->text(), secrets, PackageFormat::kYqtSecretsFileSize)) {
        secretsEdit->clear();
        return;
    }
    QByteArray plaintext;
    appendLe32(plaintext, word);
    plaintext.append(secrets);
    QByteArray key;
    if (!context.openFile(keyEdit->text(), key, kKeySize)) {
        keyEdit->clear();
        return;
    }
    // Only the size is checked here: the engine reads the key itself and
    // names what it refuses.
    QByteArray oemKey;
    // A private key is said as such, before its size refuses it.
    if (holdsPrivateKey(oemEdit->text())) {
        context.error(privateKeyRefusal(oemEdit->text()));
        oemEdit->clear();
        return;
    }
    if (!context.openFile(oemEdit->text(), oemKey, kOemKeySizes[yqtDeviceIndex == 1 ? 1 : 0])) {
        oemEdit->clear();
        return;
    }
    QByteArray nonce;
    if (!context.openFile(nonceEdit->text(), nonce, kNonceSize)) {
        nonceEdit->clear();
        return;
    }
    // The engine takes the path as UTF-8, as the command line passes it.
    QByteArray oemPath = oemEdit->text().toUtf8();
    const QByteArray payload = context.preparation.YQTPayloadPreparation(
        plaintext, key, nonce, reinterpret_cast<unsigned char*>(oemPath.data()),
        static_cast<unsigned int>(PackageFormat::kYqtPlaintextSize));
    if (payload.isEmpty()) {
        yqtOverview->clearContents();
        context.error(QStringLiteral("Error occured when preparing an YQT image"));
        return;
    }

    const bool existed = QFileInfo::exists(outputPath);
    if (!context.confirmOverwrite(outputPath))
        return;
    // The payload takes the output's place only once it reads back whole;
    // until then an earlier file keeps its bytes.
    const auto readsBack = [&payload](const QString& written) {
        QFile file(written);
        return file.open(QIODevice::ReadOnly) && file.readAll() == payload;
    };
    switch (outputs.write(outputPath, payload, readsBack)) {
    case AtomicFileWriter::Result::Written:
        break;
    case AtomicFileWriter::Result::CheckFailed:
        yqtOverview->clearContents();
        context.error(QStringLiteral("Error while verifying the YQT file"));
        return;
    case AtomicFileWriter::Result::CannotCreate:
        context.error((existed ? QStringLiteral("Failure to open YQT file ")
                               : QStringLiteral("Failure to create YQT file "))
                      + AtomicFileWriter::failureDetail(outputPath));
        return;
    default:
        context.error(QStringLiteral("Error while writing in the YQT file ")
                      + AtomicFileWriter::failureDetail(outputPath));
        return;
    }
    fillOverview(yqtOverview, QFileInfo(outputPath).fileName(), QStringLiteral("YQT"),
                 QFileInfo(outputPath).size());
    infoTabs->setCurrentIndex(1);
    context.success(QStringLiteral("YQT successfully created"));
}
