// Runs the built command-line program as a black box: in a folder of the
// test's choice, with arguments, and collects its exit code and its console
// lines with the colour sequences removed.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

struct CliRun {
    int exitCode = -1;
    bool finished = false;
    QByteArray rawOutput;
    QByteArray errorOutput;
    // Standard output without colour sequences, split at line feeds.
    QStringList lines;

    bool hasLine(const QString& text) const { return lines.contains(text); }
    // The index of the first line equal to `text`, -1 when there is none.
    int lineIndex(const QString& text) const { return lines.indexOf(text); }
};

struct CliOptions {
    // Environment variables removed for the run.
    QStringList unset;
    // The program to run; empty for the built one.
    QString program;
    // Environment variables set for the run, as NAME=value.
    QStringList set;
};

QString cliProgramPath();

CliRun runCli(const QStringList& arguments, const QString& workingFolder, const CliOptions& options = {});

// Runs the program as runCli does, its standard output a terminal (a
// pseudo-terminal in raw mode, so its bytes come as written) instead of a
// pipe; standard error stays a pipe. Not finished when no terminal can be
// opened.
CliRun runCliInTerminal(const QStringList& arguments, const QString& workingFolder);

// Runs the program with files limited to `kib` KiB (ulimit -f in a bash
// subshell that leaves SIGXFSZ at its default, so that what is tried is
// the program's own handling of the signal). `options` as for runCli, its
// program the one run under the limit.
CliRun runCliUnderFileSizeLimit(int kib, const QStringList& arguments, const QString& workingFolder,
                                const CliOptions& options = {});

// Why the program cannot be run as the unprivileged user nobody in
// `workingFolder`; empty when it can. Where nobody cannot reach the build
// folder, the runs use a copy of the program's folder that nobody reaches.
QString nobodyCannotRun(const QString& workingFolder);
// The program that the runs as nobody start: the built one where nobody
// reaches it, else its copy with its folder's libraries and data that
// nobody reaches; empty when there is none (nobodyCannotRun says why).
QString nobodyProgram();
// Another program of the test layout (its libraries beside it, as the
// command-line program's) as nobody can start it: itself where nobody
// reaches it, else placed beside nobodyProgram()'s copy; empty when
// neither can be had.
QString nobodyCopyOf(const QString& program);

// Runs the program as the unprivileged user nobody through setpriv;
// `workingFolder` and the files the run needs must be open to that user.
// `set` as in CliOptions.
CliRun runCliAsNobody(const QStringList& arguments, const QString& workingFolder, const QStringList& set = {});
// The same with `options`: its program (open to nobody, with its libraries)
// in place of the built one when given, its variables set and unset.
CliRun runCliAsNobody(const QStringList& arguments, const QString& workingFolder, const CliOptions& options);

// Every entry of `folder` whose name starts with a dot: the temporary and
// kept-aside files of the writers, which no run may leave behind.
QStringList hiddenEntries(const QString& folder);

// Removes the ANSI colour sequences that the console sink writes.
QString stripColours(const QByteArray& output);

// Copies the program beside the shared library it needs into `folder`, so a
// run can find files in "its own" folder without touching the build tree.
QString copyProgramInto(const QString& folder);

// The same in a new folder `folder`, with links to the schemas and tools
// beside the built program ("Template", "Utilities"), so that the copy runs
// as installed there; empty when the folder cannot be made.
// `program`, when given, is the program whose folder the copy is taken
// from (the copy that the user nobody reaches: nobodyProgram()).
QString copyInstalledProgramInto(const QString& folder, const QString& program = QString());

QByteArray readWhole(const QString& path);
bool writeWhole(const QString& path, const QByteArray& bytes);
