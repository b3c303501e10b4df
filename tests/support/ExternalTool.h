// Runs a command-line tool (objcopy, srec_cat, readelf, ...) in a folder and
// keeps what it printed.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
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
