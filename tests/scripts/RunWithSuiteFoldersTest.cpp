// The launcher under which ctest runs every test (run_with_suite_folders):
// its command gets a home and a runtime folder of its own, owner-only, in
// the temporary folder, and none of the user's XDG folders; its exit
// status is the command's, a command ended by a signal included; and the
// folder goes once the command has ended, however it ended, with whatever
// the command left in it, and nothing a link there leads to.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(RunWithSuiteFolders, CommandGetsFoldersOfItsOwnThatGoWithIt)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    QDir top(scratch.path());
    ASSERT_TRUE(top.mkpath(QStringLiteral("tmp")) && top.mkpath(QStringLiteral("user/state"))
                && top.mkpath(QStringLiteral("outside")));
    const QString outsideFile = top.filePath(QStringLiteral("outside/kept"));
    {
        QFile file(outsideFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("kept") == 4);
    }
    const QString seen = top.filePath(QStringLiteral("seen.txt"));

    // The command notes what it was given, leaves a folder closed to its
    // owner, a link to a folder outside and, as root, a file of nobody's,
    // and ends as the case says.
    const QString script = QStringLiteral(
        "set -e\n"
        "stat -c '%a %U' \"$QUILLON_SUITE_FOLDER\" \"$HOME\" \"$XDG_RUNTIME_DIR\" > \"$SEEN\"\n"
        "printf '%s\\n' \"$QUILLON_SUITE_FOLDER\" \"$HOME\" \"$XDG_RUNTIME_DIR\" "
        "\"${XDG_STATE_HOME-unset}\" \"${XDG_CONFIG_HOME-unset}\" \"${XDG_CACHE_HOME-unset}\" "
        "\"${XDG_DATA_HOME-unset}\" >> \"$SEEN\"\n"
        "mkdir -p \"$HOME/.local/state/Quillon/closed\"\n"
        "echo record > \"$HOME/.local/state/Quillon/closed/run.journal\"\n"
        "chmod 000 \"$HOME/.local/state/Quillon/closed\"\n"
        "ln -s \"$OUTSIDE\" \"$HOME/link\"\n"
        "chmod 500 \"$HOME/.local/state/Quillon\"\n"
        "if [ \"$(id -u)\" = 0 ]; then echo x > \"$XDG_RUNTIME_DIR/nobody's\"; chown nobody \"$XDG_RUNTIME_DIR/nobody's\"; fi\n"
        "case \"$END\" in signal) kill -ABRT $$;; *) exit \"$END\";; esac\n");
    struct Case {
        const char* end;
        int status;
    };
    for (const Case& c : {Case{"0", 0}, Case{"3", 3}, Case{"signal", 128 + SIGABRT}}) {
        SCOPED_TRACE(c.end);
        QFile::remove(seen);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QUILLON_SUITE_FOLDER"));
        environment.insert(QStringLiteral("TMPDIR"), top.filePath(QStringLiteral("tmp")));
        environment.insert(QStringLiteral("HOME"), top.filePath(QStringLiteral("user")));
        for (const char* name : {"XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME",
                                 "XDG_RUNTIME_DIR"})
            environment.insert(QLatin1String(name), top.filePath(QStringLiteral("user/state")));
        environment.insert(QStringLiteral("SEEN"), seen);
        environment.insert(QStringLiteral("OUTSIDE"), top.filePath(QStringLiteral("outside")));
        environment.insert(QStringLiteral("END"), QLatin1String(c.end));
        QProcess run;
        run.setProcessEnvironment(environment);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(QStringLiteral(QUILLON_RUN_WITH_SUITE_FOLDERS), {QStringLiteral("bash"), QStringLiteral("-c"), script});
        ASSERT_TRUE(run.waitForFinished(60000));
        const QByteArray output = run.readAll();
        EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(run.exitCode(), c.status) << output.constData();

        QFile file(seen);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << output.constData();
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        ASSERT_GE(lines.size(), 10) << lines.join(QLatin1Char('\n')).toStdString();
        const QString folder = lines[3];
        EXPECT_EQ(QFileInfo(folder).absolutePath(), top.filePath(QStringLiteral("tmp")));
        EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(QLatin1String("quillon-suite-")));
        EXPECT_EQ(lines[4], folder + QStringLiteral("/home"));
        EXPECT_EQ(lines[5], folder + QStringLiteral("/runtime"));
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(lines[i].startsWith(QLatin1String("700 "))) << lines[i].toStdString();
        for (int i = 6; i < 10; ++i)
            EXPECT_EQ(lines[i], QStringLiteral("unset")) << i;

        // The folder went, and only it.
        EXPECT_FALSE(QFileInfo::exists(folder));
        EXPECT_TRUE(QDir(top.filePath(QStringLiteral("tmp"))).isEmpty());
        EXPECT_TRUE(QDir(top.filePath(QStringLiteral("user/state"))).isEmpty());
        QFile kept(outsideFile);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("kept"));
    }
}

} // namespace
