// "Generate ZVL": the checks in their order, the section's modules from the
// engine with its placement findings, and the modules and clear ELF written
// as one set, all or none, after the overwrite questions of the whole set.
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QTabWidget>

#include "AtomicFileSet.h"
#include "FileManager.h"
#include "ZvlModuleFiles.h"
#include "pages/PageContext.h"
#include "pages/PageOutputs.h"
#include "pages/PageWidgets.h"
#include "pages/zvl/ZvlPage.h"

void ZvlPage::GenerateZvl()
{
    if (!outputEdit->text().endsWith(QLatin1String(".zvl"))) {
        context.error(QStringLiteral("ZVL file must have the .zvl extension"));
        return;
    }
    const std::string sectionName = sectionCombo->currentText().toStdString();
    // The figures of an earlier run (or package check) are not this run's.
    clearZvlInformation();

    // Each run reads the ELF file again, so a file changed on disk is the
    // one encrypted.
    ParseElf();
    if (!elfRecord)
        return;
    QByteArray key;
    if (!context.openFile(keyEdit->text(), key, 16)) {
        keyEdit->clear();
        return;
    }
    QByteArray nonce;
    if (!context.openFile(nonceEdit->text(), nonce, 12)) {
        nonceEdit->clear();
        return;
    }
    QByteArray securityVersion;
    if (!context.openFile(svEdit->text(), securityVersion, 16)) {
        svEdit->clear();
        return;
    }

    // The section comes from the bytes the load read, which the tables show.
    const std::string elfUtf8 = elfPath.toStdString();
    const std::uint8_t* sectionBytes = nullptr;
    const int sectionSize = FileManager::GetDataFromSection(*elfRecord, elfUtf8, sectionName, sectionBytes);
    if (sectionSize <= 0) {
        context.error(QStringLiteral("Error while extracting section data"));
        return;
    }
    const QString outputPath = outputEdit->text();
    const QString clearPath = clearEdit->text();
    // An output that names the input, another output, the key, the nonce
    // or the security version would lose a file.
    RunFiles files;
    files.read(elfPath, QStringLiteral("ELF file"));
    files.read(keyEdit->text(), QStringLiteral("encryption key file"));
    files.read(nonceEdit->text(), QStringLiteral("nonce file"));
    files.read(svEdit->text(), QStringLiteral("security version file"));
    const int moduleCount = ZvlModuleFiles::count(sectionSize);
    for (int i = 0; i < moduleCount; ++i)
        files.written(ZvlModuleFiles::path(outputPath, i, moduleCount), QStringLiteral("ZVL module file"));
    files.written(clearPath, QStringLiteral("clear ELF file"));
    // An output that names another file of the run, a folder in an
    // output's place or an output's folder that does not exist is told
    // before any work is done and before any question.
    const PageOutputs outputs(context, files);
    if (outputs.refused())
        return;

    // Nothing but the record views the loaded file now: the engine erases
    // the section in those very bytes for the clear copy.
    elfRecord->segments.clear();
    const QList<QByteArray> modules = context.preparation.ZVLPreparation(
        elfUtf8, elfRecord.get(), const_cast<unsigned char*>(sectionBytes), hashCheck->isChecked(),
        static_cast<unsigned int>(sectionSize), sectionName, key, nonce, securityVersion);
    if (modules.isEmpty()) {
        clearZvlInformation();
        context.error(QStringLiteral("Error occured when preparing an ZVL image"));
        return;
    }

    const Preparation& engine = context.preparation;
    if (engine.sectionStartUnaligned)
        context.warning(QStringLiteral("Address of the section is not aligned on a flash word (256 bits)"));
    if (engine.sectionTooSmall)
        context.warning(QStringLiteral("The section spans on a single Flash word while HW can only protect areas "
                                       "spanning on at least 2 Flash words (512 bits)"));
    if (engine.sectionEndUnaligned)
        context.warning(QStringLiteral("The section does not end on a Flash word boundary"));
    if (engine.nextSectionInLastWord) {
        context.error(QStringLiteral("The section immediately following the TALVE area starts in the last Flash "
                                     "word of the TALVE section"));
        return;
    }

    QString lastWritten;
    if (!writeOutputs(outputs, modules, lastWritten))
        return;
    showZvlInformation(QFileInfo(outputPath).fileName(), QString::number(modules.size()),
                       PageWidgets::sizeText(QFileInfo(lastWritten).size()),
                       PageWidgets::hexAddress(engine.protectedCodeAddress));
    infoTabs->setCurrentIndex(2);
    context.information(QStringLiteral("ZVL successfully created"));
}

QStringList ZvlPage::outputPaths(int moduleCount) const
{
    QStringList paths;
    for (int i = 0; i < moduleCount; ++i)
        paths << ZvlModuleFiles::path(outputEdit->text(), i, moduleCount);
    paths << clearEdit->text();
    return paths;
}

bool ZvlPage::writeOutputs(const PageOutputs& outputs, const QList<QByteArray>& modules, QString& lastWritten)
{
    // The modules and the clear copy are one set, made with one key: every
    // question comes first, and a No keeps the whole earlier set, so that
    // no folder ends up with modules of two runs. What was confirmed is
    // then written all or none, so that a failed write leaves every earlier
    // file as it was.
    // A folder in an output's place was told before any work (PageOutputs).
    const QStringList paths = outputPaths(modules.size());
    // Numbered modules of an earlier, larger set in the modules' folder are
    // not the run's files and stay; the question of that folder says so.
    const QString further = ZvlModuleFiles::furtherFilesText(outputEdit->text(), modules.size());
    if (!context.confirmOverwriteSet(paths, QFileInfo(paths.first()).absolutePath(), further)) {
        context.information(QStringLiteral("ZVL not created: nothing was written, the existing files are kept"));
        return false;
    }
    AtomicFileSet files;
    for (int i = 0; i < modules.size(); ++i)
        files.add(paths[i], modules[i]);
    files.add(paths.last(), context.preparation.clearElf);

    int failed = -1;
    const AtomicFileWriter::Result result = outputs.write(files, &failed);
    if (result != AtomicFileWriter::Result::Written) {
        // Giving up the wait for another run's folder is the user's choice,
        // not a failure.
        if (context.toldGivenUp(QStringLiteral("ZVL"), files.path(failed)))
            return false;
        const QString kind = failed < modules.size() ? QStringLiteral("ZVL") : QStringLiteral("ELF");
        // The failing file names itself and the system's reason.
        context.error((result == AtomicFileWriter::Result::CannotCreate
                           ? QStringLiteral("Failure to create ") + kind + QStringLiteral(" file ")
                           : QStringLiteral("Error while writing in the ") + kind + QStringLiteral(" file "))
                      + AtomicFileWriter::failureDetail(files.path(failed)));
        return false;
    }
    lastWritten = paths[modules.size() - 1];
    return true;
}
