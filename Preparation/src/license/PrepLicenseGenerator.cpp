#include "PrepLicenseGenerator.h"

#include "ChildProcess.h"
#include "RunFiles.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sys/stat.h>

namespace {

// What identifies one state of a file on disk. The change time moves with
// every write and cannot be set back by the writer, so a license file that
// was there before the run and still has the same stamp afterwards was not
// written by the run.
struct FileStamp {
    bool exists = false;
    ino_t inode = 0;
    off_t size = 0;
    timespec changed{};
    timespec modified{};

    static FileStamp of(const QString& path)
    {
        FileStamp stamp;
        struct stat info;
        if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
            return stamp;
        stamp.exists = true;
        stamp.inode = info.st_ino;
        stamp.size = info.st_size;
        stamp.changed = info.st_ctim;
        stamp.modified = info.st_mtim;
        return stamp;
    }

    bool operator==(const FileStamp& o) const
    {
        return exists == o.exists && inode == o.inode && size == o.size
            && changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec
            && modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};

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
        output.prepend("Failed to generate License file, " + clash.toUtf8() + "; nothing is written\n");
        return false;
    }

    const FileStamp before = FileStamp::of(licenseFile);
    const QStringList arguments = {
        QStringLiteral("--license_file"),    licenseFile,
        QStringLiteral("--license_type"),    licenseType,
        QStringLiteral("--fwkey_file"),      firmwareKeyFile,
        QStringLiteral("--devpubkey_file"),  devicePublicKeyFile,
        QStringLiteral("--license_version"), licenseVersion,
        QStringLiteral("--nonce_iv_file"),   nonceFile,
    };
    ChildProcess::run(process, toolPath, arguments, output);

    const FileStamp after = FileStamp::of(licenseFile);
    const bool written = after.exists && !(after == before);
    const bool result = printOccurrences(output, kSuccessLine) && written;
    if (result) {
        qDebug() << "License file generated successfully !!";
    } else if (!written) {
        qDebug().noquote() << "Failed to generate License file, " + QString::fromUtf8(output);
        output.prepend("Failed to generate License file !!\n");
    }
    return result;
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
