// The folder locks of the command-line program, run as a black box: a run
// whose outputs name one folder two ways (a link to the folder, a link in
// it to itself) locks that folder once and finishes; a start finds the
// record of a killed run whose folder another process holds (here the test,
// through flock), leaves it for a later start in one line and goes on at
// once, and the next start without that lock puts the run's files right.
// Every run is bounded by the harness (two minutes, then killed), so a run
// that waits for itself fails instead of holding ctest.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <unistd.h>

#include "CliHarness.h"
#include "CommandTestSupport.h"
#include "HeldFolder.h"
#include "IntelHexRecord.h"
#include "KilledRunRecord.h"
#include "OtherUser.h"

namespace {

const QByteArray kNonce = QByteArray::fromHex("a1a2a3a4a5a6a7a8a9aaabac");
const QString kWaiting = QStringLiteral("Warning: Waiting for another run writing into the folder ");

class FolderLockTest : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        ASSERT_TRUE(state.isValid());
    }

    // A run with the records in the test's own state folder, so that no
    // other run's record is recovered here, nor this one's elsewhere.
    CliRun runHere(const QStringList& arguments)
    {
        CliOptions options;
        options.unset = QStringList{"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
        options.set = QStringList{QStringLiteral("XDG_STATE_HOME=") + state.path()};
        return run(arguments, options);
    }

    bool makeFolder(const QString& name) { return QDir().mkpath(path(name)); }
    bool link(const QString& target, const QString& name)
    {
        return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path(name)).constData()) == 0;
    }

    // The records left in the state folder.
    QStringList records() const
    {
        return QDir(state.path() + QStringLiteral("/Quillon")).entryList({QStringLiteral("*.journal")}, QDir::Files);
    }

    QTemporaryDir state{OtherUser::scratchTemplate()};
};

// ---- one folder under two names ----

// A command whose two outputs lie in one folder, named once plainly and
// once through a link; `plain` writes the same files into a folder of its
// own by one name, for the bytes to compare with. "@" stands for the
// folder the case's outputs go to.
struct TwoNamesCase {
    const char* name;
    QStringList inputs;
    QStringList twoNames;
    QStringList plain;
    // The folder the outputs land in, and the link (name, target) that
    // gives it its second name.
    QString folder;
    QString linkName;
    QString linkTarget;
};

void PrintTo(const TwoNamesCase& c, std::ostream* os)
{
    *os << c.name;
}

class OneFolderTwoNames : public FolderLockTest, public ::testing::WithParamInterface<TwoNamesCase> {};

TEST_P(OneFolderTwoNames, FinishesWithoutWaitingForItself)
{
    const TwoNamesCase& c = GetParam();
    ASSERT_TRUE(QFile::copy(QStringLiteral(ELF_FIXTURES "/zvl-limit.elf"), path("zvl-limit.elf")));
    write("fw.hex", intelHex(0x08000000, bytePattern(0x400, 4)));
    write("key.bin", bytePattern(16, 1));
    write("nonce.bin", kNonce);
    write("sv.bin", bytePattern(16, 3));
    ASSERT_TRUE(makeFolder(c.folder));
    ASSERT_TRUE(makeFolder("plain"));
    ASSERT_TRUE(link(c.linkTarget, c.linkName));

    const CliRun reference = runHere(c.inputs + c.plain);
    ASSERT_EQ(reference.exitCode, 0) << reference.rawOutput.constData();

    const CliRun r = runHere(c.inputs + c.twoNames);
    ASSERT_TRUE(r.finished) << "the run did not end: it waits for its own lock";
    EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    EXPECT_FALSE(stripColours(r.rawOutput).contains(kWaiting)) << r.rawOutput.constData();

    // The same files, byte for byte, as the run into a folder of one name.
    const QDir written(path(c.folder));
    const QDir plain(path("plain"));
    const QStringList names = plain.entryList(QDir::Files | QDir::Hidden);
    ASSERT_GE(names.size(), 2);
    EXPECT_EQ(written.entryList(QDir::Files | QDir::Hidden), names);
    for (const QString& name : names)
        EXPECT_EQ(readWhole(written.filePath(name)), readWhole(plain.filePath(name))) << name.toStdString();
    EXPECT_TRUE(records().isEmpty()) << records().join(' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    ZvlAndOrx, OneFolderTwoNames,
    ::testing::Values(
        // The modules into "sortie é", their clear copy through a link to it.
        TwoNamesCase{"zvl_modules_and_clear_copy_through_a_link",
                     {"-zvl", "-elf", "zvl-limit.elf", "-s", ".zvl_over", "-k", "key.bin", "-n", "nonce.bin", "-sv",
                      "sv.bin"},
                     {"-o", "sortie é/m.zvl", "-c", "lien/c.elf"},
                     {"-o", "plain/m.zvl", "-c", "plain/c.elf"},
                     "sortie é",
                     "lien",
                     "sortie é"},
        // The header into "S", the image through "S/self", a link in S to
        // itself.
        TwoNamesCase{"orx_header_and_image_through_a_link_to_itself",
                     {"-orx", "-fir", "fw.hex", "-k", "key.bin", "-n", "nonce.bin", "-v", "7"},
                     {"-oh", "S/h.orxh", "-os", "S/self/i.orx"},
                     {"-oh", "plain/h.orxh", "-os", "plain/i.orx"},
                     "S",
                     "S/self",
                     "."}),
    [](const ::testing::TestParamInfo<TwoNamesCase>& info) { return std::string(info.param.name); });

// ---- records of killed runs at a start ----

// A start (-h) finds the record of a run killed while it wrote into a
// folder that another process holds: it leaves that record and its files
// for a later start, says so in one line, and still puts right a record
// whose folder is free, all at once. The next start, the folder free,
// removes the left files and the record. A record whose files name one
// folder two ways is put right too.
TEST_F(FolderLockTest, StartLeavesARecordWhoseFolderIsBusyForALaterStart)
{
    ASSERT_TRUE(makeFolder("busy é"));
    ASSERT_TRUE(makeFolder("free"));
    ASSERT_TRUE(link("free", "free link"));
    const QString busy = path("busy é");
    const QString free = path("free");
    const QString busyTemporary = busy + QStringLiteral("/.out.kpv.~Ab3dE9xQ");
    const QString freeTemporary = free + QStringLiteral("/.m0.zvl.~Qx9Ed3bA");
    const QString linkedTemporary = path("free link") + QStringLiteral("/.c.elf.~Zz1Yy2Xx");
    for (const QString& temporary : {busyTemporary, freeTemporary, linkedTemporary})
        ASSERT_TRUE(writeWhole(temporary, "unfinished"));
    write("busy é/out.kpv", "earlier package");
    const QString busyRecord = plantKilledRun(state.path(), QStringLiteral("busyBusy"),
                                              {{busy + QStringLiteral("/out.kpv"), busyTemporary}});
    const QString freeRecord = plantKilledRun(
        state.path(), QStringLiteral("freeFree"),
        {{free + QStringLiteral("/m0.zvl"), freeTemporary}, {path("free link/c.elf"), linkedTemporary}});
    ASSERT_FALSE(busyRecord.isEmpty());
    ASSERT_FALSE(freeRecord.isEmpty());

    const QString left = QStringLiteral("Warning: The files of a run that was stopped while writing into %1 are left "
                                        "for a later start: another run is writing into that folder; its record is "
                                        "%2: removing it ends the wait, and no later start then puts back or removes "
                                        "the run's files")
                             .arg(busy, busyRecord);
    {
        HeldFolder held(busy);
        ASSERT_TRUE(held.held());
        const CliRun r = runHere({"-h"});
        ASSERT_TRUE(r.finished) << "the start waited for the held folder";
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        EXPECT_EQ(r.lines.count(left), 1) << r.rawOutput.constData();
        EXPECT_FALSE(stripColours(r.rawOutput).contains(kWaiting)) << r.rawOutput.constData();
        // The free folder's record is put right at the same start.
        EXPECT_TRUE(stripColours(r.rawOutput)
                        .contains(QStringLiteral("Warning: The unfinished files of a run that was stopped while "
                                                 "writing into %1")
                                      .arg(free)))
            << r.rawOutput.constData();
        EXPECT_FALSE(QFile::exists(freeTemporary));
        EXPECT_FALSE(QFile::exists(linkedTemporary));
        EXPECT_FALSE(QFile::exists(freeRecord));
        // The busy folder's record and files stay as they were.
        EXPECT_TRUE(QFile::exists(busyRecord));
        EXPECT_EQ(readWhole(busyTemporary), QByteArray("unfinished"));
        EXPECT_EQ(readWhole(path("busy é/out.kpv")), QByteArray("earlier package"));

        // As often as a start comes while the folder is held.
        const CliRun again = runHere({"-h"});
        ASSERT_TRUE(again.finished);
        EXPECT_EQ(again.lines.count(left), 1) << again.rawOutput.constData();
        EXPECT_TRUE(QFile::exists(busyRecord));
    }

    const CliRun r = runHere({"-h"});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    EXPECT_TRUE(r.hasLine(QStringLiteral("Warning: The unfinished files of a run that was stopped while writing into "
                                         "%1 are removed")
                              .arg(busy)))
        << r.rawOutput.constData();
    EXPECT_EQ(r.lines.count(left), 0) << r.rawOutput.constData();
    EXPECT_FALSE(QFile::exists(busyTemporary));
    EXPECT_TRUE(records().isEmpty()) << records().join(' ').toStdString();
    EXPECT_EQ(readWhole(path("busy é/out.kpv")), QByteArray("earlier package"));
    EXPECT_TRUE(hiddenEntries(busy).isEmpty()) << hiddenEntries(busy).join(' ').toStdString();
    EXPECT_TRUE(hiddenEntries(free).isEmpty()) << hiddenEntries(free).join(' ').toStdString();
}

} // namespace
