// scripts/run-fuzz.sh --brief in a scratch tree (its path with a blank)
// whose build step and fuzz targets are stand-ins: a target's finding fails
// the script, so does a target that never started, told apart from a
// finding, and every scratch corpus is removed all the same.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "ScriptFiles.h"

namespace {

const char* const kTargets[] = {"hexsrec", "elf",         "optionbytes", "modules",
                                "readback", "flashlayout", "devicedb",    "templates"};

TEST(RunFuzzScript, FindingFailsTheBriefRunAndLeavesNoScratchCorpus)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QDir tree(root.filePath(QStringLiteral("my tree")));
    ASSERT_TRUE(tree.mkpath(QStringLiteral("scripts")) && tree.mkpath(QStringLiteral("tools"))
                && tree.mkpath(QStringLiteral("build/fuzz/bin")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUILLON_SCRIPTS "/run-fuzz.sh"), tree.filePath(QStringLiteral("scripts/run-fuzz.sh"))));
    ASSERT_TRUE(writeScript(tree.filePath(QStringLiteral("scripts/install-deps.sh")), "exit 0\n"));
    ASSERT_TRUE(writeScript(tree.filePath(QStringLiteral("tools/cmake")), "#!/bin/sh\nexit 0\n"));
    // Each target records its scratch corpus (its first argument that is no
    // option); the templates target reports a finding; the elf target stops
    // before libFuzzer's first line, as one whose sanitizer refuses its
    // options does.
    const QByteArray target = "#!/bin/sh\n"
                              "for a; do case \"$a\" in -*) ;; *) echo \"$a\" >> \"$CORPUS_RECORD\"; break;; esac; done\n"
                              "case \"$0\" in *fuzz_elf) echo \"AddressSanitizer: ERROR: expected '=' in LSAN_OPTIONS\"; exit 1;; esac\n"
                              "echo 'INFO: Seed: 1234'\n"
                              "echo 'Done 5 runs in 1 second(s)'\n"
                              "case \"$0\" in *fuzz_templates) echo 'deadly signal'; exit 1;; esac\n"
                              "exit 0\n";
    for (const char* name : kTargets) {
        ASSERT_TRUE(tree.mkpath(QStringLiteral("tests/fuzz/corpus/") + QLatin1String(name)));
        ASSERT_TRUE(writeScript(tree.filePath(QStringLiteral("build/fuzz/bin/fuzz_") + QLatin1String(name)), target));
    }

    const QString record = tree.filePath(QStringLiteral("corpora.txt"));
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), tree.filePath(QStringLiteral("tools")) + QLatin1Char(':')
                                                   + environment.value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("CORPUS_RECORD"), record);
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QStringLiteral("bash"), {tree.filePath(QStringLiteral("scripts/run-fuzz.sh")), QStringLiteral("--brief")});
    ASSERT_TRUE(run.waitForFinished(60000));
    const QByteArray output = run.readAll();
    EXPECT_EQ(run.exitCode(), 1) << output.constData();
    EXPECT_TRUE(output.contains("fuzz target templates found a problem")) << output.constData();
    EXPECT_TRUE(output.contains("fuzz target elf did not start")) << output.constData();
    EXPECT_FALSE(output.contains("fuzz target elf found")) << output.constData();
    for (const char* name : {"hexsrec", "optionbytes", "modules", "readback", "flashlayout", "devicedb"})
        EXPECT_FALSE(output.contains(QByteArray("fuzz target ") + name)) << name;

    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> corpora = file.readAll().trimmed().split('\n');
    EXPECT_EQ(corpora.size(), 8);
    for (const QByteArray& corpus : corpora) {
        EXPECT_FALSE(corpus.isEmpty());
        const QString path = QString::fromUtf8(corpus);
        EXPECT_FALSE(QFileInfo::exists(path)) << corpus.constData();
        if (!corpus.isEmpty() && QFileInfo(path).isDir())
            QDir(path).removeRecursively(); // what a failing script left behind
    }
}

} // namespace
