// The files of one run written all or none: a failure at any file leaves
// every target as it was before the run and no temporary file behind; and
// two spellings of one file are told apart from two files.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "AtomicFileSet.h"
#include "ScratchFolderTest.h"

namespace {

using Result = AtomicFileWriter::Result;

class AtomicFileSetTest : public ScratchFolderTest {};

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
    struct Case {
        const char* name;
        QStringList paths;
        int repeated;
    };
    const Case cases[] = {
        {"all distinct", {path("in.elf"), path("out.zvl"), path("clear.elf")}, -1},
        {"output is the input", {path("in.elf"), path("out.zvl"), path("in.elf")}, 2},
        {"through a link", {path("in.elf"), path("out.zvl"), path("link.elf")}, 2},
        {"dotted folder, file not yet there", {path("in.elf"), path("out.zvl"), path("sub/../out.zvl")}, 2},
        {"same name, other folder", {path("out.zvl"), path("sub/out.zvl")}, -1},
        {"empty list", {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AtomicFileSet::firstRepeatedFile(c.paths), c.repeated);
    }
}

} // namespace
