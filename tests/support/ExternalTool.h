// Runs a command-line tool (objcopy, srec_cat, readelf, ...) in a folder and
// keeps what it printed. The tools run in the C locale (with UTF-8
// characters, for the paths): the tests read their output, which a tool
// translates into the user's language otherwise (readelf's "Unknown note
// type" in Turkish).
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct ToolRun {
    bool finished = false;
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};

inline ToolRun runTool(const QString& program, const QStringList& arguments, const QString& folder)
{
    ToolRun run;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    environment.remove(QStringLiteral("LANGUAGE"));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    run.finished = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.output = process.readAllStandardOutput();
    run.errors = process.readAllStandardError();
    return run;
}

// Runs the tool and fails the test unless it ends normally with status 0.
inline void expectToolSucceeds(const QString& program, const QStringList& arguments, const QString& folder)
{
    const ToolRun run = runTool(program, arguments, folder);
    ASSERT_TRUE(run.finished) << program.toStdString() << " did not run";
    ASSERT_EQ(run.exitCode, 0) << program.toStdString() << ": " << run.errors.toStdString();
}
