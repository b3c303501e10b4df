// The recovery's pieces without a killed run: the records of each format
// the program reads, from fixed texts checked in beside the tests (a change
// of the format that forgets its version mark fails here), the writer's text
// against the current one and its refusal of lines out of order, names the
// system would refuse, the digest of a file against known answers, and the
// decision as a table of plans: what a record noted and what the targets
// hold now give, per target, what is done with which file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <functional>

#include <sys/sysmacros.h>

#include "ContentDigest.h"
#include "HiddenNames.h"
#include "RecordText.h"
#include "RecoveryFiles.h"
#include "RunJournal.h"
#include "RunRecovery.h"

namespace {

using Identity = RunJournal::Identity;
using Parsed = RecordText::Parsed;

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
    EXPECT_EQ(actual.bornNs, expected.bornNs);
    EXPECT_EQ(actual.fileSystem, expected.fileSystem);
}

// A folder's identity with what tells it from another folder of the same
// numbers: its birth time and its file system's identity.
Identity folderIdentity(dev_t device, ino_t inode, qint64 born, quint64 fileSystem)
{
    Identity id = identity(device, inode, 0, 0);
    id.bornNs = born;
    id.fileSystem = fileSystem;
    return id;
}

const QString kFw = QStringLiteral("/home/user/fw");

Identity with(Identity id, qint64 changed)
{
    id.changedNs = changed;
    return id;
}

// The XXH3-128 of the new files' bytes in the fixture, "new header" and
// "new image", as another tool gives them.
const QByteArray kHeaderDigest =
    QByteArray::fromHex("aa3c45ccb226c7eda5caa0cfc03d143b");
const QByteArray kImageDigest =
    QByteArray::fromHex("2fc945e378ba66f87c9e7b6a113740af");

// A record's text of the current format as the writer writes it, with the
// state folder in a scratch folder of its own; `notes` writes the lines.
QByteArray writtenRecord(const std::function<void(RunJournal&)>& notes)
{
    QTemporaryDir state;
    EXPECT_TRUE(state.isValid());
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    QByteArray written;
    {
        RunJournal journal;
        EXPECT_TRUE(journal.open());
        notes(journal);
        const QDir folder(state.path() + "/Quillon");
        const QStringList names = folder.entryList({"run-*.journal"}, QDir::Files);
        EXPECT_EQ(names.size(), 1);
        QFile file(folder.filePath(names.value(0)));
        if (file.open(QIODevice::ReadOnly))
            written = file.readAll();
    }
    if (saved.isNull())
        qunsetenv("XDG_STATE_HOME");
    else
        qputenv("XDG_STATE_HOME", saved);
    return written;
}

TEST(RunRecord, CurrentFormatFixtureIsReadAndIsWhatTheWriterWrites)
{
    const QByteArray text = fixture("version-6.txt");
    ASSERT_FALSE(text.isEmpty());
    RecordText::Record record;
    ASSERT_EQ(RecordText::parse(text, record), Parsed::Whole);
    EXPECT_EQ(record.version, 6);
    ASSERT_EQ(record.hidden.size(), 3u);
    EXPECT_EQ(record.hidden[0].target, kFw + "/out.orxh");
    EXPECT_EQ(record.hidden[0].path, kFw + "/.out.orxh.~Ab3dE9xQ");
    expectSame(record.hidden[0].identity, identity(2049, 1001, 0, 0));
    EXPECT_EQ(record.hidden[1].path, "/home/user/my fw/.out.orx.~Zz9yX8wV");
    EXPECT_FALSE(record.hidden[1].folder);
    EXPECT_TRUE(record.hidden[2].folder);
    EXPECT_EQ(record.hidden[2].path, kFw + "/.signed.bin.~q1W2e3");
    expectSame(record.hidden[2].identity, identity(2049, 1003, 0, 0));
    ASSERT_EQ(record.places.size(), 2u);
    const RecordText::Place& first = record.places[0];
    EXPECT_EQ(first.target, kFw + "/out.orxh");
    EXPECT_EQ(first.temporary, kFw + "/.out.orxh.~Ab3dE9xQ");
    EXPECT_EQ(first.aside, kFw + "/.out.orxh.~Kp0Lm1Nq");
    expectSame(first.old, identity(2049, 900, 512, 1700000000000000001));
    expectSame(first.fresh, identity(2049, 1001, 10, 1700000001000000000));
    expectSame(first.folder, folderIdentity(2049, 800, 1699999999123456789, 11704284006330617522ULL));
    EXPECT_EQ(first.digest, kHeaderDigest);
    EXPECT_EQ(first.oldDigest.toHex(), QByteArray("5e1f0c3a9b7d2e4f60718293a4b5c6d7"));
    EXPECT_FALSE(record.places[1].old.present());
    EXPECT_TRUE(record.places[1].oldDigest.isEmpty());
    EXPECT_EQ(record.places[1].digest, kImageDigest);
    // No birth time, and the file system's identity its device number.
    expectSame(record.places[1].folder, folderIdentity(2049, 801, 0, 2049));
    EXPECT_EQ(record.places[1].target, "/home/user/my fw/out.orx");
    EXPECT_EQ(record.places[1].aside, "/home/user/my fw/.out.orx.~Jh7Gf6Ds");

    // The writer's text of the same notes is the fixture, byte for byte.
    const QByteArray written = writtenRecord([&](RunJournal& journal) {
        for (const RecordText::Hidden& hidden : record.hidden) {
            if (hidden.folder)
                EXPECT_TRUE(journal.noteFolder(hidden.target, hidden.path));
            else
                EXPECT_TRUE(journal.noteTemporary(hidden.target, hidden.path));
            EXPECT_TRUE(journal.noteMade(hidden.path, hidden.identity));
        }
        EXPECT_TRUE(journal.notePlaces(record.places));
    });
    EXPECT_EQ(written, text);
}

// The digest of a file's bytes, against answers another tool gives; no
// digest for what is no regular file.
TEST(RunRecord, DigestOfAFileIsItsXxh3)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile file(folder.filePath("header"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("new header");
    file.close();
    EXPECT_EQ(ContentDigest::ofFile(folder.filePath("header")), kHeaderDigest);
    // More than one piece of the reader's.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(300000, 'a'));
    file.close();
    EXPECT_EQ(ContentDigest::ofFile(folder.filePath("header")).toHex(),
              QByteArray("72cdd349f0822318992858186c1e2e2a"));
    EXPECT_TRUE(ContentDigest::ofFile(folder.path()).isEmpty());
    EXPECT_TRUE(ContentDigest::ofFile(folder.filePath("none")).isEmpty());
}

// The writer refuses a line out of order and writes nothing of it: a name
// after the places, a file made that no line named or noted twice, places
// noted twice or for a temporary file never named, a place without its
// digest.
TEST(RunRecord, WriterRefusesLinesOutOfOrder)
{
    const QString target = kFw + "/out.orxh";
    const QString temporary = kFw + "/.out.orxh.~Ab3dE9xQ";
    RecordText::Place place;
    place.target = target;
    place.temporary = temporary;
    place.aside = kFw + "/.out.orxh.~Kp0Lm1Nq";
    place.fresh = identity(2049, 1001, 10, 1);
    place.digest = kHeaderDigest;
    RecordText::Place undigested = place;
    undigested.digest.clear();
    RecordText::Place unnamed = place;
    unnamed.temporary = kFw + "/.out.orxh.~Unnamed1";
    struct Case {
        const char* name;
        std::function<bool(RunJournal&)> refused;
    };
    const Case cases[] = {
        {"a temporary file after the places",
         [&](RunJournal& journal) { return journal.noteTemporary(kFw + "/b", kFw + "/.b.~Abcdefgh"); }},
        {"an image tool's folder after the places",
         [&](RunJournal& journal) { return journal.noteFolder(kFw + "/b", kFw + "/.b.~Abcdef"); }},
        {"a file made after the places",
         [&](RunJournal& journal) { return journal.noteMade(temporary, identity(2049, 1001, 0, 0)); }},
        {"the places twice", [&](RunJournal& journal) { return journal.notePlaces({place}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray after = writtenRecord([&](RunJournal& journal) {
            ASSERT_TRUE(journal.noteTemporary(target, temporary));
            ASSERT_TRUE(journal.notePlaces({place}));
            EXPECT_FALSE(c.refused(journal));
        });
        RecordText::Record record;
        EXPECT_EQ(RecordText::parse(after, record), Parsed::Whole);
        EXPECT_EQ(record.hidden.size(), 1u);
        EXPECT_EQ(record.places.size(), 1u);
    }
    const QByteArray refused = writtenRecord([&](RunJournal& journal) {
        EXPECT_FALSE(journal.noteMade(temporary, identity(2049, 1001, 0, 0)));
        ASSERT_TRUE(journal.noteTemporary(target, temporary));
        EXPECT_TRUE(journal.noteMade(temporary, identity(2049, 1001, 0, 0)));
        EXPECT_FALSE(journal.noteMade(temporary, identity(2049, 1002, 0, 0)));
        EXPECT_FALSE(journal.noteTemporary(target, kFw + "/thesis.txt"));
        EXPECT_FALSE(journal.notePlaces({undigested}));
        EXPECT_FALSE(journal.notePlaces({unnamed}));
    });
    RecordText::Record record;
    EXPECT_EQ(RecordText::parse(refused, record), Parsed::Whole);
    ASSERT_EQ(record.hidden.size(), 1u);
    expectSame(record.hidden[0].identity, identity(2049, 1001, 0, 0));
    EXPECT_TRUE(record.places.empty());
}

TEST(RunRecord, EarlierFormatFixturesAreRead)
{
    RecordText::Record record;
    // The format before the folder's birth time and file system: the same
    // record without them.
    ASSERT_EQ(RecordText::parse(fixture("version-5.txt"), record), Parsed::Whole);
    EXPECT_EQ(record.version, 5);
    ASSERT_EQ(record.places.size(), 2u);
    expectSame(record.places[0].old, identity(2049, 900, 512, 1700000000000000001));
    EXPECT_EQ(record.places[0].oldDigest.toHex(), QByteArray("5e1f0c3a9b7d2e4f60718293a4b5c6d7"));
    expectSame(record.places[0].folder, identity(2049, 800, 0, 0));
    EXPECT_EQ(record.places[0].target, kFw + "/out.orxh");
    EXPECT_EQ(record.places[0].temporary, kFw + "/.out.orxh.~Ab3dE9xQ");
    EXPECT_EQ(record.places[0].aside, kFw + "/.out.orxh.~Kp0Lm1Nq");
    expectSame(record.places[1].folder, identity(2049, 801, 0, 0));

    // The format before the old file's digest: the same record without it.
    ASSERT_EQ(RecordText::parse(fixture("version-4.txt"), record), Parsed::Whole);
    EXPECT_EQ(record.version, 4);
    ASSERT_EQ(record.places.size(), 2u);
    expectSame(record.places[0].old, identity(2049, 900, 512, 1700000000000000001));
    expectSame(record.places[0].fresh, identity(2049, 1001, 10, 1700000001000000000));
    EXPECT_EQ(record.places[0].digest, kHeaderDigest);
    EXPECT_TRUE(record.places[0].oldDigest.isEmpty());
    expectSame(record.places[1].folder, identity(2049, 801, 0, 0));

    ASSERT_EQ(RecordText::parse(fixture("version-3.txt"), record), Parsed::Whole);
    EXPECT_EQ(record.version, 3);
    ASSERT_EQ(record.places.size(), 2u);
    expectSame(record.places[0].old, identity(2049, 900, 512, 1700000000000000001, 1700000000000000002));
    expectSame(record.places[0].fresh, identity(2049, 1001, 520, 1700000001000000000));
    expectSame(record.places[0].folder, identity(2049, 800, 0, 0));
    EXPECT_TRUE(record.places[0].digest.isEmpty());
    EXPECT_EQ(record.places[0].placedChangedNs, 1700000002000000000);
    EXPECT_EQ(record.places[1].placedChangedNs, 0);

    ASSERT_EQ(RecordText::parse(fixture("version-2.txt"), record), Parsed::Whole);
    EXPECT_EQ(record.version, 2);
    const QString fw = QStringLiteral("/home/user/my fw");
    ASSERT_EQ(record.places.size(), 2u);
    EXPECT_EQ(record.places[0].target, fw + "/a.zvl");
    EXPECT_EQ(record.places[0].aside, fw + "/.a.zvl.~AsdA0001");
    expectSame(record.places[0].old, identity(2049, 400, 5, 1600000000000000000));
    expectSame(record.places[1].fresh, identity(2049, 502, 5, 1600000001000000001));
    EXPECT_FALSE(record.places[0].folder.present());

    const QByteArray first = fixture("version-1.txt");
    ASSERT_EQ(RecordText::parse(first, record), Parsed::Whole);
    EXPECT_EQ(record.version, 1);
    ASSERT_EQ(record.hidden.size(), 2u);
    ASSERT_EQ(record.places.size(), 2u);
    EXPECT_EQ(record.places[0].old.inode, ino_t(400));
    EXPECT_EQ(record.places[0].fresh.inode, ino_t(501));
    EXPECT_FALSE(record.places[1].old.present());
    EXPECT_EQ(record.places[1].temporary, kFw + "/.b.zvl.~TmpB0001");
    // Cut in its last line, or before "placing": the places were never
    // taken.
    ASSERT_EQ(RecordText::parse(first.left(first.size() - 3), record), Parsed::Whole);
    EXPECT_TRUE(record.places.empty());
    EXPECT_EQ(record.hidden.size(), 2u);
    // A version mark of no known format.
    QByteArray unknown = first;
    unknown[12] = '7';
    EXPECT_EQ(RecordText::parse(unknown, record), Parsed::UnknownFormat);
}

// Damage: a flipped byte, a doubled or swapped line. The well-formed lines
// before the damage are given, never acted on as a whole record.
TEST(RunRecord, DamagedRecordsAreToldAndKeepTheirLinesBeforeTheDamage)
{
    const QByteArray whole = fixture("version-6.txt");
    QList<QByteArray> lines = whole.split('\n');
    RecordText::Record record;
    QByteArray flipped = whole;
    flipped[whole.lastIndexOf("\nP ") + 3] = '3';
    EXPECT_EQ(RecordText::parse(flipped, record), Parsed::Damaged);
    EXPECT_EQ(record.places.size(), 2u);
    QList<QByteArray> doubled = lines;
    doubled.insert(8, lines[7]);
    EXPECT_EQ(RecordText::parse(doubled.join('\n'), record), Parsed::Damaged);
    EXPECT_EQ(record.places.size(), 1u);
    QList<QByteArray> swapped = lines;
    swapped.swapItemsAt(1, 2);
    EXPECT_EQ(RecordText::parse(swapped.join('\n'), record), Parsed::Damaged);
    EXPECT_TRUE(record.hidden.empty());
    // An old file's digest where the target held none, or a digest of
    // another form, under a checksum that holds: refused all the same.
    const QByteArray body = whole.left(whole.lastIndexOf("end "));
    const auto sealed = [](const QByteArray& text) {
        return text + RecordText::endMark(RecordText::checksum(RecordText::kChecksumStart, text));
    };
    ASSERT_EQ(RecordText::parse(sealed(body), record), Parsed::Whole);
    for (const QByteArray& field : {QByteArray("5e1f0c3a9b7d2e4f60718293a4b5c6d7"), QByteArray("--")}) {
        QByteArray edited = body;
        edited.replace(" 0 0 0 0 - ", " 0 0 0 0 " + field + ' ');
        EXPECT_EQ(RecordText::parse(sealed(edited), record), Parsed::Damaged) << field.constData();
        EXPECT_EQ(record.places.size(), 1u);
    }
    // A folder's birth time or file system that is no number, or a field
    // short, under a checksum that holds.
    for (const QByteArray& fields : {QByteArray(" 801 - 2049 "), QByteArray(" 801 0 -1 "), QByteArray(" 801 2049 ")}) {
        QByteArray edited = body;
        edited.replace(" 801 0 2049 ", fields);
        EXPECT_EQ(RecordText::parse(sealed(edited), record), Parsed::Damaged) << fields.constData();
        EXPECT_EQ(record.places.size(), 1u);
    }
    // The version mark of another format over the current text, sealed or
    // not.
    for (const char mark : {'3', '5'}) {
        QByteArray older = whole;
        older[12] = mark;
        EXPECT_EQ(RecordText::parse(older, record), Parsed::Damaged) << mark;
        EXPECT_EQ(RecordText::parse(sealed(older.left(older.lastIndexOf("end "))), record), Parsed::Damaged) << mark;
        EXPECT_TRUE(record.places.empty());
    }
}

// A name longer than the system takes is refused before its form is
// looked at; a record of many short lines is read whole.
TEST(RunRecord, NamesTheSystemRefusesAndManyLines)
{
    const auto withEnd = [](const QByteArray& body) {
        // A version 1 text needs no checksum.
        return "quillon-run 1\n" + body;
    };
    RecordText::Record record;
    const QByteArray longName(300, 'x');
    EXPECT_EQ(RecordText::parse(withEnd("T /f/" + longName + " /f/." + longName + ".~Abcdefgh\n"), record),
              Parsed::Damaged);
    QByteArray deep;
    for (int i = 0; i < 500; ++i)
        deep += "/folder" + QByteArray::number(i);
    EXPECT_EQ(RecordText::parse(withEnd("T " + deep + "/a " + deep + "/.a.~Abcdefgh\n"), record), Parsed::Damaged);
    QByteArray many;
    for (int i = 0; i < 21000; ++i)
        many += "T /f/a /f/.a.~" + QByteArray::number(10000000 + i) + "\n";
    EXPECT_EQ(RecordText::parse(withEnd(many), record), Parsed::Whole);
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

// A record of `version` holding `places` as that format notes them: no
// digest before version 4, no old file's digest before 5, no folder's birth
// time and file system before 6, no folder before 3; in version 3, the change time that the new file of "a" got in place.
RecordText::Record recordOfFormat(int version, const std::vector<RecordText::Place>& places)
{
    RecordText::Record record;
    record.version = version;
    record.places = places;
    for (RecordText::Place& p : record.places) {
        if (version < 4)
            p.digest.clear();
        if (version < 5)
            p.oldDigest.clear();
        if (version < 6) {
            p.folder.bornNs = 0;
            p.folder.fileSystem = 0;
        }
        if (version < 3)
            p.folder = Identity();
        if (version == 3)
            p.placedChangedNs = p.target.endsWith("/a") ? 3000 : 0;
    }
    return record;
}

// The decision, from what the record noted and what is there now: per
// target, what it holds, which hidden name keeps its old file, and what is
// done with which file. A plan that took the temporary name for the aside
// one (or the reverse) fails its row.
TEST(RunRecoveryDecision, PlansPerTarget)
{
    using Outcome = RunRecovery::Outcome;
    using Seen = RunRecovery::Seen;
    using Holds = RunRecovery::Holds;
    using Kept = RunRecovery::Kept;
    using Step = RunRecovery::Step;
    using Action = RunRecovery::Action;
    const Identity folder = folderIdentity(7, 80, 500, 0x5eed5eed5eed5eedULL);
    const Identity oldA = identity(7, 100, 5, 1000, 1001);
    const Identity newA = identity(7, 200, 5, 2000, 2001);
    const Identity oldB = identity(7, 101, 5, 1100, 1101);
    const Identity newB = identity(7, 201, 5, 2100, 2101);
    const QByteArray digestA = QByteArray(32, 'a');
    const QByteArray digestB = QByteArray(32, 'b');
    const QByteArray other = QByteArray(32, 'u');
    const QByteArray oldDigest = QByteArray(32, 'o');
    // Any change time: metadata changes move it, the decision leaves it out.
    const auto moved = [](Identity id) {
        id.changedNs += 777;
        return id;
    };
    const auto place = [&](const char* name, const Identity& old, const Identity& fresh, const QByteArray& digest) {
        RecordText::Place p;
        p.target = QStringLiteral("/f/%1").arg(name);
        p.temporary = QStringLiteral("/f/.%1.~Temporar").arg(name);
        p.aside = QStringLiteral("/f/.%1.~Asideaaa").arg(name);
        p.old = old;
        p.fresh = fresh;
        p.folder = folder;
        p.digest = digest;
        return p;
    };
    const RecordText::Place a = place("a", oldA, newA, digestA);
    const RecordText::Place aNoOld = place("a", Identity(), newA, digestA);
    const RecordText::Place b = place("b", oldB, newB, digestB);
    const RecordText::Place aSwapped = place("a", newA, oldA, digestA);
    // What a place's names hold: A in place by an exchange (its old file
    // under the temporary's name), A in place by a link kept aside, B not
    // yet in place, B in place.
    const auto seen = [&](const Identity& target, const QByteArray& targetDigest, const Identity& temporary,
                          const QByteArray& temporaryDigest, const Identity& aside, int links = 1,
                          const QByteArray& asideDigest = {}) {
        Seen s;
        s.folder = folder;
        s.target = target;
        s.targetLinks = links;
        s.targetDigest = targetDigest;
        s.temporary = temporary;
        s.temporaryDigest = temporaryDigest;
        s.aside = aside;
        s.asideDigest = asideDigest;
        return s;
    };
    const Seen aExchanged = seen(moved(newA), digestA, moved(oldA), {}, Identity());
    const Seen aLinked = seen(moved(newA), digestA, Identity(), {}, moved(oldA));
    const Seen aBack = seen(moved(oldA), {}, Identity(), {}, Identity());
    const Seen bWaiting = seen(oldB, {}, newB, digestB, Identity());
    const Seen bPlaced = seen(moved(newB), digestB, Identity(), {}, Identity());
    // Anything but a regular file in the target's place: a folder, a link,
    // a FIFO.
    const auto notRegular = [](Seen s) {
        s.target = Identity();
        s.targetDigest.clear();
        s.targetOther = true;
        return s;
    };
    // A copy of a file: another inode, the same size and times.
    const auto copyOf = [](Identity id, ino_t inode) {
        id.inode = inode;
        return id;
    };
    // The folder restored whole from a copy (cp -a, rsync, tar), or moved
    // to another disk and back: another inode, or another device.
    const auto restored = [](Seen s, const Identity& into) {
        s.folder = into;
        return s;
    };
    const Identity newFolder = identity(7, 81, 0, 0);
    const Identity otherDisk = identity(9, 80, 0, 0);
    // The records that note the old file's bytes.
    const QByteArray oldDigestA = QByteArray(32, 'c');
    const QByteArray oldDigestB = QByteArray(32, 'd');
    RecordText::Place a5 = a;
    a5.oldDigest = oldDigestA;
    RecordText::Place b5 = b;
    b5.oldDigest = oldDigestB;
    const Seen aExchanged5 = seen(moved(newA), digestA, moved(oldA), oldDigestA, Identity());
    const Seen bWaiting5 = seen(oldB, oldDigestB, newB, digestB, Identity());
    // A place whose new bytes are its old ones (a password file written
    // again with the same password).
    RecordText::Place alike = place("c", oldB, newB, digestB);
    alike.oldDigest = digestB;
    struct Row {
        const char* name;
        std::vector<RecordText::Place> places;
        std::vector<Seen> seen;
        Outcome outcome;
        std::vector<Holds> holds;
        std::vector<Kept> kept;
        std::vector<std::vector<Action>> actions;
        int version = 4;
        std::vector<bool> swapped = {};  // none when empty
    };
    const Row rows[] = {
        {"every new file in place", {a, b}, {aExchanged, bPlaced}, Outcome::NewStands, {Holds::Fresh, Holds::Fresh},
         {Kept::Temporary, Kept::None}, {{{Step::RemoveOld, a.temporary}}, {}}},
        {"every new file in place, the old one linked aside", {a, b}, {aLinked, bPlaced}, Outcome::NewStands,
         {Holds::Fresh, Holds::Fresh}, {Kept::Aside, Kept::None}, {{{Step::RemoveOld, a.aside}}, {}}},
        {"one in place by an exchange", {a, b}, {aExchanged, bWaiting}, Outcome::OldBack, {Holds::Fresh, Holds::Old},
         {Kept::Temporary, Kept::None},
         {{{Step::PutOldBack, a.temporary}}, {{Step::RemoveUnplaced, b.temporary}}}},
        {"one in place, its old file linked aside", {a, b}, {aLinked, bWaiting}, Outcome::OldBack,
         {Holds::Fresh, Holds::Old}, {Kept::Aside, Kept::None},
         {{{Step::PutOldBack, a.aside}}, {{Step::RemoveUnplaced, b.temporary}}}},
        // A start stopped after it put A back: B is still to do.
        {"a start stopped after its first rename", {a, b}, {aBack, bWaiting}, Outcome::OldBack,
         {Holds::Old, Holds::Old}, {Kept::None, Kept::None}, {{}, {{Step::RemoveUnplaced, b.temporary}}}},
        {"a start stopped at its sync: the old set whole", {a, b}, {aBack, seen(moved(oldB), {}, {}, {}, {})},
         Outcome::OldBack, {Holds::Old, Holds::Old}, {Kept::None, Kept::None}, {{}, {}}},
        {"the old file still in place, linked aside by the run", {a, b},
         {seen(moved(oldA), {}, newA, digestA, moved(oldA), 2), bWaiting}, Outcome::OldBack,
         {Holds::Old, Holds::Old}, {Kept::Aside, Kept::None},
         {{{Step::RemoveSecondLink, a.aside}, {Step::RemoveUnplaced, a.temporary}},
          {{Step::RemoveUnplaced, b.temporary}}}},
        {"no earlier file, the new one in place", {aNoOld, b}, {seen(newA, digestA, {}, {}, {}), bWaiting},
         Outcome::OldBack, {Holds::Fresh, Holds::Old}, {Kept::None, Kept::None},
         {{{Step::RemoveNew, aNoOld.target}}, {{Step::RemoveUnplaced, b.temporary}}}},
        // The run's bytes in a file of another inode (a copy, a restore
        // from a backup): the run's file all the same.
        {"a copy of the new file's bytes in place", {a, b},
         {seen(identity(7, 300, 5, 5000, 5001), digestA, oldA, {}, {}), bPlaced}, Outcome::NewStands,
         {Holds::Fresh, Holds::Fresh}, {Kept::Temporary, Kept::None}, {{{Step::RemoveOld, a.temporary}}, {}}},
        // The user's own bytes with the new file's identity: changed.
        {"other bytes with the new file's size and times", {a, b},
         {seen(newA, other, oldA, {}, {}), bWaiting}, Outcome::Changed, {Holds::Other, Holds::Old},
         {Kept::Temporary, Kept::None},
         {{{Step::BringIntoView, a.temporary}}, {{Step::RemoveUnplaced, b.temporary}}}},
        {"other bytes, the old file linked aside", {a, b}, {seen(newA, other, {}, {}, oldA), bPlaced},
         Outcome::Changed, {Holds::Other, Holds::Fresh}, {Kept::Aside, Kept::None},
         {{{Step::BringIntoView, a.aside}}, {}}},
        {"a target removed", {a, b}, {aExchanged, seen({}, {}, {}, {}, {})}, Outcome::Changed,
         {Holds::Fresh, Holds::Nothing}, {Kept::Temporary, Kept::None}, {{{Step::BringIntoView, a.temporary}}, {}}},
        // A hand-edited record whose identities of a place are swapped: the
        // file it notes as new holds other bytes than the run's, the one it
        // notes as old holds the run's; the bytes tell which is which.
        {"the old and new identities swapped, every new file in place", {aSwapped, b},
         {seen(newA, digestA, oldA, oldDigest, {}), bPlaced}, Outcome::NewStands, {Holds::Fresh, Holds::Fresh},
         {Kept::Temporary, Kept::None}, {{{Step::RemoveOld, a.temporary}}, {}}, 4, {true, false}},
        {"the old and new identities swapped, one in place", {aSwapped, b},
         {seen(newA, digestA, oldA, oldDigest, {}), bWaiting}, Outcome::OldBack, {Holds::Fresh, Holds::Old},
         {Kept::Temporary, Kept::None}, {{{Step::PutOldBack, a.temporary}}, {{Step::RemoveUnplaced, b.temporary}}}, 4,
         {true, false}},
        {"the old and new identities swapped where the run never reached", {a, place("b", newB, oldB, digestB)},
         {aExchanged, seen(oldB, oldDigest, newB, digestB, {})}, Outcome::OldBack, {Holds::Fresh, Holds::Old},
         {Kept::Temporary, Kept::None}, {{{Step::PutOldBack, a.temporary}}, {{Step::RemoveUnplaced, b.temporary}}}, 4,
         {false, true}},
        // Only one side tells: nothing is read the other way round.
        {"a file of the new identity with other bytes, none of the run's", {a, b},
         {seen(newA, other, oldA, oldDigest, {}), bWaiting}, Outcome::Changed, {Holds::Other, Holds::Old},
         {Kept::Temporary, Kept::None},
         {{{Step::BringIntoView, a.temporary}}, {{Step::RemoveUnplaced, b.temporary}}}, 4, {false, false}},
        // A target the run never reached (its new file still hidden) holds
        // the user's file whatever its metadata or bytes: it stays, and the
        // others are put back.
        {"never reached, then touched", {a, b}, {aExchanged, seen(identity(7, 101, 5, 1199), {}, newB, digestB, {})},
         Outcome::OldBack, {Holds::Fresh, Holds::Users}, {Kept::Temporary, Kept::None},
         {{{Step::PutOldBack, a.temporary}}, {{Step::RemoveUnplaced, b.temporary}}}},
        {"never reached, saved again with its own bytes", {a, b},
         {aExchanged, seen(identity(7, 301, 5, 1100), oldDigest, newB, digestB, {})}, Outcome::OldBack,
         {Holds::Fresh, Holds::Users}, {Kept::Temporary, Kept::None},
         {{{Step::PutOldBack, a.temporary}}, {{Step::RemoveUnplaced, b.temporary}}}},
        {"never reached, the user's own bytes", {a, b},
         {aExchanged, seen(identity(7, 302, 9, 4000), {}, newB, digestB, {})}, Outcome::OldBack,
         {Holds::Fresh, Holds::Users}, {Kept::Temporary, Kept::None},
         {{{Step::PutOldBack, a.temporary}}, {{Step::RemoveUnplaced, b.temporary}}}},
        {"never reached, saved again after the run linked its old file aside", {a, b},
         {aExchanged, seen(identity(7, 301, 5, 1100), oldDigest, newB, digestB, oldB, 1)}, Outcome::OldBack,
         {Holds::Fresh, Holds::Users}, {Kept::Temporary, Kept::Aside},
         {{{Step::PutOldBack, a.temporary}},
          {{Step::BringIntoView, b.aside}, {Step::RemoveUnplaced, b.temporary}}}},
        {"never reached, touched, holding the run's very bytes", {a, b},
         {aExchanged, seen(identity(7, 101, 5, 1199), digestB, newB, digestB, {})}, Outcome::OldBack,
         {Holds::Fresh, Holds::Users}, {Kept::Temporary, Kept::None},
         {{{Step::PutOldBack, a.temporary}}, {{Step::RemoveUnplaced, b.temporary}}}},
        {"never reached, holding the run's very bytes, the other's old file gone", {a, b},
         {seen(newA, digestA, {}, {}, {}), seen(identity(7, 101, 5, 1199), digestB, newB, digestB, {})},
         Outcome::NewStands, {Holds::Fresh, Holds::Users}, {Kept::None, Kept::None},
         {{}, {{Step::RemoveUnplaced, b.temporary}}}},
        // Whatever the target the run never reached is now, nothing, a
        // folder, a link or a FIFO: it stays, the others are put back.
        {"never reached, then removed", {a, b}, {aExchanged, seen({}, {}, newB, digestB, {})}, Outcome::OldBack,
         {Holds::Fresh, Holds::Users}, {Kept::Temporary, Kept::None},
         {{{Step::PutOldBack, a.temporary}}, {{Step::RemoveUnplaced, b.temporary}}}},
        {"never reached, no regular file in its place", {a, b}, {aExchanged, notRegular(bWaiting)}, Outcome::OldBack,
         {Holds::Fresh, Holds::Users}, {Kept::Temporary, Kept::None},
         {{{Step::PutOldBack, a.temporary}}, {{Step::RemoveUnplaced, b.temporary}}}},
        {"never reached, no regular file in its place, its old file linked aside", {a, b},
         {aExchanged, notRegular(seen(oldB, {}, newB, digestB, oldB))}, Outcome::OldBack,
         {Holds::Fresh, Holds::Users}, {Kept::Temporary, Kept::Aside},
         {{{Step::PutOldBack, a.temporary}}, {{Step::BringIntoView, b.aside}, {Step::RemoveUnplaced, b.temporary}}}},
        {"never reached and removed, the other emptied by a stopped start", {a, b},
         {seen({}, {}, newA, digestA, oldA), seen({}, {}, newB, digestB, {})}, Outcome::OldBack,
         {Holds::Nothing, Holds::Users}, {Kept::Aside, Kept::None},
         {{{Step::PutOldBack, a.aside}, {Step::RemoveUnplaced, a.temporary}}, {{Step::RemoveUnplaced, b.temporary}}}},
        // A start that could not exchange moved the run's file to the
        // place's other hidden name and was stopped before the old file
        // went in.
        {"a start stopped between moving the new file out and the old one in", {a, b},
         {seen({}, {}, newA, digestA, oldA), bWaiting}, Outcome::OldBack, {Holds::Nothing, Holds::Old},
         {Kept::Aside, Kept::None},
         {{{Step::PutOldBack, a.aside}, {Step::RemoveUnplaced, a.temporary}},
          {{Step::RemoveUnplaced, b.temporary}}}},
        {"the same where the run exchanged", {a, b}, {seen({}, {}, oldA, {}, newA, 1, digestA), bWaiting}, Outcome::OldBack,
         {Holds::Nothing, Holds::Old}, {Kept::Temporary, Kept::None},
         {{{Step::PutOldBack, a.temporary}, {Step::RemoveUnplaced, a.aside}}, {{Step::RemoveUnplaced, b.temporary}}}},
        // The run wrote the bytes the target held: its old file stands in
        // either set, and the run's unplaced copy goes.
        {"an old file of the run's bytes, the others in place", {a, place("b", oldB, newB, digestB)},
         {aExchanged, seen(oldB, digestB, newB, digestB, {})}, Outcome::OldBack, {Holds::Fresh, Holds::Old},
         {Kept::Temporary, Kept::None}, {{{Step::PutOldBack, a.temporary}}, {{Step::RemoveUnplaced, b.temporary}}}},
        {"an old file of the run's bytes, the other's kept file gone", {a, place("b", oldB, newB, digestB)},
         {seen(newA, digestA, {}, {}, {}), seen(oldB, digestB, newB, digestB, {})}, Outcome::NewStands,
         {Holds::Fresh, Holds::Old}, {Kept::None, Kept::None}, {{}, {{Step::RemoveUnplaced, b.temporary}}}},
        {"an old file of the run's bytes, another not in place", {a, b, place("c", oldB, newB, digestB)},
         {aExchanged, bWaiting, seen(oldB, digestB, newB, digestB, {})}, Outcome::OldBack,
         {Holds::Fresh, Holds::Old, Holds::Old}, {Kept::Temporary, Kept::None, Kept::None},
         {{{Step::PutOldBack, a.temporary}}, {{Step::RemoveUnplaced, b.temporary}},
          {{Step::RemoveUnplaced, "/f/.c.~Temporar"}}}},
        {"the old file kept under a name that is now a folder", {a, b}, {seen(newA, digestA, {}, {}, {}), bWaiting},
         Outcome::Changed, {Holds::Fresh, Holds::Old}, {Kept::None, Kept::None},
         {{}, {{Step::RemoveUnplaced, b.temporary}}}},
        // The format before: the change time tells the new file, and a file
        // under the temporary's name is never removed where things changed.
        {"the format before, one in place", {a, b},
         {seen(with(newA, 3000), {}, oldA, {}, {}), seen(with(oldB, 1101), {}, newB, {}, {})}, Outcome::OldBack,
         {Holds::Fresh, Holds::Old}, {Kept::Temporary, Kept::None},
         {{{Step::PutOldBack, a.temporary}}, {{Step::RemoveUnplaced, b.temporary}}}, 3},
        {"the format before, the old file's change time moved", {a, b},
         {seen(with(newA, 3000), {}, oldA, {}, {}), seen(with(oldB, 9999), {}, newB, {}, {})}, Outcome::Changed,
         {Holds::Fresh, Holds::Other}, {Kept::Temporary, Kept::None}, {{{Step::BringIntoView, a.temporary}}, {}}, 3},
        {"the first format", {a, b}, {aExchanged, bWaiting}, Outcome::Changed, {Holds::Other, Holds::Other},
         {Kept::Temporary, Kept::None}, {{{Step::BringIntoView, a.temporary}}, {}}, 1},
        // The records that note the old file's bytes know it by them: a
        // copy with the same bytes under the same name is the same file (a
        // folder copied out and back with its hidden files, a backup
        // restored), every identity another one.
        {"copied out and back, one in place", {a5, b5},
         {seen(copyOf(newA, 400), digestA, copyOf(oldA, 401), oldDigestA, {}),
          seen(copyOf(oldB, 402), oldDigestB, copyOf(newB, 403), digestB, {})},
         Outcome::OldBack, {Holds::Fresh, Holds::Old}, {Kept::Temporary, Kept::None},
         {{{Step::PutOldBack, a5.temporary}}, {{Step::RemoveUnplaced, b5.temporary}}}, 5},
        {"copied out and back, the old file linked aside", {a5, b5},
         {seen(copyOf(newA, 400), digestA, {}, {}, copyOf(oldA, 401), 1, oldDigestA),
          seen(copyOf(oldB, 402), oldDigestB, copyOf(newB, 403), digestB, {})},
         Outcome::OldBack, {Holds::Fresh, Holds::Old}, {Kept::Aside, Kept::None},
         {{{Step::PutOldBack, a5.aside}}, {{Step::RemoveUnplaced, b5.temporary}}}, 5},
        {"copied out and back, every new file in place", {a5, b5},
         {seen(copyOf(newA, 400), digestA, copyOf(oldA, 401), oldDigestA, {}), seen(copyOf(newB, 403), digestB, {}, {}, {})},
         Outcome::NewStands, {Holds::Fresh, Holds::Fresh}, {Kept::Temporary, Kept::None},
         {{{Step::RemoveOld, a5.temporary}}, {}}, 5},
        // The folder at the recorded path is the run's when it holds the
        // run's files by their bytes, whatever its inode or disk.
        {"the folder restored whole, one in place", {a5, b5},
         {restored(seen(copyOf(newA, 400), digestA, copyOf(oldA, 401), oldDigestA, {}), newFolder),
          restored(seen(copyOf(oldB, 402), oldDigestB, copyOf(newB, 403), digestB, {}), newFolder)},
         Outcome::OldBack, {Holds::Fresh, Holds::Old}, {Kept::Temporary, Kept::None},
         {{{Step::PutOldBack, a5.temporary}}, {{Step::RemoveUnplaced, b5.temporary}}}, 5},
        {"the folder restored whole on another disk, every new file in place", {a5, b5},
         {restored(seen(copyOf(newA, 400), digestA, {}, {}, copyOf(oldA, 401), 1, oldDigestA), otherDisk),
          restored(seen(copyOf(newB, 403), digestB, {}, {}, {}), otherDisk)},
         Outcome::NewStands, {Holds::Fresh, Holds::Fresh}, {Kept::Aside, Kept::None},
         {{{Step::RemoveOld, a5.aside}}, {}}, 5},
        {"the folder restored whole, its only file of the run's the old one kept aside", {a5},
         {restored(seen(copyOf(newA, 400), other, copyOf(oldA, 401), oldDigestA, {}), newFolder)}, Outcome::Changed,
         {Holds::Other}, {Kept::Temporary}, {{{Step::BringIntoView, a5.temporary}}}, 5},
        {"the folder restored whole, its only file of the run's the new one never placed", {a5},
         {restored(seen(copyOf(oldA, 402), oldDigestA, copyOf(newA, 403), digestA, {}), newFolder)},
         Outcome::OldBack, {Holds::Old}, {Kept::None}, {{{Step::RemoveUnplaced, a5.temporary}}}, 5},
        // A folder rebuilt from a copy of the visible files alone: the run's
        // files, without the old file it kept aside. Nothing is touched.
        {"the folder rebuilt from its visible files, one in place", {a5, b5},
         {restored(seen(copyOf(newA, 400), digestA, {}, {}, {}), newFolder),
          restored(seen(copyOf(oldB, 402), oldDigestB, {}, {}, {}), newFolder)},
         Outcome::Changed, {Holds::Fresh, Holds::Old}, {Kept::None, Kept::None}, {{}, {}}, 5},
        // The very folder the run wrote into holding nothing of the run under
        // any name (cleared by the user, or holding a later run's files): the
        // run's files are gone, and nothing is touched.
        {"the very folder cleared", {a5, b5}, {seen({}, {}, {}, {}, {}), seen({}, {}, {}, {}, {})}, Outcome::Gone,
         {Holds::Nothing, Holds::Nothing}, {Kept::None, Kept::None}, {{}, {}}, 6},
        {"the very folder holding a later run's files", {a5, b5},
         {seen(identity(7, 600, 9, 9000), {}, {}, {}, {}), seen(identity(7, 601, 9, 9001), {}, {}, {}, {})},
         Outcome::Gone, {Holds::Other, Holds::Other}, {Kept::None, Kept::None}, {{}, {}}, 6},
        // A target whose new bytes are its old ones, its copy kept aside
        // gone (the folder restored by git, or from a copy of its visible
        // files, after the run's last rename): it holds its earlier file,
        // whichever of the two files it is, and the set is the old one.
        {"written alike, its kept copy gone, the other target's old bytes back", {a5, alike},
         {seen(copyOf(oldA, 404), oldDigestA, {}, {}, {}), seen(copyOf(newB, 405), digestB, {}, {}, {})},
         Outcome::OldBack, {Holds::Old, Holds::Old}, {Kept::None, Kept::None}, {{}, {}}, 6},
        {"written alike, the run's very file in place, the other target's old bytes back", {a5, alike},
         {seen(copyOf(oldA, 404), oldDigestA, {}, {}, {}), seen(newB, digestB, {}, {}, {})}, Outcome::OldBack,
         {Holds::Old, Holds::Old}, {Kept::None, Kept::None}, {{}, {}}, 6},
        // Its old file still kept aside: the run's file, put back.
        {"written alike, its old file still kept aside", {a5, alike},
         {seen(copyOf(oldA, 404), oldDigestA, {}, {}, {}), seen(newB, digestB, oldB, {}, {})}, Outcome::OldBack,
         {Holds::Old, Holds::Fresh}, {Kept::None, Kept::Temporary}, {{}, {{Step::PutOldBack, alike.temporary}}}, 6},
        // Never reached, the run's file still hidden: the set is put back.
        {"written alike, never reached", {a5, alike},
         {aExchanged5, seen(copyOf(oldB, 406), digestB, newB, digestB, {})}, Outcome::OldBack,
         {Holds::Fresh, Holds::Old}, {Kept::Temporary, Kept::None},
         {{{Step::PutOldBack, a5.temporary}}, {{Step::RemoveUnplaced, alike.temporary}}}, 6},
        // Other bytes in its place: changed.
        {"written alike, other bytes in its place", {a5, alike},
         {seen(copyOf(oldA, 404), oldDigestA, {}, {}, {}), seen(copyOf(newB, 405), other, {}, {}, {})},
         Outcome::Changed, {Holds::Old, Holds::Other}, {Kept::None, Kept::None}, {{}, {}}, 6},
        // Every target holding the run's bytes: the new set stands.
        {"written alike, every target the run's bytes", {a5, alike},
         {seen(newA, digestA, {}, {}, {}), seen(copyOf(newB, 405), digestB, {}, {}, {})}, Outcome::NewStands,
         {Holds::Fresh, Holds::Old}, {Kept::None, Kept::None}, {{}, {}}, 6},
        {"never reached, touched: the old file's bytes", {a5, b5},
         {aExchanged5, seen(identity(7, 101, 5, 1199), oldDigestB, newB, digestB, {})}, Outcome::OldBack,
         {Holds::Fresh, Holds::Old}, {Kept::Temporary, Kept::None},
         {{{Step::PutOldBack, a5.temporary}}, {{Step::RemoveUnplaced, b5.temporary}}}, 5},
        // In the formats before, the same copy holds the old file's bytes
        // unknown: the kept file is not known, the set is changed.
        {"copied out and back, the format before", {a, b},
         {seen(copyOf(newA, 400), digestA, copyOf(oldA, 401), oldDigest, {}),
          seen(copyOf(oldB, 402), oldDigest, copyOf(newB, 403), digestB, {})},
         Outcome::Changed, {Holds::Fresh, Holds::Users}, {Kept::None, Kept::None},
         {{}, {{Step::RemoveUnplaced, b.temporary}}}},
        // The target holds a copy of its old file's bytes while the run's
        // old file is still kept aside: the same file twice, one goes.
        {"a copy of the old file's bytes in place, the old file kept aside", {a5, b5},
         {seen(copyOf(oldA, 404), oldDigestA, oldA, oldDigestA, {}), bWaiting5}, Outcome::OldBack,
         {Holds::Old, Holds::Old}, {Kept::Temporary, Kept::None},
         {{{Step::RemoveOld, a5.temporary}}, {{Step::RemoveUnplaced, b5.temporary}}}, 5},
        // A save into the target that a start putting the set back had out
        // under a hidden name when it was stopped: it comes into view.
        {"a save under the exchanged name, the old file back in place", {a5, b5},
         {seen(oldA, oldDigestA, identity(7, 500, 7, 9000), {}, {}), bWaiting5}, Outcome::OldBack,
         {Holds::Old, Holds::Old}, {Kept::None, Kept::None},
         {{{Step::BringSaveIntoView, a5.temporary}}, {{Step::RemoveUnplaced, b5.temporary}}}, 5},
        {"a save moved out by a start that cannot exchange, the old file aside", {a5, b5},
         {seen({}, {}, identity(7, 501, 5, 9001), other, oldA, 1, oldDigestA), bWaiting5}, Outcome::OldBack,
         {Holds::Nothing, Holds::Old}, {Kept::Aside, Kept::None},
         {{{Step::PutOldBack, a5.aside}, {Step::BringSaveIntoView, a5.temporary}},
          {{Step::RemoveUnplaced, b5.temporary}}}, 5},
        {"a save moved out of a place that held no file before the run", {aNoOld, b5},
         {seen({}, {}, identity(7, 503, 8, 9003), {}, {}), bWaiting5}, Outcome::OldBack,
         {Holds::Nothing, Holds::Old}, {Kept::None, Kept::None},
         {{{Step::BringSaveIntoView, aNoOld.temporary}}, {{Step::RemoveUnplaced, b5.temporary}}}, 5},
        {"a save of the old file's size whose bytes were not read is not told", {a5, b5},
         {seen(oldA, oldDigestA, identity(7, 502, 5, 9002), {}, {}), bWaiting5}, Outcome::OldBack,
         {Holds::Old, Holds::Old}, {Kept::None, Kept::None},
         {{}, {{Step::RemoveUnplaced, b5.temporary}}}, 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RunRecovery::Decision decision = RunRecovery::decide(recordOfFormat(row.version, row.places), row.seen);
        EXPECT_EQ(int(decision.outcome), int(row.outcome));
        ASSERT_EQ(decision.plans.size(), row.places.size());
        for (std::size_t i = 0; i < row.places.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(int(decision.plans[i].holds), int(row.holds[i]));
            EXPECT_EQ(int(decision.plans[i].kept), int(row.kept[i]));
            EXPECT_TRUE(decision.plans[i].actions == row.actions[i]);
            EXPECT_EQ(decision.plans[i].swapped, row.swapped.empty() ? false : bool(row.swapped[i]));
        }
    }
}

// Where an earlier file is missing: not kept aside under a hidden name, not
// in its target, and not removed by the run itself, which removes the
// earlier files only once its whole set is in place in the folders it
// wrote into. A start names such a file as not found where its record ends.
TEST(RunRecoveryDecision, EarlierFileMissingOnlyWhereTheRunCannotHaveRemovedIt)
{
    using Outcome = RunRecovery::Outcome;
    using Seen = RunRecovery::Seen;
    const Identity folder = folderIdentity(7, 80, 500, 0x5eed5eed5eed5eedULL);
    const Identity newFolder = folderIdentity(7, 81, 600, 0x5eed5eed5eed5eedULL);
    const auto place = [&](const char* name, int n, bool sameBytes = false) {
        RecordText::Place p;
        p.target = QStringLiteral("/f/%1").arg(name);
        p.temporary = QStringLiteral("/f/.%1.~Temporar").arg(name);
        p.aside = QStringLiteral("/f/.%1.~Asideaaa").arg(name);
        p.old = identity(7, ino_t(100 + n), 5, 1000);
        p.fresh = identity(7, ino_t(200 + n), 5, 2000);
        p.folder = folder;
        p.digest = QByteArray(32, char('a' + n));
        p.oldDigest = sameBytes ? p.digest : QByteArray(32, char('o' + n));
        return p;
    };
    const RecordText::Place a = place("a", 0);
    const RecordText::Place b = place("b", 1);
    // What a place's names hold: the run's file or the earlier one in the
    // target (copies: other inodes), the earlier one kept aside or not.
    const auto seen = [](const RecordText::Place& p, bool fresh, bool keptAside, const Identity& in,
                         qint64 born = 0) {
        Seen s;
        s.folder = in;
        if (born != 0)
            s.folder.bornNs = born;
        s.target = identity(7, fresh ? 300 : 301, 5, 3000);
        s.targetDigest = fresh ? p.digest : p.oldDigest;
        if (keptAside) {
            s.temporary = p.old;
            s.temporaryDigest = p.oldDigest;
        } else if (!fresh) {
            s.temporary = p.fresh;
            s.temporaryDigest = p.digest;
        }
        return s;
    };
    struct Row {
        const char* name;
        std::vector<RecordText::Place> places;
        std::vector<Seen> seen;
        Outcome outcome;
        std::vector<bool> missing;
        int version = 6;
    };
    const Row rows[] = {
        {"every new file in place, the earlier ones removed by the run", {a, b},
         {seen(a, true, false, folder), seen(b, true, false, folder)}, Outcome::NewStands, {false, false}},
        // A record of the format before proves no folder the very one: the
        // earlier files may be where the run's folder is.
        {"every new file in place, a record of the format before", {a, b},
         {seen(a, true, false, folder), seen(b, true, false, folder)}, Outcome::NewStands, {true, true}, 5},
        // A target that holds bytes the run wrote and the earlier file had
        // alike does not tell that the run never placed its file.
        {"every new file in place, one of the earlier file's bytes", {a, place("b", 1, true)},
         {seen(a, true, false, folder), seen(place("b", 1, true), true, false, folder)}, Outcome::NewStands,
         {false, false}},
        // Its earlier file itself still in place (its identity, a ZVL set's
        // clear copy the run never reached): the run never placed its whole
        // set, so the other earlier file was removed by someone else.
        {"every new file in place but one, that one the earlier file itself of the run's bytes",
         {a, place("b", 1, true)},
         {seen(a, true, false, folder),
          [&] {
              Seen s = seen(place("b", 1, true), true, false, folder);
              s.target = place("b", 1, true).old;
              return s;
          }()},
         Outcome::NewStands, {true, false}},
        {"every new file in place, one earlier file still kept aside", {a, b},
         {seen(a, true, false, folder), seen(b, true, true, folder)}, Outcome::NewStands, {false, false}},
        {"the run's files in another folder in its place (the run's folder moved away)", {a, b},
         {seen(a, true, false, newFolder), seen(b, true, false, newFolder)}, Outcome::NewStands, {true, true}},
        {"the run's files in a folder made anew that got its inode number", {a, b},
         {seen(a, true, false, folder, 2001), seen(b, true, false, folder, 2001)}, Outcome::NewStands,
         {true, true}},
        {"one in place, its earlier file kept aside", {a, b},
         {seen(a, true, true, folder), seen(b, false, false, folder)}, Outcome::OldBack, {false, false}},
        {"one in place, the hidden files then removed by hand", {a, b},
         {seen(a, true, false, folder), [&] {
              Seen s = seen(b, false, false, folder);
              s.temporary = Identity();
              s.temporaryDigest.clear();
              return s;
          }()},
         Outcome::Changed, {true, false}},
        {"one in place, the folder rebuilt from its visible files", {a, b},
         {seen(a, true, false, newFolder), [&] {
              Seen s = seen(b, false, false, newFolder);
              s.temporary = Identity();
              s.temporaryDigest.clear();
              return s;
          }()},
         Outcome::Changed, {true, false}},
        // The run wrote the bytes the target held: they are in view.
        {"the run's files in another folder, one of the earlier file's bytes", {a, place("b", 1, true)},
         {seen(a, true, false, newFolder), seen(place("b", 1, true), true, false, newFolder)}, Outcome::NewStands,
         {true, false}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RunRecovery::Decision decision = RunRecovery::decide(recordOfFormat(row.version, row.places), row.seen);
        EXPECT_EQ(int(decision.outcome), int(row.outcome));
        ASSERT_EQ(decision.plans.size(), row.places.size());
        for (std::size_t i = 0; i < row.places.size(); ++i)
            EXPECT_EQ(decision.plans[i].earlierMissing, bool(row.missing[i])) << i;
    }
}

// A folder that is away leaves the record for a later start: one that is
// not there, or one that holds none of the run's files by their bytes under
// the names the record gives (another folder in its place, or a disk not
// mounted over an empty folder), or that has the folder's very inode and
// disk but is not proven the very one: another birth time (a folder made
// anew that got its inode number) or another file system (a second disk
// made alike in the same slot), or nothing noted that tells two disks apart
// (no birth time, and a file system identity that is none or the device
// number; a record of the formats before). A folder that holds the run's
// files is the run's whatever its inode. The very folder the run wrote
// into that holds none of the run's files and nothing under any hidden name
// of its places holds nothing of the run: where no folder of the set holds
// anything of it, the run's files are gone and the record ends. The formats
// that noted no bytes judge by the folder's identity.
TEST(RunRecoveryDecision, FolderAwayOrHoldingNoneOfTheRunsFilesWaits)
{
    using Outcome = RunRecovery::Outcome;
    // The folder as noted: born at 1500, on a file system of its own.
    const quint64 fileSystem = 0x5eed5eed5eed5eedULL;
    const quint64 otherFileSystem = 0x5eed5eed5eed5eeeULL;
    const Identity folder = folderIdentity(7, 80, 1500, fileSystem);
    const QByteArray digest = QByteArray(16, 'n');
    const QByteArray oldDigest = QByteArray(16, 'o');
    const auto place = [&](const char* at, const char* name, bool hadOld) {
        RecordText::Place p;
        p.target = QStringLiteral("/%1/%2").arg(at, name);
        p.temporary = QStringLiteral("/%1/.%2.~Temporar").arg(at, name);
        p.aside = QStringLiteral("/%1/.%2.~Asideaaa").arg(at, name);
        if (hadOld)
            p.old = identity(7, 100, 5, 1000);
        p.fresh = identity(7, 200, 5, 2000);
        p.folder = folder;
        p.digest = digest;
        p.oldDigest = hadOld ? oldDigest : QByteArray();
        return p;
    };
    const RecordText::Place a = place("f", "a", true);
    const RecordText::Place b = place("f", "b", false);
    const RecordText::Place c = place("g", "c", true);
    // What a place's names hold: a file of the size the record gives, with
    // the digest read (empty: no file), in another inode than noted.
    const auto seen = [](const Identity& in, const QByteArray& target, const QByteArray& temporary = {},
                         const QByteArray& aside = {}) {
        RunRecovery::Seen s;
        s.folder = in;
        int inode = 500;
        const auto put = [&](Identity& file, QByteArray& read, const QByteArray& bytes) {
            if (!bytes.isEmpty()) {
                file = identity(7, ino_t(++inode), 5, 3000);
                read = bytes;
            }
        };
        put(s.target, s.targetDigest, target);
        put(s.temporary, s.temporaryDigest, temporary);
        put(s.aside, s.asideDigest, aside);
        return s;
    };
    const QByteArray others = QByteArray(16, 'u');
    const Identity newInode = folderIdentity(7, 81, 1500, fileSystem);
    const Identity otherDisk = folderIdentity(9, 80, 1500, fileSystem);
    // The folder at the path as it shows its birth time and file system
    // (0: none given).
    const auto shows = [](RunRecovery::Seen s, qint64 born, quint64 system) {
        s.folder.bornNs = born;
        s.folder.fileSystem = system;
        return s;
    };
    // What the record noted of the folder, at the device and inode noted.
    const auto noted = [](RecordText::Place p, qint64 born, quint64 system, dev_t device = 7) {
        p.folder.device = device;
        p.folder.bornNs = born;
        p.folder.fileSystem = system;
        return p;
    };
    // Both places of a row alike.
    const auto twice = [](const RunRecovery::Seen& s) { return std::vector<RunRecovery::Seen>{s, s}; };
    const auto bothNoted = [&](qint64 born, quint64 system, dev_t device = 7) {
        return std::vector<RecordText::Place>{noted(a, born, system, device), noted(b, born, system, device)};
    };
    const auto seenOn = [&](qint64 born, quint64 system, dev_t device = 7) {
        Identity in = folder;
        in.device = device;
        return twice(shows(seen(in, {}), born, system));
    };
    // A device number of a large major and minor, and the file system
    // identity the kernel makes of it (u64_to_fsid(huge_encode_dev())).
    const dev_t slot = makedev(259, 0x12345);
    const quint64 ofSlot = 0x12310345;
    // A link, a folder or a FIFO under a hidden name of the place.
    const auto otherHidden = [](RunRecovery::Seen s) {
        s.hiddenOther = true;
        return s;
    };
    struct Row {
        const char* name;
        std::vector<RecordText::Place> places;
        std::vector<RunRecovery::Seen> seen;
        int awayPlace;  // -1: not away
        bool holdsNone = false;
        int version = 6;
        int outcome = -1;  // for a folder not away, the outcome where it is checked
    };
    const int gone = int(Outcome::Gone);
    const Row rows[] = {
        {"not there", {a, b}, {seen(Identity(), {}), seen(Identity(), {})}, 0},
        {"the folder's inode, holding nothing", {a, b}, {seen(folder, {}), seen(folder, {})}, -1, false, 6, gone},
        // What is seen of the folder against what the record noted.
        {"the folder's inode made anew (another birth time), holding nothing", {a, b}, seenOn(1501, fileSystem), 0,
         true},
        {"the folder's inode, no birth time given now, holding nothing", {a, b}, seenOn(0, fileSystem), 0, true},
        {"the folder's inode on another disk made alike (another file system), holding nothing", {a, b},
         seenOn(1500, otherFileSystem), 0, true},
        {"the folder's inode, no file system identity given now, holding nothing", {a, b}, seenOn(1500, 0), 0, true},
        // What the record noted that tells two disks apart.
        {"no birth time noted, the file system as noted", bothNoted(0, fileSystem), seenOn(0, fileSystem), -1, false,
         6, gone},
        {"no birth time noted, another file system", bothNoted(0, fileSystem), seenOn(0, otherFileSystem), 0, true},
        {"no birth time noted, the file system's identity the device number", bothNoted(0, 7), seenOn(0, 7), 0, true},
        {"no birth time noted, the file system's identity the device number of a large major and minor",
         bothNoted(0, ofSlot, slot), seenOn(0, ofSlot, slot), 0, true},
        {"no birth time noted, the file system's identity another number of a large major and minor",
         bothNoted(0, ofSlot + 1, slot), seenOn(0, ofSlot + 1, slot), -1, false, 6, gone},
        {"no birth time noted, no file system identity", bothNoted(0, 0), seenOn(0, 0), 0, true},
        {"a birth time noted, the file system's identity the device number", bothNoted(1500, 7), seenOn(1500, 7), -1,
         false, 6, gone},
        // The records of the formats before noted nothing that tells two
        // disks apart: the careful reading, they wait.
        {"the format before, the folder's inode, holding nothing", {a, b}, {seen(folder, {}), seen(folder, {})}, 0,
         true, 5},
        {"the folder's inode, a later run's files in its targets", {a, b},
         {seen(folder, others), seen(folder, others)}, -1, false, 6, gone},
        {"the folder's inode, holding nothing but a link under a hidden name", {a, b},
         {seen(folder, {}), otherHidden(seen(folder, {}))}, 0, true},
        {"the folder's inode, other bytes under a hidden name", {a, b},
         {seen(folder, {}), seen(folder, {}, {}, others)}, 0, true},
        // Nothing where nothing was, under every name of the very folder
        // the run wrote into: the old set, as a start stopped after it
        // removed the run's files leaves it. Another folder holding nothing
        // (an empty mount point, a folder made anew) tells nothing.
        {"the folder's inode, nothing where the targets held nothing", {b, place("f", "d", false)},
         {seen(folder, {}), seen(folder, {})}, -1, false, 6, int(Outcome::OldBack)},
        {"the folder's inode made anew, nothing where the targets held nothing", {b, place("f", "d", false)},
         seenOn(1501, fileSystem), 0, true},
        {"the folder's inode on another disk made alike, nothing where the targets held nothing",
         {b, place("f", "d", false)}, seenOn(1500, otherFileSystem), 0, true},
        {"the format before, the folder's inode, nothing where the targets held nothing", {b, place("f", "d", false)},
         {seen(folder, {}), seen(folder, {})}, 0, true, 5},
        {"another inode, nothing where the targets held nothing", {b, place("f", "d", false)},
         {seen(newInode, {}), seen(newInode, {})}, 0, true},
        {"another disk, nothing where the targets held nothing", {b, place("f", "d", false)},
         {seen(otherDisk, {}), seen(otherDisk, {})}, 0, true},
        {"another inode, nothing where one target held nothing, other bytes in the other", {b, place("f", "d", false)},
         {seen(newInode, {}), seen(newInode, others)}, 0, true},
        {"the folder's inode, other bytes under every name", {a, b},
         {seen(folder, others, others), seen(folder, others, others, others)}, 0, true},
        {"another inode, the old file's bytes back in its target (a start stopped before the record went)", {a, b},
         {seen(newInode, oldDigest), seen(newInode, {})}, -1},
        {"another inode, the run's bytes in a target", {a, b}, {seen(newInode, digest), seen(newInode, {})}, -1},
        {"another disk, the run's bytes under a hidden name", {a, b}, {seen(otherDisk, {}), seen(otherDisk, {}, digest)},
         -1},
        {"another inode, the old file kept aside under a hidden name", {a, b},
         {seen(newInode, others, {}, oldDigest), seen(newInode, {})}, -1},
        {"two folders, the second holding none of the run's files", {a, c},
         {seen(newInode, digest), seen(newInode, others)}, 1, true},
        // The very folder holding nothing of the run beside one holding the
        // run's files: the set is judged on both, and is changed.
        {"two folders, the second the very one holding nothing of the run", {a, c},
         {seen(newInode, digest), seen(folder, others)}, -1, false, 6, int(Outcome::Changed)},
        {"two folders, the second holding nothing of the run on another disk made alike", {a, c},
         {seen(newInode, digest), shows(seen(folder, others), 1500, otherFileSystem)}, 1, true},
        {"two folders, each the very one holding nothing of the run", {a, c},
         {seen(folder, others), seen(folder, {})}, -1, false, 6, gone},
        {"two folders, each holding the run's files", {a, c},
         {seen(newInode, digest), seen(otherDisk, oldDigest, digest)}, -1},
        // The formats before: the folder's identity tells.
        {"the format before, another inode with the run's bytes", {a, b},
         {seen(newInode, digest), seen(newInode, {})}, 0, false, 3},
        {"the format before, the folder's inode holding nothing", {a, b}, {seen(folder, {}), seen(folder, {})}, -1,
         false, 3, int(Outcome::Changed)},
        {"the format before the old file's bytes, the folder's inode holding nothing", {a, b},
         {seen(folder, {}), seen(folder, {})}, 0, true, 4},
        {"the format before, another disk", {a, b}, {seen(otherDisk, {}), seen(otherDisk, {})}, 0, false, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RunRecovery::Decision decision = RunRecovery::decide(recordOfFormat(row.version, row.places), row.seen);
        EXPECT_EQ(decision.outcome == RunRecovery::Outcome::Later, row.awayPlace >= 0);
        EXPECT_EQ(decision.awayPlace, row.awayPlace);
        EXPECT_EQ(decision.holdsNone, row.holdsNone);
        if (row.outcome >= 0) {
            EXPECT_EQ(int(decision.outcome), row.outcome);
        }
    }
}

// A folder at the record's path is the very one the run wrote into, proven
// another one, or neither where nothing it shows can tell (no birth time and
// a file system identity that is the device number, or a record of a format
// that noted neither): the line of a record that waits there says which.
TEST(RunRecoveryDecision, FolderIsTheRunsAnotherOrUntold)
{
    const quint64 fileSystem = 0x5eed5eed5eed5eedULL;
    RecordText::Place place;
    place.target = QStringLiteral("/f/a");
    place.fresh = identity(7, 200, 5, 2000);
    const auto noted = [&](qint64 born, quint64 system) {
        RecordText::Place p = place;
        p.folder = folderIdentity(7, 80, born, system);
        return p;
    };
    const auto seenAs = [](dev_t device, ino_t inode, qint64 born, quint64 system) {
        RunRecovery::Seen s;
        s.folder = folderIdentity(device, inode, born, system);
        return s;
    };
    struct Row {
        const char* name;
        RecordText::Place place;
        RunRecovery::Seen seen;
        bool very;
        bool other;
    };
    const Row rows[] = {
        {"all as noted", noted(1500, fileSystem), seenAs(7, 80, 1500, fileSystem), true, false},
        {"born at another time", noted(1500, fileSystem), seenAs(7, 80, 1501, fileSystem), false, true},
        {"another file system made alike", noted(1500, fileSystem), seenAs(7, 80, 1500, fileSystem + 1), false, true},
        {"another inode", noted(1500, fileSystem), seenAs(7, 81, 1500, fileSystem), false, true},
        {"another device", noted(1500, fileSystem), seenAs(9, 80, 1500, fileSystem), false, true},
        {"nothing noted that tells disks apart, as noted", noted(0, 7), seenAs(7, 80, 0, 7), false, false},
        {"nothing noted, born before the run's file", noted(0, 0), seenAs(7, 80, 1000, 0), false, false},
        {"nothing noted, born after the run's file", noted(0, 0), seenAs(7, 80, 3000, 0), false, true},
        {"nothing noted, another inode", noted(0, 0), seenAs(7, 81, 0, 0), false, true},
        {"not there", noted(1500, fileSystem), RunRecovery::Seen(), false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(RunRecovery::isVeryFolder(row.place, row.seen), row.very);
        EXPECT_EQ(RunRecovery::isOtherFolder(row.place, row.seen), row.other);
    }
}


// What a failed look or read leaves unknown: a reason of the start's own
// (too many open files, no memory, an I/O error, no access), never one that
// tells what the name holds (nothing, a link, no regular file). The digest
// reader gives the reason of a read that failed (the kernel answers EIO to a
// read of this process's memory at address 0, a regular file to fstat), and
// none for what is not read because it is no regular file or not there.
TEST(RunRecoveryDecision, FailedLooksAndReadsAreToldApart)
{
    for (const int error : {EMFILE, ENFILE, ENOMEM, EIO, EACCES})
        EXPECT_TRUE(RecoveryFiles::notKnown(error)) << error;
    for (const int error : {0, ENOENT, ENOTDIR, ELOOP, ENXIO})
        EXPECT_FALSE(RecoveryFiles::notKnown(error)) << error;

    int error = -1;
    EXPECT_TRUE(ContentDigest::ofFile(QStringLiteral("/proc/self/mem"), nullptr, &error).isEmpty());
    EXPECT_EQ(error, EIO);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    error = -1;
    EXPECT_TRUE(ContentDigest::ofFile(folder.path(), nullptr, &error).isEmpty());
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(ContentDigest::ofFile(folder.filePath("none"), nullptr, &error).isEmpty());
    EXPECT_EQ(error, ENOENT);
    ASSERT_TRUE(QFile::link(folder.filePath("none"), folder.filePath("link")));
    EXPECT_TRUE(ContentDigest::ofFile(folder.filePath("link"), nullptr, &error).isEmpty());
    EXPECT_EQ(error, ELOOP);
}

// A name the start could not look at or read for a reason of its own tells
// nothing: whatever the other names hold (here a set that would come back
// whole), the record waits for a later start, with the place of that name.
TEST(RunRecoveryDecision, UnreadNameWaits)
{
    RecordText::Record record;
    record.version = 5;
    const Identity folder = identity(7, 80, 0, 0);
    std::vector<RecordText::Place> places;
    for (const char* name : {"a", "b"}) {
        RecordText::Place p;
        p.target = QStringLiteral("/f/%1").arg(name);
        p.temporary = QStringLiteral("/f/.%1.~Temporar").arg(name);
        p.aside = QStringLiteral("/f/.%1.~Asideaaa").arg(name);
        p.old = identity(7, places.size() + 100, 5, 1000);
        p.fresh = identity(7, places.size() + 200, 5, 2000);
        p.folder = folder;
        p.digest = QByteArray(32, 'a' + char(places.size()));
        p.oldDigest = QByteArray(32, 'o' + char(places.size()));
        places.push_back(p);
    }
    record.places = places;
    // A in place, its old file exchanged under the temporary name; B never
    // reached.
    std::vector<RunRecovery::Seen> seen(2);
    for (std::size_t i = 0; i < 2; ++i) {
        seen[i].folder = folder;
        seen[i].target = i == 0 ? places[i].fresh : places[i].old;
        seen[i].targetDigest = i == 0 ? places[i].digest : places[i].oldDigest;
        seen[i].temporary = i == 0 ? places[i].old : places[i].fresh;
        seen[i].temporaryDigest = i == 0 ? places[i].oldDigest : places[i].digest;
    }
    ASSERT_EQ(int(RunRecovery::decide(record, seen).outcome), int(RunRecovery::Outcome::OldBack));
    struct Row {
        const char* name;
        std::size_t place;
        QString RecordText::Place::*file;
        int error;
    };
    const Row rows[] = {
        {"the target's bytes, too many open files", 0, &RecordText::Place::target, EMFILE},
        {"the kept old file's bytes, an I/O error", 0, &RecordText::Place::temporary, EIO},
        {"the other hidden name's look, no memory", 1, &RecordText::Place::aside, ENOMEM},
        {"the never-reached target's look, no access", 1, &RecordText::Place::target, EACCES},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<RunRecovery::Seen> now = seen;
        now[row.place].unread = places[row.place].*row.file;
        now[row.place].unreadError = row.error;
        const RunRecovery::Decision decision = RunRecovery::decide(record, now);
        EXPECT_EQ(int(decision.outcome), int(RunRecovery::Outcome::Later));
        EXPECT_EQ(decision.unreadPlace, int(row.place));
        EXPECT_EQ(decision.awayPlace, -1);
        EXPECT_TRUE(decision.plans.empty());
    }
}

} // namespace
