#include "PrepLicenseGenerator.h"

#include "AtomicFileSet.h"
#include "AtomicFileWriter.h"
#include "ChildProcess.h"
#include "RunFiles.h"
#include "ToolOutputFolder.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace {

// The words of a failed run, `text`, which end with the generator's own
// output: its trailing line breaks go, and the last line ends with what
// became of the earlier license, since the generator's words (a license
// "written" into the private file) leave it in doubt.
QByteArray sayingWhatBecameOfTheLicense(QByteArray text, const QString& licenseFile)
{
    int end = text.size();
    while (end > 0 && (text.at(end - 1) == '\n' || text.at(end - 1) == '\r' || text.at(end - 1) == ' '
                       || text.at(end - 1) == '\t'))
        --end;
    text.truncate(end);
    return text + AtomicFileWriter::earlierFilesText({licenseFile}).toUtf8() + '\n';
}

} // namespace

const QByteArray PrepLicenseGenerator::kSuccessLine =
    QByteArrayLiteral("ERROR:root:[GEN_LIC] Generating license using ECIES\r\n");

PrepLicenseGenerator::PrepLicenseGenerator() = default;

bool PrepLicenseGenerator::generatelicense(QString& licenseType, QString& devicePublicKeyFile,
                                           QString& firmwareKeyFile, QString& licenseVersion,
                                           QString& nonceFile, QString& toolPath,
                                           QString& licenseFile, QByteArray& output)
{
    // The inputs in the order they are checked; the last one missing names
    // the failure.
    const struct {
        const QString& path;
        const char* debugLine;
        const char* failure;
    } inputs[] = {
        {devicePublicKeyFile, "PBKey file not found!",
         "Failed to generate License file, PBKey file not found !!\n"},
        {firmwareKeyFile, "FWKey file not found!",
         "Failed to generate License file, FWKey file not found !!\n"},
        {nonceFile, "Nonce file not found!",
         "Failed to generate License file, Nonce file not found !!\n"},
    };
    const char* missingInput = nullptr;
    for (const auto& input : inputs) {
        if (!QFileInfo::exists(input.path)) {
            qDebug() << input.debugLine;
            missingInput = input.failure;
        }
    }
    if (!QFileInfo::exists(toolPath)) {
        qDebug() << "License Generator tool not found!";
        output.prepend("Failed to generate License file, License Generator tool not found !!\n");
        return false;
    }
    if (missingInput) {
        output.prepend(missingInput);
        return false;
    }
    // The generator would write the license over a file it reads.
    const QString clash = runFiles(devicePublicKeyFile, firmwareKeyFile, nonceFile, licenseFile).clashText();
    if (!clash.isEmpty()) {
        output.prepend("Failed to generate License file, " + clash.toUtf8() + "; nothing was written\n");
        return false;
    }

    // The generator writes over the file it is given: it gets a private
    // one beside the license, which takes the license's place (through the
    // set writer and its record) only when the run succeeded, so that a
    // failed or stopped run leaves the earlier license as it was.
    ToolOutputFolder written(licenseFile, QStringLiteral("the license generator"), QStringLiteral("the license"));
    if (!written.create()) {
        output.prepend("Failed to generate License file, " + licenseFile.toUtf8() + ": "
                       + written.reason().toUtf8() + "\n");
        return false;
    }
    const QStringList arguments = {
        QStringLiteral("--license_file"),    written.temporaryPath(),
        QStringLiteral("--license_type"),    licenseType,
        QStringLiteral("--fwkey_file"),      firmwareKeyFile,
        QStringLiteral("--devpubkey_file"),  devicePublicKeyFile,
        QStringLiteral("--license_version"), licenseVersion,
        QStringLiteral("--nonce_iv_file"),   nonceFile,
    };
    ChildProcess::run(process, toolPath, arguments, output);
    // The user knows the license's own name, not the private one.
    output.replace(QFile::encodeName(written.temporaryPath()), QFile::encodeName(licenseFile));

    QByteArray license;
    if (!written.readWritten(license)) {
        qDebug().noquote() << "Failed to generate License file, " + QString::fromUtf8(output);
        output = sayingWhatBecameOfTheLicense("Failed to generate License file !!\n" + output, licenseFile);
        return false;
    }
    if (!printOccurrences(output, kSuccessLine)) {
        output = sayingWhatBecameOfTheLicense(output, licenseFile);
        return false;
    }
    AtomicFileSet set;
    set.add(licenseFile, license);
    if (set.write() != AtomicFileWriter::Result::Written) {
        output.prepend("Failed to generate License file, " + AtomicFileWriter::failureDetail(licenseFile).toUtf8()
                       + "\n");
        return false;
    }
    qDebug() << "License file generated successfully !!";
    return true;
}

RunFiles PrepLicenseGenerator::runFiles(const QString& devicePublicKeyFile, const QString& firmwareKeyFile,
                                        const QString& nonceFile, const QString& licenseFile)
{
    RunFiles files;
    files.read(devicePublicKeyFile, QStringLiteral("public key file"));
    files.read(firmwareKeyFile, QStringLiteral("firmware key file"));
    files.read(nonceFile, QStringLiteral("nonce file"));
    files.written(licenseFile, QStringLiteral("license file"));
    return files;
}

bool PrepLicenseGenerator::printOccurrences(QByteArray text, QByteArray pattern)
{
    return text.contains(pattern);
}
