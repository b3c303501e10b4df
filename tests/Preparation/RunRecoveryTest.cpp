// The recovery's pieces without a killed run: the records of each format
// the program reads, from fixed texts checked in beside the tests (a change
// of the format that forgets its version mark fails here), the writer's text
// against the current one, names the system would refuse, and the decision
// as a table of what a record noted and what the targets hold now.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "HiddenNames.h"
#include "RunJournal.h"
#include "RunRecovery.h"

namespace {

using Identity = RunJournal::Identity;
using Parsed = RunJournal::Parsed;

QByteArray fixture(const char* name)
{
    QFile file(QStringLiteral(RECORD_FIXTURES "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

Identity identity(dev_t device, ino_t inode, qint64 size, qint64 modified, qint64 changed = 0)
{
    Identity id;
    id.device = device;
    id.inode = inode;
    id.size = size;
    id.modifiedNs = modified;
    id.changedNs = changed;
    return id;
}

void expectSame(const Identity& actual, const Identity& expected)
{
    EXPECT_EQ(actual.device, expected.device);
    EXPECT_EQ(actual.inode, expected.inode);
    EXPECT_EQ(actual.size, expected.size);
    EXPECT_EQ(actual.modifiedNs, expected.modifiedNs);
    EXPECT_EQ(actual.changedNs, expected.changedNs);
}

const QString kFw = QStringLiteral("/home/user/fw");

TEST(RunRecord, CurrentFormatFixtureIsReadAndIsWhatTheWriterWrites)
{
    const QByteArray text = fixture("version-3.txt");
    ASSERT_FALSE(text.isEmpty());
    RunJournal::Record record;
    ASSERT_EQ(RunJournal::parse(text, record), Parsed::Whole);
    EXPECT_EQ(record.version, 3);
    ASSERT_EQ(record.hidden.size(), 3u);
    EXPECT_EQ(record.hidden[0].target, kFw + "/out.orxh");
    EXPECT_EQ(record.hidden[0].path, kFw + "/.out.orxh.~Ab3dE9xQ");
    expectSame(record.hidden[0].identity, identity(2049, 1001, 0, 0));
    EXPECT_FALSE(record.hidden[1].folder);
    EXPECT_TRUE(record.hidden[2].folder);
    EXPECT_EQ(record.hidden[2].path, kFw + "/.signed.bin.~q1W2e3");
    expectSame(record.hidden[2].identity, identity(2049, 1003, 0, 0));
    ASSERT_EQ(record.places.size(), 2u);
    const RunJournal::Place& first = record.places[0];
    EXPECT_EQ(first.target, kFw + "/out.orxh");
    EXPECT_EQ(first.temporary, kFw + "/.out.orxh.~Ab3dE9xQ");
    EXPECT_EQ(first.aside, kFw + "/.out.orxh.~Kp0Lm1Nq");
    expectSame(first.old, identity(2049, 900, 512, 1700000000000000001, 1700000000000000002));
    expectSame(first.fresh, identity(2049, 1001, 520, 1700000001000000000));
    expectSame(first.folder, identity(2049, 800, 0, 0));
    EXPECT_EQ(first.placedChangedNs, 1700000002000000000);
    EXPECT_FALSE(record.places[1].old.present());
    EXPECT_EQ(record.places[1].placedChangedNs, 0);

    // The writer's text of the same notes is the fixture, byte for byte.
    QTemporaryDir state;
    ASSERT_TRUE(state.isValid());
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    QByteArray written;
    {
        RunJournal journal;
        ASSERT_TRUE(journal.open());
        for (const RunJournal::Hidden& hidden : record.hidden) {
            if (hidden.folder)
                journal.noteFolder(hidden.target, hidden.path);
            else
                journal.noteTemporary(hidden.target, hidden.path);
            journal.noteMade(hidden.path, hidden.identity);
        }
        ASSERT_TRUE(journal.notePlaces(record.places));
        journal.notePlaced(0, identity(2049, 1001, 520, 1700000001000000000, 1700000002000000000));
        const QDir folder(state.path() + "/Quillon");
        const QStringList names = folder.entryList({"run-*.journal"}, QDir::Files);
        ASSERT_EQ(names.size(), 1);
        QFile file(folder.filePath(names[0]));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        written = file.readAll();
    }
    if (saved.isNull())
        qunsetenv("XDG_STATE_HOME");
    else
        qputenv("XDG_STATE_HOME", saved);
    EXPECT_EQ(written, text);
}

TEST(RunRecord, EarlierFormatFixturesAreRead)
{
    RunJournal::Record record;
    ASSERT_EQ(RunJournal::parse(fixture("version-2.txt"), record), Parsed::Whole);
    EXPECT_EQ(record.version, 2);
    const QString fw = QStringLiteral("/home/user/my fw");
    ASSERT_EQ(record.places.size(), 2u);
    EXPECT_EQ(record.places[0].target, fw + "/a.zvl");
    EXPECT_EQ(record.places[0].aside, fw + "/.a.zvl.~AsdA0001");
    expectSame(record.places[0].old, identity(2049, 400, 5, 1600000000000000000));
    expectSame(record.places[1].fresh, identity(2049, 502, 5, 1600000001000000001));
    EXPECT_FALSE(record.places[0].folder.present());

    const QByteArray first = fixture("version-1.txt");
    ASSERT_EQ(RunJournal::parse(first, record), Parsed::Whole);
    EXPECT_EQ(record.version, 1);
    ASSERT_EQ(record.hidden.size(), 2u);
    ASSERT_EQ(record.places.size(), 2u);
    EXPECT_EQ(record.places[0].old.inode, ino_t(400));
    EXPECT_EQ(record.places[0].fresh.inode, ino_t(501));
    EXPECT_FALSE(record.places[1].old.present());
    EXPECT_EQ(record.places[1].temporary, kFw + "/.b.zvl.~TmpB0001");
    // Cut in its last line, or before "placing": the places were never
    // taken.
    ASSERT_EQ(RunJournal::parse(first.left(first.size() - 3), record), Parsed::Whole);
    EXPECT_TRUE(record.places.empty());
    EXPECT_EQ(record.hidden.size(), 2u);
    // A version mark of no known format.
    QByteArray unknown = first;
    unknown[12] = '7';
    EXPECT_EQ(RunJournal::parse(unknown, record), Parsed::UnknownFormat);
}

// Damage: a flipped byte, a doubled or swapped line. The well-formed lines
// before the damage are given, never acted on as a whole record.
TEST(RunRecord, DamagedRecordsAreToldAndKeepTheirLinesBeforeTheDamage)
{
    const QByteArray whole = fixture("version-3.txt");
    QList<QByteArray> lines = whole.split('\n');
    RunJournal::Record record;
    QByteArray flipped = whole;
    flipped[whole.indexOf("C 0") + 4] = '2';
    EXPECT_EQ(RunJournal::parse(flipped, record), Parsed::Damaged);
    EXPECT_EQ(record.places.size(), 2u);
    QList<QByteArray> doubled = lines;
    doubled.insert(8, lines[7]);
    EXPECT_EQ(RunJournal::parse(doubled.join('\n'), record), Parsed::Damaged);
    EXPECT_EQ(record.places.size(), 1u);
    QList<QByteArray> swapped = lines;
    swapped.swapItemsAt(1, 2);
    EXPECT_EQ(RunJournal::parse(swapped.join('\n'), record), Parsed::Damaged);
    EXPECT_TRUE(record.hidden.empty());
    // The version mark of another format over the current text.
    QByteArray older = whole;
    older[12] = '2';
    EXPECT_EQ(RunJournal::parse(older, record), Parsed::Damaged);
}

// A name longer than the system takes is refused before its form is
// looked at; a record of many short lines is read whole.
TEST(RunRecord, NamesTheSystemRefusesAndManyLines)
{
    const auto withEnd = [](const QByteArray& body) {
        // A version 1 text needs no checksum.
        return "quillon-run 1\n" + body;
    };
    RunJournal::Record record;
    const QByteArray longName(300, 'x');
    EXPECT_EQ(RunJournal::parse(withEnd("T /f/" + longName + " /f/." + longName + ".~Abcdefgh\n"), record),
              Parsed::Damaged);
    QByteArray deep;
    for (int i = 0; i < 500; ++i)
        deep += "/folder" + QByteArray::number(i);
    EXPECT_EQ(RunJournal::parse(withEnd("T " + deep + "/a " + deep + "/.a.~Abcdefgh\n"), record), Parsed::Damaged);
    QByteArray many;
    for (int i = 0; i < 21000; ++i)
        many += "T /f/a /f/.a.~" + QByteArray::number(10000000 + i) + "\n";
    EXPECT_EQ(RunJournal::parse(withEnd(many), record), Parsed::Whole);
    EXPECT_EQ(record.hidden.size(), 21000u);
}

TEST(HiddenNamesTest, MadeAndRecognisedAlike)
{
    const QString file = HiddenNames::fileBeside("/f/out.kpv");
    EXPECT_TRUE(file.startsWith("/f/.out.kpv.~"));
    EXPECT_TRUE(HiddenNames::isFileOf(file.mid(3), "out.kpv"));
    EXPECT_FALSE(HiddenNames::isFolderOf(file.mid(3), "out.kpv"));
    const QString folder = HiddenNames::folderBeside("/f/signed.bin");
    EXPECT_TRUE(HiddenNames::isFolderOf(folder.mid(3), "signed.bin"));
    EXPECT_FALSE(HiddenNames::isFileOf(folder.mid(3), "signed.bin"));
    for (const char* other : {".signed.bin.~back-1", ".signed.bin.~Kept0", "signed.bin.~Kept01", ".signed.bin~Kept01"})
        EXPECT_FALSE(HiddenNames::isFolderOf(other, "signed.bin")) << other;
    // A target name at NAME_MAX gets a hidden name within it.
    const QString longest(255, QLatin1Char('n'));
    const QString shortened = HiddenNames::fileBeside("/f/" + longest).mid(3);
    EXPECT_EQ(shortened.size(), 255);
    EXPECT_TRUE(HiddenNames::isFileOf(shortened, longest));
}

// The decision, from what the record noted and what is there now.
TEST(RunRecoveryDecision, WhatTheTargetsHoldDecides)
{
    using Outcome = RunRecovery::Outcome;
    using Seen = RunRecovery::Seen;
    const Identity folder = identity(7, 80, 0, 0);
    const Identity oldA = identity(7, 100, 5, 1000, 1001);
    const Identity newA = identity(7, 200, 5, 2000, 2001);
    const qint64 placedA = 3000;
    const Identity oldB = identity(7, 101, 5, 1100, 1101);
    const Identity newB = identity(7, 201, 5, 2100, 2101);
    const qint64 placedB = 3100;
    const auto with = [](Identity id, qint64 changed) {
        id.changedNs = changed;
        return id;
    };
    const auto place = [&](const Identity& old, const Identity& fresh, qint64 placed) {
        RunJournal::Place p;
        p.target = "/f/x";
        p.temporary = "/f/.x.~Temporar";
        p.aside = "/f/.x.~Asideaaa";
        p.old = old;
        p.fresh = fresh;
        p.folder = folder;
        p.placedChangedNs = placed;
        return p;
    };
    struct Case {
        const char* name;
        int version;
        std::vector<RunJournal::Place> places;
        std::vector<Seen> seen;
        Outcome outcome;
    };
    const RunJournal::Place a = place(oldA, newA, placedA);
    const RunJournal::Place aNotPlaced = place(oldA, newA, 0);
    const RunJournal::Place b = place(oldB, newB, placedB);
    const RunJournal::Place bNotPlaced = place(oldB, newB, 0);
    const RunJournal::Place aNew = place(Identity(), newA, placedA);
    // A in place (the old file under the temporary's name), B not yet.
    const Seen aPlaced{folder, with(newA, placedA), false, 1, with(oldA, 4000), Identity()};
    const Seen bWaiting{folder, oldB, false, 1, newB, Identity()};
    const Seen bPlaced{folder, with(newB, placedB), false, 1, Identity(), Identity()};
    const Case cases[] = {
        {"every new file in place", 3, {a, b}, {aPlaced, bPlaced}, Outcome::NewStands},
        {"one in place", 3, {a, bNotPlaced}, {aPlaced, bWaiting}, Outcome::OldBack},
        {"none in place", 3, {aNotPlaced, bNotPlaced},
         {{folder, oldA, false, 1, newA, Identity()}, bWaiting}, Outcome::OldBack},
        {"no earlier file, the new one in place", 3, {aNew, bNotPlaced},
         {{folder, with(newA, placedA), false, 1, Identity(), Identity()}, bWaiting}, Outcome::OldBack},
        // A user's copy in the freed inode, with the size and times kept:
        // its change time is its own.
        {"the new file's identity with another change time", 3, {a, bNotPlaced},
         {{folder, with(newA, 5000), false, 1, with(oldA, 4000), Identity()}, bWaiting}, Outcome::Changed},
        // Killed between the rename and the note of its change time.
        {"the new file in place, its change time not noted", 3, {aNotPlaced, bNotPlaced},
         {{folder, with(newA, placedA), false, 1, with(oldA, 4000), Identity()}, bWaiting}, Outcome::Changed},
        {"an earlier format: a new file cannot be told", 2, {aNotPlaced, bNotPlaced},
         {{folder, with(newA, placedA), false, 1, with(oldA, 4000), Identity()}, bWaiting}, Outcome::Changed},
        {"an earlier format, no file in place", 2, {aNotPlaced, bNotPlaced},
         {{folder, oldA, false, 1, newA, Identity()}, bWaiting}, Outcome::OldBack},
        {"the first format", 1, {aNotPlaced, bNotPlaced},
         {{folder, oldA, false, 1, newA, Identity()}, bWaiting}, Outcome::Changed},
        {"the old file's change time moved", 3, {aNotPlaced, bNotPlaced},
         {{folder, with(oldA, 9999), false, 1, newA, Identity()}, bWaiting}, Outcome::Changed},
        {"the old file linked aside by the run", 3, {aNotPlaced, bNotPlaced},
         {{folder, with(oldA, 9999), false, 2, newA, with(oldA, 9999)}, bWaiting}, Outcome::OldBack},
        {"a folder in the target's place", 3, {a, b},
         {{folder, Identity(), true, 1, with(oldA, 4000), Identity()}, bPlaced}, Outcome::Changed},
        {"the old file kept under a name that is now a folder", 3, {a, bNotPlaced},
         {{folder, with(newA, placedA), false, 1, Identity(), Identity()}, bWaiting}, Outcome::Changed},
        {"the folder missing", 3, {a, b}, {aPlaced, {Identity(), Identity(), false, 1, Identity(), Identity()}},
         Outcome::Later},
        {"another folder in its place", 3, {a, b},
         {aPlaced, {identity(9, 80, 0, 0), with(newB, placedB), false, 1, Identity(), Identity()}}, Outcome::Later},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunJournal::Record record;
        record.version = c.version;
        record.places = c.places;
        if (c.version < 3) {
            for (RunJournal::Place& p : record.places) {
                p.folder = Identity();
                p.placedChangedNs = 0;
                p.old.changedNs = 0;
            }
        }
        const RunRecovery::Decision decision = RunRecovery::decide(record, c.seen);
        EXPECT_EQ(int(decision.outcome), int(c.outcome));
        if (c.outcome == Outcome::Later)
            EXPECT_EQ(decision.awayPlace, 1);
    }
}

} // namespace
