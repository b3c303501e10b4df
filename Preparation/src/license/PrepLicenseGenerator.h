// Runs the external license generator once per license: checks that the
// program and its input files are there, starts it with its fixed command
// line, waits for it and judges the run by the generator's success line and
// by the license file that the run wrote. The generator writes into a
// private file beside the license (ToolOutputFolder), which takes the
// license's place through the set writer (AtomicFileSet) only after a
// successful run: a failed, stopped or killed run leaves the earlier license
// as it was. The caller (the license page) shows the output it gets back.
#pragma once

#include "ChildProcess.h"
#include "RunFiles.h"

#include <QByteArray>
#include <QProcess>
#include <QString>

class PrepLicenseGenerator {
public:
    // What the generator prints once it has made a license.
    static const QByteArray kSuccessLine;

    PrepLicenseGenerator();
    PrepLicenseGenerator(const PrepLicenseGenerator&) = delete;
    PrepLicenseGenerator& operator=(const PrepLicenseGenerator&) = delete;

    ChildProcess::Process process; // reused for every run

    // True when the generator printed its success line and wrote a
    // non-empty license during this run, and that license took the place of
    // `licenseFile`. `output` receives everything the generator wrote, or gets
    // the reason of the failure put in front of its content. A run that
    // failed ends its output with what became of the earlier license
    // ("; the earlier file is kept", "; nothing was written") on the last
    // line.
    bool generatelicense(QString& licenseType, QString& devicePublicKeyFile,
                         QString& firmwareKeyFile, QString& licenseVersion, QString& nonceFile,
                         QString& toolPath, QString& licenseFile, QByteArray& output);

    // What one run reads and writes, with their roles: the device's public
    // key, the firmware key and the nonce, and the license file.
    static RunFiles runFiles(const QString& devicePublicKeyFile, const QString& firmwareKeyFile,
                             const QString& nonceFile, const QString& licenseFile);

    // True when `pattern` occurs in `text`.
    bool printOccurrences(QByteArray text, QByteArray pattern);
};
