// The files of one run written all or none: a failure at any file leaves
// every target as it was before the run and no temporary file behind; and
// two spellings of one file are told apart from two files.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <QProcess>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AtomicFileSet.h"
#include "OtherUser.h"
#include "ScratchFolderTest.h"

namespace {

using Result = AtomicFileWriter::Result;

class AtomicFileSetTest : public ScratchFolderTest {};

// A target that cannot be replaced, made so by one fault class: an
// immutable file (chattr +i) or a mount point (a file bind-mounted over
// it). Undone when the fault goes out of scope.
class Fault {
public:
    enum Kind { Immutable, MountPoint };

    Fault(Kind kind, const QString& target) : kind_(kind), target_(target)
    {
        if (kind_ == Immutable) {
            made_ = QProcess::execute("chattr", {"+i", target_}) == 0;
        } else {
            if (source_.isValid()) {
                const QString source = source_.filePath("source");
                QFile file(source);
                made_ = file.open(QIODevice::WriteOnly) && file.write("mounted") == 7;
                file.close();
                made_ = made_ && ::mount(QFile::encodeName(source).constData(), QFile::encodeName(target_).constData(),
                                         nullptr, MS_BIND, nullptr) == 0;
            }
        }
    }
    ~Fault()
    {
        if (!made_)
            return;
        if (kind_ == Immutable)
            QProcess::execute("chattr", {"-i", target_});
        else
            ::umount2(QFile::encodeName(target_).constData(), MNT_DETACH);
    }
    Fault(const Fault&) = delete;
    Fault& operator=(const Fault&) = delete;

    bool made() const { return made_; }

private:
    Kind kind_;
    QString target_;
    QTemporaryDir source_;
    bool made_ = false;
};

TEST_F(AtomicFileSetTest, WritesEveryFileInOrder)
{
    write("b.zvl", "old b");
    AtomicFileSet files;
    files.add(path("a.zvl"), "module a");
    files.add(path("b.zvl"), "module b");
    files.add(path("clear.elf"), "clear");
    QList<int> started;
    int failed = 7;
    EXPECT_EQ(files.write(&failed, [&](int index) { started << index; }), Result::Written);
    EXPECT_EQ(failed, -1);
    EXPECT_EQ(started, (QList<int>{0, 1, 2}));
    EXPECT_EQ(read("a.zvl"), QByteArray("module a"));
    EXPECT_EQ(read("b.zvl"), QByteArray("module b"));
    EXPECT_EQ(read("clear.elf"), QByteArray("clear"));
    EXPECT_EQ(entries(), (QStringList{"a.zvl", "b.zvl", "clear.elf"}));
}

// A later file that cannot be written refuses the whole run: files that
// were there keep their bytes, new ones never appear.
TEST_F(AtomicFileSetTest, LaterFailureLeavesNothingOfTheRun)
{
    struct Case {
        const char* name;
        const char* failingFile;
        Result result;
    };
    for (const Case& c : {Case{"missing folder", "none/clear.elf", Result::CannotCreate},
                          Case{"folder in the way", "dir", Result::ReplaceFailed}}) {
        SCOPED_TRACE(c.name);
        QDir(folder.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder.path()));
        ASSERT_TRUE(QDir(folder.path()).mkdir("dir"));
        write("a0.zvl", "old a0");
        AtomicFileSet files;
        files.add(path("a0.zvl"), "new a0");
        files.add(path("a1.zvl"), "new a1");
        files.add(path(c.failingFile), "clear");
        int failed = -1;
        EXPECT_EQ(files.write(&failed), c.result);
        EXPECT_EQ(failed, 2);
        EXPECT_EQ(read("a0.zvl"), QByteArray("old a0"));
        EXPECT_EQ(entries(), (QStringList{"a0.zvl", "dir"}));
    }
}

// A target that cannot take its new file, at any place of the set: every
// target that had an old version still holds it byte for byte (those put in
// place before the failure get it back), a target that had none is gone,
// and no temporary or kept-aside file stays beside them.
TEST_F(AtomicFileSetTest, TargetThatCannotBeReplacedKeepsEveryOldFile)
{
    struct Case {
        const char* name;
        Fault::Kind kind;
        int failing;
        Result result;
    };
    const Case cases[] = {
        {"immutable first", Fault::Immutable, 0, Result::CannotCreate},
        {"immutable last", Fault::Immutable, 3, Result::CannotCreate},
        {"mount point first", Fault::MountPoint, 0, Result::ReplaceFailed},
        {"mount point second", Fault::MountPoint, 2, Result::ReplaceFailed},
        {"mount point last", Fault::MountPoint, 3, Result::ReplaceFailed},
    };
    // Old versions of the four targets; "new0.zvl" had none.
    const QStringList names{"a0.zvl", "new0.zvl", "a2.zvl", "clear.elf"};
    const QList<QByteArray> old{"old a0", QByteArray(), "old a2", "old clear"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder.path()));
        for (int i = 0; i < names.size(); ++i) {
            if (!old[i].isEmpty())
                write(names[i], old[i]);
        }
        const QStringList before = entries();
        QMap<QString, QByteArray> bytesBefore;
        for (const QString& name : before)
            bytesBefore[name] = read(name);
        Fault fault(c.kind, path(names[c.failing]));
        if (!fault.made()) {
            GTEST_SKIP() << (c.kind == Fault::Immutable ? "chattr +i is refused here (no root, or a file system "
                                                          "without the immutable flag)"
                                                        : "bind mounts are refused here (no root or no mount right)");
        }
        bytesBefore[names[c.failing]] = read(names[c.failing]);

        AtomicFileSet files;
        for (const QString& name : names)
            files.add(path(name), "new " + name.toUtf8());
        int failed = -1;
        EXPECT_EQ(files.write(&failed), c.result);
        EXPECT_EQ(failed, c.failing);
        EXPECT_EQ(entries(), before);
        for (const QString& name : before)
            EXPECT_EQ(read(name), bytesBefore[name]) << name.toStdString();
    }
}

// Another user's file in a sticky folder (such as /tmp) may be written but
// not renamed over: the set, run as a user who owns the other targets,
// fails at that file and gives the ones already in place their old
// versions back.
TEST_F(AtomicFileSetTest, OtherUsersFileInAStickyFolderKeepsEveryOldFile)
{
    const QString nobodyCannot = OtherUser::missing({folder.path()});
    if (!nobodyCannot.isEmpty())
        GTEST_SKIP() << nobodyCannot.toStdString();
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 01777), 0);
    for (const char* own : {"a0.zvl", "a1.zvl"}) {
        write(own, QByteArray("old ") + own);
        ASSERT_TRUE(OtherUser::give(path(own)));
    }
    write("roots.elf", "root's clear copy");
    ASSERT_EQ(::chmod(QFile::encodeName(path("roots.elf")).constData(), 0666), 0);

    const int code = OtherUser::run([this] {
        AtomicFileSet files;
        files.add(path("a0.zvl"), "new a0");
        files.add(path("new.zvl"), "new module");
        files.add(path("a1.zvl"), "new a1");
        files.add(path("roots.elf"), "new clear");
        int failed = -1;
        return files.write(&failed) == Result::ReplaceFailed && failed == 3
                       && AtomicFileWriter::lastFailureReason() == QString::fromLocal8Bit(std::strerror(EPERM))
                   ? 0
                   : 1;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(read("a0.zvl"), QByteArray("old a0.zvl"));
    EXPECT_EQ(read("a1.zvl"), QByteArray("old a1.zvl"));
    EXPECT_EQ(read("roots.elf"), QByteArray("root's clear copy"));
    EXPECT_EQ(entries(), (QStringList{"a0.zvl", "a1.zvl", "roots.elf"}));
}

// Hidden files beside a target that earlier runs left: those nobody holds
// go with the next run writing that target; a live run's temporary file
// (locked), a file an unfinished journal names (left for the recovery that
// puts its set back), another target's files and names the writers never
// give stay.
TEST_F(AtomicFileSetTest, NextRunRemovesLeftoversOfEndedRunsOnly)
{
    QTemporaryDir state;
    ASSERT_TRUE(state.isValid());
    const QByteArray savedState = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    ASSERT_TRUE(QDir(state.path()).mkpath("Quillon"));
    // An ended run's journal that names a kept-aside old module.
    const QString journaled = path(".out.zvl.~Kept0001");
    QFile journal(state.path() + "/Quillon/run-1-Ended001.journal");
    ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
    journal.write("quillon-run 1\nT " + QFile::encodeName(path("out.zvl")).toPercentEncoding("/") + ' '
                  + QFile::encodeName(journaled).toPercentEncoding("/") + "\n");
    journal.close();

    write("out.zvl", "old module");
    const QStringList kept{".out.zvl.~Live0001", ".out.zvl.~Kept0001", ".other.zvl.~Stale001", ".out.zvl.~short",
                           ".out.zvl.~Stale00!"};
    for (const QString& name : kept + QStringList{".out.zvl.~Stale001", ".out.zvl.~Stale002"})
        write(name, "left");
    const int live = ::open(QFile::encodeName(path(".out.zvl.~Live0001")).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);

    AtomicFileSet files;
    files.add(path("out.zvl"), "new module");
    EXPECT_EQ(files.write(), Result::Written);
    ::close(live);
    if (savedState.isNull())
        qunsetenv("XDG_STATE_HOME");
    else
        qputenv("XDG_STATE_HOME", savedState);

    EXPECT_EQ(read("out.zvl"), QByteArray("new module"));
    QStringList expected = kept + QStringList{"out.zvl"};
    expected.sort();
    QStringList actual = entries();
    actual.sort();
    EXPECT_EQ(actual, expected);
}

TEST_F(AtomicFileSetTest, FirstFileFailingWritesNoLaterOne)
{
    AtomicFileSet files;
    files.add(path("none/a.zvl"), "a");
    files.add(path("b.zvl"), "b");
    QList<int> started;
    int failed = -1;
    EXPECT_EQ(files.write(&failed, [&](int index) { started << index; }), Result::CannotCreate);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(started, QList<int>{0});
    EXPECT_TRUE(entries().isEmpty());
}

TEST_F(AtomicFileSetTest, RepeatedFileAcrossSpellings)
{
    write("in.elf", "elf");
    ASSERT_TRUE(QDir(folder.path()).mkdir("sub"));
    ASSERT_TRUE(QFile::link(path("in.elf"), path("link.elf")));
    ASSERT_EQ(::link(QFile::encodeName(path("in.elf")).constData(), QFile::encodeName(path("hard.elf")).constData()), 0);
    ASSERT_TRUE(QFile::link(path("out.zvl"), path("ahead.zvl")));
    struct Case {
        const char* name;
        QStringList paths;
        int repeated;
    };
    const Case cases[] = {
        {"all distinct", {path("in.elf"), path("out.zvl"), path("clear.elf")}, -1},
        {"output is the input", {path("in.elf"), path("out.zvl"), path("in.elf")}, 2},
        {"through a link", {path("in.elf"), path("out.zvl"), path("link.elf")}, 2},
        {"through a hard link", {path("in.elf"), path("out.zvl"), path("hard.elf")}, 2},
        {"dotted folder, file not yet there", {path("in.elf"), path("out.zvl"), path("sub/../out.zvl")}, 2},
        {"same name, other folder", {path("out.zvl"), path("sub/out.zvl")}, -1},
        {"link to an output not yet there", {path("in.elf"), path("out.zvl"), path("ahead.zvl")}, 2},
        {"empty list", {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AtomicFileSet::firstRepeatedFile(c.paths), c.repeated);
    }
}

} // namespace
