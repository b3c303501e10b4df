// scripts/run-tests.sh, and the scripts/run-fuzz.sh it starts, in a
// scratch tree (its path with a blank) whose tools are stand-ins: both
// builds turn every compiler warning into an error, unless the environment
// says QUILLON_WARNINGS_AS_ERRORS=OFF, for a machine whose newer headers
// warn. scripts/check-gcc.sh the same way: GCC 12's two builds, every
// warning an error, and no claim of a clean tree after a failed build.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "ScriptFiles.h"

namespace {

// Runs `script` of the scratch `tree` with bash, its stand-in tools first
// on the PATH, cmake's record at `record` (removed first), and `set`
// (NAME=value; a NAME alone unsets it). Returns false where it did not end
// in time; otherwise its merged output and exit code.
bool runScript(const QDir& tree, const char* script, const QString& record, const QStringList& set,
               QByteArray& output, int& exitCode)
{
    QFile::remove(record);
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), tree.filePath(QStringLiteral("tools")) + QLatin1Char(':')
                                                   + environment.value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("CMAKE_RECORD"), record);
    for (const QString& assignment : set) {
        if (assignment.contains(QLatin1Char('=')))
            environment.insert(assignment.section(QLatin1Char('='), 0, 0), assignment.section(QLatin1Char('='), 1));
        else
            environment.remove(assignment);
    }
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QStringLiteral("bash"), {tree.filePath(QStringLiteral("scripts/") + QLatin1String(script))});
    if (!run.waitForFinished(120000))
        return false;
    output = run.readAll();
    exitCode = run.exitCode();
    return true;
}

TEST(WarningsOption, BothBuildsTakeItFromTheEnvironment)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QDir tree(root.filePath(QStringLiteral("my tree")));
    ASSERT_TRUE(tree.mkpath(QStringLiteral("scripts")) && tree.mkpath(QStringLiteral("tools"))
                && tree.mkpath(QStringLiteral("build/fuzz/bin")) && tree.mkpath(QStringLiteral("build/asan")));
    for (const char* script : {"run-tests.sh", "run-fuzz.sh"}) {
        const QString name = QStringLiteral("scripts/") + QLatin1String(script);
        ASSERT_TRUE(QFile::copy(QStringLiteral(QUILLON_SCRIPTS "/") + QLatin1String(script), tree.filePath(name)));
    }
    for (const char* script : {"install-deps.sh", "list-skipped-tests.sh"})
        ASSERT_TRUE(writeScript(tree.filePath(QStringLiteral("scripts/") + QLatin1String(script)), "exit 0\n"));
    // cmake notes each configuration's line; ctest passes.
    ASSERT_TRUE(writeScript(tree.filePath(QStringLiteral("tools/cmake")),
                            "#!/bin/sh\n[ \"$1\" = -S ] && echo \"$*\" >> \"$CMAKE_RECORD\"\nexit 0\n"));
    ASSERT_TRUE(writeScript(tree.filePath(QStringLiteral("tools/ctest")),
                            "#!/bin/sh\necho '100% tests passed, 0 tests failed out of 1'\n"));
    // Every fuzz target the script names runs and finds nothing.
    QFile fuzzScript(tree.filePath(QStringLiteral("scripts/run-fuzz.sh")));
    ASSERT_TRUE(fuzzScript.open(QIODevice::ReadOnly));
    const QRegularExpressionMatch list =
        QRegularExpression(QStringLiteral("\\ntargets=\\(([^)]*)\\)")).match(QString::fromUtf8(fuzzScript.readAll()));
    ASSERT_TRUE(list.hasMatch());
    for (const QString& target : list.captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        ASSERT_TRUE(tree.mkpath(QStringLiteral("tests/fuzz/corpus/") + target));
        ASSERT_TRUE(writeScript(tree.filePath(QStringLiteral("build/fuzz/bin/fuzz_") + target),
                                "#!/bin/sh\necho 'INFO: Seed: 1234'\necho 'Done 5 runs in 1 second(s)'\n"));
    }

    const QString record = tree.filePath(QStringLiteral("configured.txt"));
    struct Case {
        const char* name;
        const char* value;  // null: the variable unset
        const char* option;
    };
    for (const Case& c : {Case{"unset", nullptr, "ON"}, Case{"OFF", "OFF", "OFF"}, Case{"ON", "ON", "ON"}}) {
        SCOPED_TRACE(c.name);
        QByteArray output;
        int exitCode = -1;
        ASSERT_TRUE(runScript(tree, "run-tests.sh", record,
                              {c.value ? QStringLiteral("QUILLON_WARNINGS_AS_ERRORS=") + QLatin1String(c.value)
                                       : QStringLiteral("QUILLON_WARNINGS_AS_ERRORS")},
                              output, exitCode));
        EXPECT_EQ(exitCode, 0) << output.constData();

        // The fuzz targets' build, then the suite's.
        QFile configured(record);
        ASSERT_TRUE(configured.open(QIODevice::ReadOnly)) << output.constData();
        const QList<QByteArray> lines = configured.readAll().trimmed().split('\n');
        ASSERT_EQ(lines.size(), 2) << output.constData();
        EXPECT_TRUE(lines[0].contains("/build/fuzz ")) << lines[0].constData();
        EXPECT_TRUE(lines[1].contains("/build/asan ")) << lines[1].constData();
        for (const QByteArray& line : lines) {
            EXPECT_EQ(line.count("-DQUILLON_WARNINGS_AS_ERRORS="), 1) << line.constData();
            EXPECT_TRUE(line.split(' ').contains(QByteArray("-DQUILLON_WARNINGS_AS_ERRORS=") + c.option))
                << line.constData();
        }
    }
}

TEST(WarningsOption, GccCheckBuildsDebugAndReleaseAsErrorsAndClaimsNothingAfterAFailure)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QDir tree(root.filePath(QStringLiteral("my tree")));
    ASSERT_TRUE(tree.mkpath(QStringLiteral("scripts")) && tree.mkpath(QStringLiteral("tools")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUILLON_SCRIPTS "/check-gcc.sh"),
                            tree.filePath(QStringLiteral("scripts/check-gcc.sh"))));
    ASSERT_TRUE(writeScript(tree.filePath(QStringLiteral("scripts/install-deps.sh")), "exit 0\n"));
    // cmake notes each of its lines; the build of the folder that
    // FAILING_BUILD names fails with status 3.
    ASSERT_TRUE(writeScript(tree.filePath(QStringLiteral("tools/cmake")),
                            "#!/bin/sh\necho \"$*\" >> \"$CMAKE_RECORD\"\n"
                            "[ \"$1\" = --build ] && [ \"$2\" = \"$FAILING_BUILD\" ] && exit 3\nexit 0\n"));
    const QString record = tree.filePath(QStringLiteral("cmake.txt"));
    const QString debug = tree.filePath(QStringLiteral("build/gcc-debug"));
    const QString release = tree.filePath(QStringLiteral("build/gcc-release"));
    const QByteArray claim = "builds without a compiler warning under GCC 12";
    struct Case {
        const char* name;
        QString failing;
        int status;
        int lines;  // cmake's lines: each configuration and build until the first failure
    };
    for (const Case& c : {Case{"both clean", QString(), 0, 4}, Case{"Debug warns", debug, 3, 2},
                          Case{"Release warns", release, 3, 4}}) {
        SCOPED_TRACE(c.name);
        QByteArray output;
        int exitCode = -1;
        ASSERT_TRUE(runScript(tree, "check-gcc.sh", record, {QStringLiteral("FAILING_BUILD=") + c.failing}, output,
                              exitCode));
        EXPECT_EQ(exitCode, c.status) << output.constData();
        EXPECT_EQ(output.contains(claim), c.status == 0) << output.constData();

        QFile noted(record);
        ASSERT_TRUE(noted.open(QIODevice::ReadOnly)) << output.constData();
        const QList<QByteArray> lines = noted.readAll().trimmed().split('\n');
        ASSERT_EQ(lines.size(), c.lines) << output.constData();
        const char* types[] = {"Debug", "Release"};
        const QString folders[] = {debug, release};
        for (int i = 0; i < c.lines / 2; ++i) {
            const QList<QByteArray> configure = lines[2 * i].split(' ');
            EXPECT_TRUE(configure.contains("-DCMAKE_BUILD_TYPE=" + QByteArray(types[i]))) << lines[2 * i].constData();
            EXPECT_TRUE(configure.contains("-DQUILLON_WARNINGS_AS_ERRORS=ON")) << lines[2 * i].constData();
            EXPECT_TRUE(configure.contains("-DCMAKE_CXX_COMPILER=g++-12")) << lines[2 * i].constData();
            EXPECT_TRUE(configure.contains("-DCMAKE_C_COMPILER=gcc-12")) << lines[2 * i].constData();
            // Every warning of the build listed in one run.
            EXPECT_EQ(lines[2 * i + 1], "--build " + folders[i].toUtf8() + " -- -k 0");
        }
    }
}

} // namespace
