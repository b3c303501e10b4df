// "Generate KPVx": the checks in their fixed order, the reload and merge of
// both firmware lists, the package build, the checked atomic write and the
// display of the written package.
#include "pages/kpvx/KpvxPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

#include "PackageFormat.h"
#include "pages/FileLists.h"
#include "pages/PackageViewer.h"
#include "pages/PageContext.h"
#include "pages/PageOutputs.h"
#include "pages/PageWidgets.h"

namespace {

constexpr int kIndexR3 = 1;

} // namespace

bool KpvxPage::reloadList(bool external)
{
    auto& records = external ? externalRecords : internalRecords;
    const QStringList& paths = external ? externalPaths : internalPaths;
    for (int i = 0; i < paths.size() && i < static_cast<int>(records.size()); ++i) {
        std::unique_ptr<FileType> loaded;
        std::unique_ptr<FileData> record;
        if (context.loadRecord(paths[i], loaded))
            record = takeRecord<FileData>(loaded);
        if (!record) {
            dropEntry(external, i);
            if (records.empty())
                generateButton->setEnabled(false);
            return false;
        }
        // The file's own start wins, except for a raw binary, whose start
        // was given when it was added.
        const FileData& previous = *records[static_cast<std::size_t>(i)];
        if (record->type == FileTypeRaw && !record->segments.empty() && !previous.segments.empty())
            record->segments.front().address = previous.segments.front().address;
        records[static_cast<std::size_t>(i)] = std::move(record);
        // An external file's description follows its start, so that the
        // builder finds the block of a file whose start moved on disk.
        const int info = external ? extBinInfoIndex(i) : -1;
        const FileData& current = *records[static_cast<std::size_t>(i)];
        if (info >= 0 && !current.segments.empty())
            extBinInfos[info].startAddress = current.segments.front().address;
    }
    return true;
}

void KpvxPage::GenerateKpvx()
{
    const auto error = [this](const QString& text) { context.error(text); };

    const QString outputPath = outputEdit->text();
    if (!PackageViewer::checkGenerationStart(context, mcuCombo->currentIndex(), outputPath, QStringLiteral("KPVx")))
        return;
    // The package would replace one of the files it is made of.
    RunFiles files;
    for (const QString& path : internalPaths)
        files.read(path, QStringLiteral("internal firmware file"));
    for (const QString& path : externalPaths)
        files.read(path, QStringLiteral("external firmware file"));
    files.read(keyEdit->text(), QStringLiteral("encryption key file"));
    files.read(nonceEdit->text(), QStringLiteral("nonce file"));
    files.read(obEdit->text(), QStringLiteral("option bytes file"));
    files.read(keyAreaEdit->text(), QStringLiteral("key areas file"));
    files.written(outputPath, QStringLiteral("output KPVx file"));
    // So is a folder in the output's place or an output's folder that does
    // not exist, before any work.
    const PageOutputs outputs(context, files);
    if (outputs.refused())
        return;
    if (externalPaths.isEmpty()) {
        error(QStringLiteral("External firmware files is empty"));
        return;
    }

    // The merged records view the listed records' buffers; they go when this
    // run ends and never free them.
    const auto merge = [&](const std::vector<std::unique_ptr<FileData>>& records, std::unique_ptr<FileData>& merged) {
        std::vector<FileData*> files;
        for (const std::unique_ptr<FileData>& record : records)
            files.push_back(record.get());
        if (context.fileManager.MergeFiles(files, merged))
            return true;
        error(QStringLiteral("Overlap between segments, Unable to merge firmware files"));
        return false;
    };
    if (!reloadList(false))
        return;
    std::unique_ptr<FileData> internal;
    if (!internalRecords.empty() && !merge(internalRecords, internal))
        return;
    if (!reloadList(true))
        return;
    std::unique_ptr<FileData> external;
    if (!merge(externalRecords, external))
        return;

    QByteArray key;
    if (!context.openFile(keyEdit->text(), key, PackageFormat::kKeySize)) {
        keyEdit->clear();
        return;
    }
    QByteArray nonce;
    if (!context.openFile(nonceEdit->text(), nonce, PackageFormat::kNonceSize)) {
        nonceEdit->clear();
        return;
    }

    if (obEdit->text().isEmpty()) {
        context.warning(QStringLiteral("An option bytes configuration csv file is mandatory for KPVx application"));
        return;
    }
    // Both CSV records are this run's own and go when it ends.
    const auto loadCsv = [&](QLineEdit* field, const char* loadFailure, const char* notCsv,
                             std::unique_ptr<FileData>& out) {
        std::unique_ptr<FileType> loaded;
        if (!context.loadRecord(field->text(), loaded)) {
            error(QLatin1String(loadFailure));
            field->clear();
            return false;
        }
        if (loaded->type == FileTypeCsv)
            out = takeRecord<FileData>(loaded);
        if (!out) {
            loaded.reset();
            error(QLatin1String(notCsv));
            field->clear();
            return false;
        }
        return true;
    };
    std::unique_ptr<FileData> optionBytes;
    if (!loadCsv(obEdit, "Failure to open Option bytes file", "Option bytes file is not in a csv format",
                 optionBytes))
        return;
    std::unique_ptr<FileData> keyAreas;
    if (!keyAreaEdit->text().isEmpty() &&
        !loadCsv(keyAreaEdit, "Failure to open Key areas file", "area bytes file is not in a csv format", keyAreas))
        return;

    std::uint32_t ramSize = 0;
    if (!ramEdit->text().isEmpty() && !PageWidgets::parseNumber(ramEdit->text(), ramSize)) {
        error(QStringLiteral("Invalid RAM size"));
        return;
    }
    const bool r3 = mcuCombo->currentIndex() == kIndexR3;
    std::uint32_t tokenAddress = 0;
    if (r3) {
        if (tokenEdit->text().isEmpty()) {
            error(QStringLiteral("Continuation token address is empty"));
            return;
        }
        if (!PageWidgets::parseNumber(tokenEdit->text(), tokenAddress)) {
            error(QStringLiteral("Invalid continuation token address"));
            return;
        }
    }

    // The ZVL modules listed on the KPV page go into this package too.
    const QList<FileData*> modules = context.listedZvlModules ? context.listedZvlModules() : QList<FileData*>();
    QByteArray package = context.preparation.KPVPreparation(
        internal.get(), r3, {}, optionBytes.get(), key, nonce, static_cast<unsigned char>(versionSpin->value()),
        hashCheck->isChecked(), modules, ramSize, tokenAddress, nullptr, 0, external.get(), keyAreas.get(),
        extBinInfos);
    internal.reset();
    external.reset();
    if (package.isEmpty()) {
        viewer->clear();
        error(QStringLiteral("Error occured when preparing an KPV image"));
        return;
    }

    if (!PackageViewer::writePackage(context, outputs, outputPath, package, QStringLiteral("KPVx")))
        return;

    clearListSelection();
    parsePackage(false);
    context.success(QStringLiteral("KPVx successfully created"));
}
