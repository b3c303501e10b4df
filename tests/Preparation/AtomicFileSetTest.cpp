// The files of one run written all or none: a failure at any file leaves
// every target as it was before the run and no temporary file behind; and
// two spellings of one file are told apart from two files.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <iostream>
#include <tuple>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <QProcess>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AtomicFileSet.h"
#include "CapturedMessages.h"
#include "ContentDigest.h"
#include "DisplayMng.h"
#include "OtherUser.h"
#include "RecordText.h"
#include "RunJournal.h"
#include "RunRecovery.h"
#include "ScratchFolderTest.h"
#include "UserLocale.h"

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
                       && AtomicFileWriter::lastFailureReason()
                              == UserLocale::reason(EPERM) + QStringLiteral("; the earlier files are kept")
                   ? 0
                   : 1;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(read("a0.zvl"), QByteArray("old a0.zvl"));
    EXPECT_EQ(read("a1.zvl"), QByteArray("old a1.zvl"));
    EXPECT_EQ(read("roots.elf"), QByteArray("root's clear copy"));
    EXPECT_EQ(entries(), (QStringList{"a0.zvl", "a1.zvl", "roots.elf"}));
}

// The records of a run in a state folder of the test's own: made through
// the journal itself, copied as the record of a run that ended, and read
// back by the recovery.
class RecoveryTest : public ScratchFolderTest {
protected:
    void SetUp() override
    {
        ScratchFolderTest::SetUp();
        ASSERT_TRUE(state.isValid());
        savedState = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
        ASSERT_TRUE(QDir(state.path()).mkpath("Quillon"));
        ASSERT_EQ(::chmod(QFile::encodeName(records()).constData(), 0700), 0);
    }
    void TearDown() override
    {
        if (savedState.isNull())
            qunsetenv("XDG_STATE_HOME");
        else
            qputenv("XDG_STATE_HOME", savedState);
    }

public:
    QString records() const { return state.path() + QStringLiteral("/Quillon"); }

    // The bytes of a record that `notes` writes.
    QByteArray record(const std::function<void(RunJournal&)>& notes)
    {
        const QStringList earlier = QDir(records()).entryList({"run-*.journal"}, QDir::Files);
        RunJournal journal;
        EXPECT_TRUE(journal.open());
        notes(journal);
        QStringList names = QDir(records()).entryList({"run-*.journal"}, QDir::Files);
        for (const QString& name : earlier)
            names.removeAll(name);
        EXPECT_EQ(names.size(), 1);
        QFile file(records() + QLatin1Char('/') + names.value(0));
        const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        journal.finish();
        return bytes;
    }

    // Puts `bytes` in the state folder as the record of an ended run.
    QString plant(const QByteArray& bytes, const QString& name = QStringLiteral("run-1-Planted1.journal"))
    {
        const QString at = records() + QLatin1Char('/') + name;
        QFile file(at);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        EXPECT_EQ(file.write(bytes), bytes.size());
        file.close();
        EXPECT_EQ(::chmod(QFile::encodeName(at).constData(), 0600), 0);
        return at;
    }

    // A record of the current format whose lines `body` the writer would
    // refuse, with its end mark, as a hand-edited record may be.
    static QByteArray signedText(const QByteArray& body)
    {
        const QByteArray text = RecordText::header() + body;
        return text + RecordText::endMark(RecordText::checksum(RecordText::kChecksumStart, text));
    }

    // The digest of `bytes`, as the writer notes a new file's.
    static QByteArray digestOf(const QByteArray& bytes)
    {
        ContentDigest digest;
        digest.add(bytes.constData(), bytes.size());
        return digest.finish();
    }

    // Every file of the scratch folder with its bytes.
    QMap<QString, QByteArray> snapshot() const
    {
        QMap<QString, QByteArray> files;
        for (const QString& name : entries())
            files[name] = read(name);
        return files;
    }

    // The warnings of one recovery, a line each.
    std::string recover()
    {
        CapturedMessages captured;
        AtomicFileSet::recoverEndedRuns();
        QStringList warnings;
        for (const CapturedMessage& message : captured.messages()) {
            if (message.level == Warning)
                warnings << QString::fromStdWString(message.text).trimmed().remove(QRegularExpression("^Warning: "));
        }
        return warnings.join(QLatin1Char('\n')).toStdString();
    }

    QStringList recordEntries() const
    {
        return QDir(records()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                         QDir::Name);
    }

    // The state of a two-file set as a run leaves it when killed: the old
    // "a.zvl" (none when `hadOldA` is false) and "b.zvl" in place, the new
    // files finished beside them, the record of their places made; `placed`
    // of them (in order) have taken their places, the first by an exchange,
    // which leaves the old file under the temporary's name. The record's
    // bytes.
    QByteArray killedSet(int placed, bool hadOldA = true)
    {
        const QString a = path("a.zvl"), b = path("b.zvl");
        const QString ta = path(".a.zvl.~TmpA0001"), tb = path(".b.zvl.~TmpB0001");
        if (hadOldA)
            write("a.zvl", "old a");
        write("b.zvl", "old b");
        write(".a.zvl.~TmpA0001", "new a");
        write(".b.zvl.~TmpB0001", "new b");
        return record([&](RunJournal& journal) {
            std::vector<RunJournal::Place> places;
            for (const auto& [target, temporary, aside] :
                 {std::make_tuple(a, ta, path(".a.zvl.~AsdA0001")), std::make_tuple(b, tb, path(".b.zvl.~AsdB0001"))}) {
                journal.noteTemporary(target, temporary);
                journal.noteMade(temporary, RunJournal::Identity::at(temporary));
                places.push_back({target, temporary, aside, RunJournal::Identity::at(target),
                                  RunJournal::Identity::at(temporary), RunJournal::Identity::ofFolder(folder.path()),
                                  ContentDigest::ofFile(temporary), ContentDigest::ofFile(target)});
            }
            EXPECT_TRUE(journal.notePlaces(places));
            if (placed >= 1) {
                EXPECT_EQ(::renameat2(AT_FDCWD, QFile::encodeName(ta).constData(), AT_FDCWD,
                                      QFile::encodeName(a).constData(), hadOldA ? RENAME_EXCHANGE : RENAME_NOREPLACE),
                          0);
            }
            if (placed >= 2) {
                EXPECT_EQ(::rename(QFile::encodeName(tb).constData(), QFile::encodeName(b).constData()), 0);
            }
        });
    }

    QTemporaryDir state;
    QByteArray savedState;
};

// A record that is damaged, of an older format, too large, or that names
// files the writers never make (a visible file, a relative path, a NUL in a
// name, a hidden name in another folder, a folder not of mkdtemp's form,
// a place kept aside under a visible name) touches nothing: it is set aside
// under a name of its own with one warning, and a later start finds nothing.
TEST_F(RecoveryTest, RecordNotOfTheWritersTouchesNothing)
{
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    write("thesis.txt", "my thesis");
    write("out.kpv", "package");
    write(".out.kpv.~Abcdefgh", "left");
    ASSERT_TRUE(QDir(folder.path()).mkdir(".signed.bin.~backup1"));
    const QString hidden = path(".out.kpv.~Abcdefgh");
    const auto noted = [](const QString& target, const QString& temporary) {
        return signedText(RecordText::temporaryLine(target, temporary));
    };
    const QByteArray whole = record([&](RunJournal& journal) {
        journal.noteTemporary(path("out.kpv"), hidden);
        journal.noteMade(hidden, RunJournal::Identity::at(hidden));
    });
    QByteArray altered = whole;
    const int digit = altered.indexOf("T /") + 3;
    altered[digit] = altered[digit] == 'x' ? 'y' : 'x';
    QByteArray oversized = whole;
    oversized.append(QByteArray(int(RecordStore::kLargestRecord), 'T'));
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* what;
        // The record's well-formed lines name a target: the hidden file
        // beside it is named with its size, and left as it is.
        bool namesHidden = false;
    };
    const Case cases[] = {
        {"a visible file", noted(path("out.kpv"), path("thesis.txt")), "damaged"},
        {"a relative path", noted("out.kpv", ".out.kpv.~Abcdefgh"), "damaged"},
        {"a NUL in a name", noted(path("out.kpv"), hidden + QChar(0) + "/../thesis.txt"), "damaged"},
        {"a hidden name in another folder", noted(path("out.kpv"), other.path() + "/.out.kpv.~Abcdefgh"), "damaged"},
        {"a folder not of mkdtemp's form",
         signedText(RecordText::folderLine(path("signed.bin"), path(".signed.bin.~backup1"))), "damaged"},
        {"a place kept aside under a visible name",
         signedText(RecordText::temporaryLine(path("out.kpv"), hidden)
                    + RecordText::placeLine({path("out.kpv"), hidden, path("thesis.txt"),
                                             RunJournal::Identity::at(path("out.kpv")), RunJournal::Identity::at(hidden),
                                             {}, digestOf("left")})),
         "damaged", true},
        // The places of a run, then a file it named: out of order.
        {"a name after the places",
         signedText(RecordText::temporaryLine(path("out.kpv"), hidden)
                    + RecordText::placeLine({path("out.kpv"), hidden, path(".out.kpv.~Asideaaa"),
                                             RunJournal::Identity::at(path("out.kpv")), RunJournal::Identity::at(hidden),
                                             {}, digestOf("left")})
                    + RecordText::temporaryLine(path("out.kpv"), path(".out.kpv.~Zzzzzzzz"))),
         "damaged", true},
        {"an altered byte", altered, "damaged"},
        {"cut before its end mark", whole.left(whole.size() - 5), "damaged", true},
        {"larger than the bound", oversized, "damaged"},
        {"empty", QByteArray(), "damaged"},
        {"a format of no known version",
         "quillon-run 0\nT " + QFile::encodeName(path("out.kpv")).toPercentEncoding("/") + ' '
             + QFile::encodeName(hidden).toPercentEncoding("/") + "\n",
         "of an older format"},
    };
    const QMap<QString, QByteArray> before = snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString planted = plant(c.bytes);
        const std::string warnings = recover();
        EXPECT_EQ(snapshot(), before);
        EXPECT_TRUE(QFileInfo(path(".signed.bin.~backup1")).isDir());
        EXPECT_EQ(warnings, QStringLiteral("The record %1 of a stopped run is %2 and set aside as %1.damaged; ")
                                    .arg(planted, QLatin1String(c.what))
                                    .toStdString()
                      + (c.namesHidden ? QStringLiteral("no target is touched; hidden files beside its files that it "
                                                        "cannot tell are left as they are: %1 (%2 bytes)")
                                             .arg(hidden)
                                             .arg(QFileInfo(hidden).size())
                                             .toStdString()
                                       : std::string("no file is touched")));
        EXPECT_EQ(recordEntries(), QStringList{"run-1-Planted1.journal.damaged"});
        EXPECT_TRUE(recover().empty());
        QFile::remove(planted + ".damaged");
    }
    // The well-formed record of the same files is acted on.
    plant(whole);
    recover();
    EXPECT_FALSE(QFile::exists(hidden));
    EXPECT_EQ(read("thesis.txt"), QByteArray("my thesis"));
    EXPECT_TRUE(recordEntries().isEmpty());
}

// Set-aside records are bounded: the newest few are kept whole, the oldest
// go, and only files the program set aside (the exact name form, the user's
// own regular file of one link, beginning with a version mark). No file is
// shortened; the user's files of names like the records', a user's file
// hard-linked under a record's name, and a file the program never wrote
// stay as they are, whole.
TEST_F(RecoveryTest, SetAsideRecordsAreBoundedToThoseTheProgramSetAside)
{
    QMap<QString, QByteArray> users;
    for (const char* name : {"notes.damaged", "run-x.journal-old.damaged", "run-notes.journal.txt.damaged",
                             "run-my notes.journal.damaged", "run-diary.journal", "run-1-Diary000.journal.2.damaged"}) {
        // Of the set-aside form, only without the version mark.
        users[name] = QByteArray(QByteArray(name).startsWith("run-1-") ? "" : "quillon-run 3\n") + "the user's " + name;
        plant(users[name], name);
    }
    ASSERT_TRUE(QDir(records()).mkdir("run-0-Folder00.journal.damaged"));
    // The user's 3 MiB file linked under a record's name.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QByteArray large = "quillon-run 3\n" + QByteArray(3 << 20, 'x');
    const QString linked = elsewhere.filePath("large");
    {
        QFile file(linked);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(large), large.size());
    }
    ASSERT_EQ(::link(QFile::encodeName(linked).constData(),
                     QFile::encodeName(records() + "/run-7-Linked00.journal").constData()),
              0);
    EXPECT_NE(recover().find("set aside as " + (records() + "/run-7-Linked00.journal.damaged").toStdString()),
              std::string::npos);
    QStringList kept{"run-7-Linked00.journal.damaged"};
    for (int i = 1; i <= 6; ++i) {
        const QString name = QStringLiteral("run-%1-Damaged0.journal").arg(i);
        plant(i == 6 ? "quillon-run 3\n" + QByteArray(3 << 20, 'y') : QByteArray("quillon-run 3\nX\n"), name);
        // Each set aside after the one before, as starts come one by one.
        ::usleep(20000);
        EXPECT_NE(recover().find("set aside"), std::string::npos);
        if (i > 2)
            kept << name + ".damaged";
    }
    kept << users.keys() << "run-0-Folder00.journal.damaged";
    kept.sort();
    EXPECT_EQ(recordEntries(), kept);
    EXPECT_EQ(QFileInfo(records() + "/run-6-Damaged0.journal.damaged").size(), (3 << 20) + 14);
    QFile file(linked);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll() == large);
    for (auto user = users.cbegin(); user != users.cend(); ++user) {
        QFile own(records() + "/" + user.key());
        ASSERT_TRUE(own.open(QIODevice::ReadOnly));
        EXPECT_EQ(own.readAll(), user.value()) << user.key().toStdString();
    }
}

// A record cut short anywhere, as a power cut may leave it, touches no
// target: it is set aside with one line, and only an old file that its
// whole lines show kept aside comes into view beside its target; the whole
// record puts the old set back.
TEST_F(RecoveryTest, EveryTruncationOfARecordTouchesNothing)
{
    const QByteArray whole = killedSet(1);
    const QMap<QString, QByteArray> before = snapshot();
    QMap<QString, QByteArray> salvaged = before;
    salvaged["a.zvl.old"] = salvaged.take(".a.zvl.~TmpA0001");
    // Where the first place's line ends: from there on, the kept-aside
    // "old a" is known.
    const int firstPlace = whole.indexOf('\n', whole.indexOf("\nP ") + 1) + 1;
    ASSERT_GT(firstPlace, 100);
    for (int cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        const QString planted = plant(whole.left(cut));
        const std::string warnings = recover();
        ASSERT_EQ(snapshot(), cut >= firstPlace ? salvaged : before);
        ASSERT_EQ(warnings.find('\n'), std::string::npos) << warnings;
        ASSERT_NE(warnings.find("set aside"), std::string::npos) << warnings;
        if (cut >= firstPlace) {
            ASSERT_NE(warnings.find("no target is touched; the earlier files it kept aside are kept as "
                                    + path("a.zvl.old").toStdString()),
                      std::string::npos)
                << warnings;
            ASSERT_TRUE(QFile::rename(path("a.zvl.old"), path(".a.zvl.~TmpA0001")));
        } else if (cut > whole.indexOf("\nP ")) {
            // Cut inside the first place's line: the only copy of the old
            // file, under a hidden name no whole line shows as it, is named
            // with its size.
            ASSERT_NE(warnings.find("cannot tell are left as they are: " + path(".a.zvl.~TmpA0001").toStdString()
                                    + " (5 bytes)"),
                      std::string::npos)
                << warnings;
        }
        for (const QString& name : recordEntries())
            ASSERT_TRUE(QFile::remove(records() + "/" + name));
    }
    plant(whole);
    EXPECT_EQ(recover(), QStringLiteral("The files of a run that was stopped while they took their places in %1 are "
                                        "put back as they were before it")
                             .arg(folder.path())
                             .toStdString());
    EXPECT_EQ(entries(), (QStringList{"a.zvl", "b.zvl"}));
    EXPECT_EQ(read("a.zvl"), QByteArray("old a"));
    EXPECT_EQ(read("b.zvl"), QByteArray("old b"));
    EXPECT_TRUE(recordEntries().isEmpty());
}

// What the targets hold decides: the run's new set stands, the old set
// comes back, or, when a target holds anything else, no target is touched
// and the old files kept aside come into view beside their targets.
TEST_F(RecoveryTest, WhatTheTargetsHoldDecides)
{
    const auto replaceA = [this] {
        ASSERT_TRUE(QFile::remove(path("a.zvl")));
        write("a.zvl", "user's a");
    };
    const auto editA = [this] {
        QFile file(path("a.zvl"));
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(" edited");
    };
    const char* whole = "The files of a run that was stopped while they took their places in %1 are whole as it "
                        "wrote them";
    // Snapshots by hard links, on the scratch folder's file system.
    QTemporaryDir snapshots{OtherUser::scratchTemplate()};
    int snapshotCount = 0;
    const char* back = "The files of a run that was stopped while they took their places in %1 are put back as they "
                       "were before it";
    // Nothing needed putting back: the run had replaced no target.
    const char* asBefore = "The files of a run that was stopped while they took their places in %1 are as they were "
                           "before it";
    const char* changed = "The files of a run that was stopped while they took their places in %1 were changed after "
                          "it: none of them is touched; the earlier files are kept as %2";
    struct Case {
        const char* name;
        int placed;
        std::function<void()> after;
        QMap<QString, QByteArray> expected;
        const char* said;
        bool hadOldA = true;
    };
    const Case cases[] = {
        {"every file in place", 2, nullptr, {{"a.zvl", "new a"}, {"b.zvl", "new b"}}, whole},
        // A target that had no file before the run loses the new one.
        {"one in place where there was no file", 1, nullptr, {{"b.zvl", "old b"}}, back, false},
        {"every file in place where one had no file", 2, nullptr, {{"a.zvl", "new a"}, {"b.zvl", "new b"}}, whole,
         false},
        // The new file's place taken by a copy of other bytes that keeps its
        // size and modification time (it may take the freed inode too): its
        // bytes tell it from the run's.
        {"one in place, then another file copied over with its times", 1,
         [this] {
             const QString a = path("a.zvl");
             struct stat placed {};
             ASSERT_EQ(::lstat(QFile::encodeName(a).constData(), &placed), 0);
             ASSERT_TRUE(QFile::remove(a));
             write("a.zvl", "own a");
             const struct timespec times[2] = {placed.st_atim, placed.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(a).constData(), times, 0), 0);
         },
         {{"a.zvl", "own a"}, {"a.zvl.old", "old a"}, {"b.zvl", "old b"}}, changed},
        // What keeps the bytes is the run's file, whatever its metadata: a
        // copy of the same bytes, a hard-link snapshot, a chmod to the same
        // mode.
        {"one in place, then copied over with the same bytes", 1,
         [this] {
             ASSERT_TRUE(QFile::remove(path("a.zvl")));
             write("a.zvl", "new a");
         },
         {{"a.zvl", "old a"}, {"b.zvl", "old b"}}, back},
        {"one in place, then the folder snapshot by hard links", 1,
         [&] {
             ASSERT_TRUE(snapshots.isValid());
             const QString into = snapshots.filePath(QString::number(++snapshotCount));
             ASSERT_TRUE(QDir().mkpath(into));
             for (const QString& name : entries())
                 ASSERT_EQ(::link(QFile::encodeName(path(name)).constData(),
                                  QFile::encodeName(into + QLatin1Char('/') + name).constData()),
                           0);
         },
         {{"a.zvl", "old a"}, {"b.zvl", "old b"}}, back},
        {"every file in place, then each chmod to its own mode", 2,
         [this] {
             for (const char* name : {"a.zvl", "b.zvl", ".a.zvl.~TmpA0001"}) {
                 struct stat info {};
                 ASSERT_EQ(::lstat(QFile::encodeName(path(name)).constData(), &info), 0);
                 ASSERT_EQ(::chmod(QFile::encodeName(path(name)).constData(), info.st_mode & 07777), 0);
             }
         },
         {{"a.zvl", "new a"}, {"b.zvl", "new b"}}, whole},
        {"one file in place", 1, nullptr, {{"a.zvl", "old a"}, {"b.zvl", "old b"}}, back},
        // The target the run never reached holds the user's file, whatever
        // its metadata or bytes: it stays, and the other is put back.
        {"one in place, the other then touched", 1,
         [this] {
             const struct timespec times[2] = {{0, UTIME_NOW}, {1000000, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path("b.zvl")).constData(), times, 0), 0);
         },
         {{"a.zvl", "old a"}, {"b.zvl", "old b"}}, back},
        {"one in place, the other saved again with its bytes as editors do", 1,
         [this] {
             write("b.zvl.saving", "old b");
             ASSERT_TRUE(::rename(QFile::encodeName(path("b.zvl.saving")).constData(),
                                  QFile::encodeName(path("b.zvl")).constData())
                         == 0);
         },
         {{"a.zvl", "old a"}, {"b.zvl", "old b"}}, back},
        {"one in place, the other given the user's own bytes", 1,
         [this] {
             ASSERT_TRUE(QFile::remove(path("b.zvl")));
             write("b.zvl", "user's b");
         },
         {{"a.zvl", "old a"}, {"b.zvl", "user's b"}},
         "The files of a run that was stopped while they took their places in %1 are put back as they were before "
         "it; %1/b.zvl is kept as the user saved it after the run"},
        // Whatever else the user left there: nothing, or no regular file.
        {"one in place, the other removed", 1, [this] { ASSERT_TRUE(QFile::remove(path("b.zvl"))); },
         {{"a.zvl", "old a"}},
         "The files of a run that was stopped while they took their places in %1 are put back as they were before "
         "it; left as the user made them after the run: %1/b.zvl (nothing)"},
        {"one in place, a link to another file in place of the other", 1,
         [this] {
             write("elsewhere", "user's b");
             ASSERT_TRUE(QFile::remove(path("b.zvl")));
             ASSERT_EQ(::symlink("elsewhere", QFile::encodeName(path("b.zvl")).constData()), 0);
         },
         {{"a.zvl", "old a"}, {"b.zvl", "user's b"}, {"elsewhere", "user's b"}},
         "The files of a run that was stopped while they took their places in %1 are put back as they were before "
         "it; left as the user made them after the run: %1/b.zvl (a symbolic link)"},
        // The folder copied out and back with its hidden files: every file
        // of another inode, not one byte changed.
        {"one in place, then the folder copied out and back", 1,
         [this] {
             for (const QString& name : entries()) {
                 const QByteArray bytes = read(name);
                 struct stat info {};
                 ASSERT_EQ(::lstat(QFile::encodeName(path(name)).constData(), &info), 0);
                 ASSERT_TRUE(QFile::remove(path(name)));
                 write(name, bytes);
                 const struct timespec times[2] = {info.st_atim, info.st_mtim};
                 ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path(name)).constData(), times, 0), 0);
             }
         },
         {{"a.zvl", "old a"}, {"b.zvl", "old b"}}, back},
        {"none in place", 0, nullptr, {{"a.zvl", "old a"}, {"b.zvl", "old b"}}, asBefore},
        // The visible files removed (rm -rf out/*), the hidden ones left:
        // nothing is put back, and the line says none is.
        {"none in place, then every target removed", 0,
         [this] {
             ASSERT_TRUE(QFile::remove(path("a.zvl")));
             ASSERT_TRUE(QFile::remove(path("b.zvl")));
         },
         {},
         "The files of a run that was stopped while they took their places in %1 are as they were before it but for "
         "the user's changes after it; left as the user made them after the run: %1/a.zvl (nothing), %1/b.zvl "
         "(nothing)"},
        // Where the file system cannot exchange, a second link keeps the
        // old file before the new one is renamed over it.
        {"none in place, the old one linked aside", 0,
         [this] {
             ASSERT_EQ(::link(QFile::encodeName(path("a.zvl")).constData(),
                              QFile::encodeName(path(".a.zvl.~AsdA0001")).constData()),
                       0);
         },
         {{"a.zvl", "old a"}, {"b.zvl", "old b"}}, asBefore},
        {"one in place, then replaced", 1, replaceA,
         {{"a.zvl", "user's a"}, {"a.zvl.old", "old a"}, {"b.zvl", "old b"}}, changed},
        // A start that brought the old file into view was stopped before it
        // removed the record: the next one names it all the same.
        {"one in place, then replaced, its old file already in view", 1,
         [&] {
             replaceA();
             ASSERT_TRUE(QFile::rename(path(".a.zvl.~TmpA0001"), path("a.zvl.old")));
         },
         {{"a.zvl", "user's a"}, {"a.zvl.old", "old a"}, {"b.zvl", "old b"}}, changed},
        {"one in place, then edited in place", 1, editA,
         {{"a.zvl", "new a edited"}, {"a.zvl.old", "old a"}, {"b.zvl", "old b"}}, changed},
        {"every file in place, then one removed", 2,
         [this] { ASSERT_TRUE(QFile::remove(path("b.zvl"))); },
         {{"a.zvl", "new a"}, {"a.zvl.old", "old a"}}, changed},
        {"every file in place, then one replaced, its visible name taken", 2,
         [&] {
             replaceA();
             write("a.zvl.old", "user's old");
         },
         {{"a.zvl", "user's a"}, {"a.zvl.old", "user's old"}, {"a.zvl.old-2", "old a"}, {"b.zvl", "new b"}}, changed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder.path()));
        const QByteArray bytes = killedSet(c.placed, c.hadOldA);
        if (c.after)
            c.after();
        plant(bytes);
        const std::string warnings = recover();
        EXPECT_EQ(snapshot(), c.expected);
        const QString kept = c.expected.contains("a.zvl.old-2") ? path("a.zvl.old-2") : path("a.zvl.old");
        const QString said = QString::fromLatin1(c.said);
        EXPECT_EQ(warnings, (said.contains("%2") ? said.arg(folder.path(), kept) : said.arg(folder.path())).toStdString());
        EXPECT_TRUE(recordEntries().isEmpty());
    }
}

// The record of the largest set a run writes (258 ZVL files, in a folder of
// a long name with letters other than ASCII, each of which the record
// spells in six bytes) is read whole: it stays well within the bound.
TEST_F(RecoveryTest, RecordOfTheLargestSetIsRead)
{
    const QString deep = QStringLiteral("Übersetzung der Äußerungen für die Prüfung ") + QString(40, QChar('x'));
    ASSERT_TRUE(QDir(folder.path()).mkpath(deep));
    std::vector<RunJournal::Place> places;
    // The new files' times as a run notes them from the file system, once
    // their folder is there: the folder's own time, which its making set
    // and no file changed since (the system clock, read here, may be behind
    // the file system's by a fraction of the millisecond it is read in).
    struct stat made {};
    ASSERT_EQ(::stat(QFile::encodeName(path(deep)).constData(), &made), 0);
    const qint64 written = qint64(made.st_mtim.tv_sec) * 1000000000 + made.st_mtim.tv_nsec;
    const QByteArray bytes = record([&](RunJournal& journal) {
        for (int i = 0; i < 258; ++i) {
            const QString target = path(deep + QStringLiteral("/secure-firmware-module-%1.zvl").arg(i));
            const QString temporary = QFileInfo(target).path() + QStringLiteral("/.") + QFileInfo(target).fileName()
                + QStringLiteral(".~T%1").arg(i, 7, 10, QLatin1Char('0'));
            journal.noteTemporary(target, temporary);
            journal.noteMade(temporary, {1, ino_t(1000 + i), 0, 0});
            places.push_back({target, temporary,
                              QFileInfo(target).path() + QStringLiteral("/.") + QFileInfo(target).fileName()
                                  + QStringLiteral(".~A%1").arg(i, 7, 10, QLatin1Char('0')),
                              {}, {1, ino_t(1000 + i), 4096, written}, RunJournal::Identity::ofFolder(path(deep)),
                              digestOf(QByteArray::number(i))});
        }
        EXPECT_TRUE(journal.notePlaces(places));
    });
    std::cout << "record of 258 files: " << bytes.size() << " bytes" << std::endl;
    EXPECT_LT(bytes.size(), RecordStore::kLargestRecord / 2);
    plant(bytes);
    // No target has its new file nor had an old one: the old set, nothing,
    // stands, and nothing needed putting back.
    EXPECT_EQ(recover(), QStringLiteral("The files of a run that was stopped while they took their places in %1 are "
                                        "as they were before it")
                             .arg(path(deep))
                             .toStdString());
    EXPECT_TRUE(recordEntries().isEmpty());
}

// A waiting line names its record and its advice whole, whatever the
// set's size: a ZVL set of 258 modules, each with an earlier file, killed
// in its renames, its folder then removed and made again. Every list of a
// line names ten items and counts the rest with their total size; a set of
// ten names them all, as before.
TEST_F(RecoveryTest, WaitingLineOfAnySetNamesItsRecordWhole)
{
    const QString deep = QStringLiteral("Übersetzung der Äußerungen für die Prüfung ") + QString(40, QChar('x'));
    for (const int count : {258, 10}) {
        SCOPED_TRACE(count);
        QDir(path(deep)).removeRecursively();
        ASSERT_TRUE(QDir(folder.path()).mkpath(deep));
        struct stat made {};
        ASSERT_EQ(::stat(QFile::encodeName(path(deep)).constData(), &made), 0);
        const qint64 written = qint64(made.st_mtim.tv_sec) * 1000000000 + made.st_mtim.tv_nsec;
        std::vector<RunJournal::Place> places;
        QStringList earlier;
        const QString at = plant(record([&](RunJournal& journal) {
            for (int i = 0; i < count; ++i) {
                const QString target = path(deep + QStringLiteral("/secure-firmware-module-%1.zvl").arg(i));
                const QString hidden = QFileInfo(target).path() + QStringLiteral("/.") + QFileInfo(target).fileName();
                const QString temporary = hidden + QStringLiteral(".~T%1").arg(i, 7, 10, QLatin1Char('0'));
                const QString aside = hidden + QStringLiteral(".~A%1").arg(i, 7, 10, QLatin1Char('0'));
                journal.noteTemporary(target, temporary);
                journal.noteMade(temporary, {1, ino_t(1000 + i), 0, 0});
                places.push_back({target, temporary, aside, {1, ino_t(5000 + i), 4096, written},
                                  {1, ino_t(1000 + i), 4096, written}, RunJournal::Identity::through(path(deep)),
                                  digestOf(QByteArray::number(i)), digestOf("old " + QByteArray::number(i))});
                earlier << QStringLiteral("%1 or %2 (4096 bytes)").arg(temporary, aside);
            }
            EXPECT_TRUE(journal.notePlaces(places));
        }));
        ASSERT_TRUE(QDir(path(deep)).removeRecursively());
        ASSERT_TRUE(QDir(folder.path()).mkpath(deep));

        const std::string said = recover();
        const QString named = count > 10 ? earlier.mid(0, 10).join(QStringLiteral(", "))
                + QStringLiteral(", and %1 more (%2 bytes)").arg(count - 10).arg(qint64(count - 10) * 4096)
                                         : earlier.join(QStringLiteral(", "));
        EXPECT_EQ(said, QStringLiteral("The files of a run that was stopped while writing into %1 are left for a later "
                                       "start: the folder %1 is not the run's folder (the run's was removed, moved "
                                       "away, or is on a disk not mounted there); what the run kept aside is where "
                                       "the run's folder is, if anywhere; each earlier file is under one of these "
                                       "hidden names (or its own name, where the run had not replaced it yet): %2; "
                                       "its record is %3: removing it ends the wait, and no later start then puts "
                                       "back or removes the run's files")
                            .arg(path(deep), named, at)
                            .toStdString());
        EXPECT_LT(said.size(), DisplayMng::kMessageBufferSize / 4);
        EXPECT_TRUE(QFile::exists(at));
        ASSERT_TRUE(QFile::remove(at));
    }
}

// The new set stands beside a save under a hidden name that cannot come
// into view (every ".saved" name taken): the line says the save stays
// hidden and why, and that the record waits, as every line does.
TEST_F(RecoveryTest, NewSetBesideASaveThatCannotComeIntoViewSaysWhy)
{
    const QByteArray bytes = killedSet(2);
    // A save the start had out of b's place when it was stopped.
    write(".b.zvl.~AsdB0001", "user's save");
    for (int n = 1; n <= 100; ++n)
        write(n == 1 ? QStringLiteral("b.zvl.saved") : QStringLiteral("b.zvl.saved-%1").arg(n), "taken");
    const QString at = plant(bytes);
    EXPECT_EQ(recover(), QStringLiteral("The files of a run that was stopped while they took their places in %1 are "
                                        "whole as it wrote them; %2 stays hidden: %3 to %4 are all taken; the record "
                                        "is left for a later start; its record is %5: removing it ends the wait, and "
                                        "no later start then puts back or removes the run's files")
                             .arg(folder.path(), path(".b.zvl.~AsdB0001"), path("b.zvl.saved"),
                                  path("b.zvl.saved-100"), at)
                             .toStdString());
    EXPECT_EQ(read("a.zvl"), QByteArray("new a"));
    EXPECT_EQ(read("b.zvl"), QByteArray("new b"));
    EXPECT_EQ(read(".b.zvl.~AsdB0001"), QByteArray("user's save"));
    EXPECT_TRUE(QFile::exists(at));
}

// A record of a run killed while it wrote, no target changed (unfinished
// files, or an image tool's private folder, alone), whose folder is then
// removed: nothing of the user's can come back there, so the first start
// ends the record in one line that names what it leaves and where, and no
// later start says anything. Its folder there, the record ends as before,
// its files removed.
TEST_F(RecoveryTest, RecordOfUnfinishedFilesAloneEndsWhereTheirFolderIsGone)
{
    const QString away = path("away");
    for (const bool toolFolder : {false, true}) {
        for (const bool removed : {true, false}) {
            SCOPED_TRACE(::testing::Message() << (toolFolder ? "a tool's folder" : "an unfinished file")
                                              << (removed ? ", its folder removed" : ", its folder there"));
            ASSERT_TRUE(QDir().mkpath(away));
            const QString target = away + QStringLiteral("/out.zvl");
            const QString hidden = away + (toolFolder ? QStringLiteral("/.out.zvl.~Abc123")
                                                      : QStringLiteral("/.out.zvl.~Unfinish"));
            if (toolFolder) {
                ASSERT_TRUE(QDir().mkpath(hidden));
                write(QStringLiteral("away/.out.zvl.~Abc123/out.zvl"), "half an image");
            } else {
                write(QStringLiteral("away/.out.zvl.~Unfinish"), "half a module");
            }
            const QString at = plant(record([&](RunJournal& journal) {
                if (toolFolder)
                    journal.noteFolder(target, hidden);
                else
                    journal.noteTemporary(target, hidden);
                journal.noteMade(hidden, RunJournal::Identity::at(hidden));
            }));
            if (removed) {
                ASSERT_TRUE(QDir(away).removeRecursively());
            }
            EXPECT_EQ(recover(),
                      (removed ? QStringLiteral("The unfinished files of a run that was stopped while writing into %1 "
                                                "are not removed: the folder %1 is not there; its record is removed, "
                                                "as they hold nothing of the user's: they are left, wherever that "
                                                "folder is, under these hidden names: %2")
                                     .arg(away, hidden)
                               : QStringLiteral("The unfinished files of a run that was stopped while writing into %1 "
                                                "are removed")
                                     .arg(away))
                          .toStdString());
            EXPECT_FALSE(QFile::exists(at));
            EXPECT_FALSE(QFileInfo::exists(hidden));
            EXPECT_EQ(recover(), "");
            QDir(away).removeRecursively();
        }
    }
}

// Records are read only from a folder of the user's (through the user's
// own links only) that nobody else may write, and only when they are regular files of the user's that
// nobody else may write: otherwise none is read, nothing is touched, and
// the folder or the record is named once with the reason.
TEST_F(RecoveryTest, RecordsOfTheUsersOwnFolderOnly)
{
    write(".out.kpv.~Abcdefgh", "left");
    const QByteArray whole =
        record([&](RunJournal& journal) { journal.noteTemporary(path("out.kpv"), path(".out.kpv.~Abcdefgh")); });
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString planted = records() + "/run-1-Planted1.journal";
    struct Case {
        const char* name;
        std::function<QString()> make;  // why it cannot be tried here, empty when it can
        const char* said;
        bool folder;
    };
    const Case cases[] = {
        {"the state folder another user's link",
         [&] {
             const QString missing = OtherUser::missing();
             if (!missing.isEmpty())
                 return missing;
             const QString real = elsewhere.path() + "/Quillon";
             return QDir().rename(records(), real) && QFile::link(real, records()) && OtherUser::giveLink(records())
                 ? QString()
                 : QString("no link");
         },
         "it is another user's symbolic link", true},
        {"the state folder open to others",
         [&] {
             ::chmod(QFile::encodeName(records()).constData(), 0777);
             return QString();
         },
         "other users may write to it", true},
        {"the state folder another user's",
         [&] {
             const QString missing = OtherUser::missing();
             return missing.isEmpty() && !OtherUser::give(records()) ? QString("chown refused") : missing;
         },
         "it belongs to another user", true},
        {"a record others may write",
         [&] {
             ::chmod(QFile::encodeName(planted).constData(), 0622);
             return QString();
         },
         "other users may write to it", false},
        {"a record another user's",
         [&] {
             const QString missing = OtherUser::missing();
             return missing.isEmpty() && !OtherUser::give(planted) ? QString("chown refused") : missing;
         },
         "it belongs to another user", false},
        {"a record that is a link",
         [&] {
             const QString real = elsewhere.path() + "/record";
             return QFile::rename(planted, real) && QFile::link(real, planted) ? QString() : QString("no link");
         },
         "it is a symbolic link", false},
        {"a FIFO in a record's place",
         [&] {
             QFile::remove(planted);
             return ::mkfifo(QFile::encodeName(planted).constData(), 0600) == 0 ? QString() : QString("no FIFO");
         },
         "it is not a regular file", false},
    };
    const QMap<QString, QByteArray> before = snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(records());
        QDir(records()).removeRecursively();
        QDir(elsewhere.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(elsewhere.path()));
        ASSERT_TRUE(QDir().mkpath(records()));
        ASSERT_EQ(::chmod(QFile::encodeName(records()).constData(), 0700), 0);
        plant(whole);
        const QString skip = c.make();
        if (!skip.isEmpty()) {
            std::cout << "[  SKIPPED ] " << c.name << ": " << skip.toStdString() << std::endl;
            continue;
        }
        const std::string warnings = recover();
        EXPECT_EQ(snapshot(), before);
        const QString expected = c.folder
            ? QStringLiteral("The records of stopped runs in %1 are not read: %2").arg(records(), QLatin1String(c.said))
            : QStringLiteral("The record %1 of a stopped run is not read: %2").arg(planted, QLatin1String(c.said));
        EXPECT_EQ(warnings, expected.toStdString());
        // Nor does a run writing the target take the hidden file for a
        // left-over while the records that may name it cannot be read.
        if (c.folder) {
            AtomicFileSet files;
            files.add(path("out.kpv"), "new package");
            EXPECT_EQ(files.write(), Result::Written);
            EXPECT_EQ(read(".out.kpv.~Abcdefgh"), QByteArray("left"));
            QFile::remove(path("out.kpv"));
        }
    }
}

// Hidden files beside a target that earlier runs left: the next run
// writing that target removes those that the record of an ended run names
// as its unfinished files, while each is the file or folder noted and
// nobody holds it. A live run's temporary file (locked), a kept-aside old
// file of a set, a hidden file or an image tool's folder that no record
// names (a user's, or one whose record is lost), another target's files
// and names the writers never give stay.
TEST_F(RecoveryTest, NextRunRemovesLeftoversOfEndedRunsOnly)
{
    write("out.zvl", "old module");
    const QStringList kept{".out.zvl.~Live0001", ".out.zvl.~Kept0001", ".out.zvl.~Stale002", ".other.zvl.~Stale001",
                           ".out.zvl.~short", ".out.zvl.~Stale00!"};
    for (const QString& name : kept + QStringList{".out.zvl.~Stale001", ".out.zvl.~Stale003"})
        write(name, "left");
    // The user's own folders of the tool folders' form, and a killed run's.
    for (const char* name : {".signed.bin.~backup", ".signed.bin.~Kept01", ".signed.bin.~Made01"}) {
        ASSERT_TRUE(QDir(folder.path()).mkdir(name));
        write(QString(name) + "/signed.bin", "a copy");
    }
    write(".signed.bin.~Kept01/signed.bin", "the user's copy");
    const QString stale = path(".out.zvl.~Stale001");
    const QString made = path(".signed.bin.~Made01");
    const QByteArray first = record([&](RunJournal& journal) {
        journal.noteTemporary(path("out.zvl"), stale);
        journal.noteMade(stale, RunJournal::Identity::at(stale));
        // Named, but it is not the file noted.
        journal.noteTemporary(path("out.zvl"), path(".out.zvl.~Stale002"));
        journal.noteMade(path(".out.zvl.~Stale002"), RunJournal::Identity::at(path(".out.zvl.~Stale003")));
        // Named without the file it made: it may be another's.
        journal.noteTemporary(path("out.zvl"), path(".out.zvl.~Stale003"));
        journal.noteTemporary(path("out.zvl"), path(".out.zvl.~Live0001"));
        journal.noteMade(path(".out.zvl.~Live0001"), RunJournal::Identity::at(path(".out.zvl.~Live0001")));
        journal.noteFolder(path("signed.bin"), made);
        journal.noteMade(made, RunJournal::Identity::at(made));
    });
    plant(first);
    plant(record([&](RunJournal& journal) {
              journal.noteTemporary(path("out.zvl"), path(".out.zvl.~Temp0001"));
              journal.notePlaces({{path("out.zvl"), path(".out.zvl.~Temp0001"), path(".out.zvl.~Kept0001"),
                                   RunJournal::Identity::at(path("out.zvl")), {1, 2, 3, 4}, {}, digestOf("new")}});
          }),
          "run-2-Planted2.journal");
    const int live = ::open(QFile::encodeName(path(".out.zvl.~Live0001")).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);

    AtomicFileSet files;
    files.add(path("out.zvl"), "new module");
    EXPECT_EQ(files.write(), Result::Written);
    RunRecovery::sweepBeside({path("signed.bin")});
    ::close(live);

    EXPECT_EQ(read("out.zvl"), QByteArray("new module"));
    QStringList expected = kept + QStringList{"out.zvl", ".out.zvl.~Stale003", ".signed.bin.~backup",
                                              ".signed.bin.~Kept01"};
    expected.sort();
    QStringList actual = entries();
    actual.sort();
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(read(".signed.bin.~Kept01/signed.bin"), QByteArray("the user's copy"));
    EXPECT_EQ(read(".signed.bin.~backup/signed.bin"), QByteArray("a copy"));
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
