// How many modules a section gives and where each one goes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "ZvlModuleFiles.h"

namespace {

// The count is the size divided by 262096 (0x3FFD0) and rounded up, with an empty section still
// one module: 262097 bytes need 2, and 0x100000000 bytes are 16387 full chunks plus 144 bytes, so
// 16388.
TEST(ZvlModuleFiles, CountByChunkOf0x3FFD0Bytes)
{
    struct Case {
        std::uint64_t size;
        int count;
    };
    for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{262096, 1}, Case{262097, 2}, Case{2 * 262096, 2},
                          Case{2 * 262096 + 1, 3}, Case{0x100000000ull, 16388}}) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(ZvlModuleFiles::count(c.size), c.count);
    }
}

// With one module the output path comes back as given, relative or not; with several, the index
// goes after the name cut at its first dot and before the last suffix, and a relative path is
// resolved against the current folder: "/w/app.v2.zvl" with index 1 gives "/w/app1.zvl".
TEST(ZvlModuleFiles, NumberedAfterTheNameUpToItsFirstDot)
{
    struct Case {
        QString output;
        int index;
        int count;
        QString path;
    };
    const QString here = QDir::currentPath();
    const Case cases[] = {
        {"/w/app.zvl", 0, 1, "/w/app.zvl"},
        {"rel/app.zvl", 0, 1, "rel/app.zvl"},
        {"/w/app.zvl", 0, 3, "/w/app0.zvl"},
        {"/w/app.zvl", 2, 3, "/w/app2.zvl"},
        {"/w/app.v2.zvl", 1, 2, "/w/app1.zvl"},
        {"rel/app.zvl", 1, 2, here + "/rel/app1.zvl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(ZvlModuleFiles::path(c.output, c.index, c.count), c.path);
    }
}

// Only names path() can give count: the stem before the first dot, a decimal number with no sign
// and no leading zero, and ".zvl" in that case; anything else, including a ten-digit number, gives
// -1.
TEST(ZvlModuleFiles, ModuleNumberOnlyOfTheNamesThatPathGives)
{
    const struct {
        const char* name;
        int number;
    } cases[] = {{"app0.zvl", 0},        {"app256.zvl", 256},   {"app123456789.zvl", 123456789},
                 {"app.zvl", -1},        {"app02.zvl", -1},     {"app-1.zvl", -1},
                 {"app+1.zvl", -1},      {"appx.zvl", -1},      {"app1.zvl.old", -1},
                 {"app1.ZVL", -1},       {"other1.zvl", -1},    {"app1234567890.zvl", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ZvlModuleFiles::moduleNumber(QString::fromLatin1(c.name), "/w/app.v2.zvl"), c.number);
    }
}

// The numbered files a run does not write, in the order of their numbers,
// and the sentence that names how many, the first and the last.
TEST(ZvlModuleFiles, FurtherFilesOfAnEarlierLargerSet)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const char* name : {"fw0.zvl", "fw1.zvl", "fw2.zvl", "fw10.zvl", "fw3.zvl", "fw03.zvl", "fw.zvl", "fwx.zvl",
                             "other4.zvl"}) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QString output = folder.filePath("fw.zvl");
    // Only numbers from the count up are further, sorted by value, so fw10 follows fw3; fw0 and
    // fw1 are written by this run, and fw03, fw.zvl, fwx.zvl and other4.zvl are not module names.
    EXPECT_EQ(ZvlModuleFiles::furtherFiles(output, 2),
              (QStringList{folder.filePath("fw2.zvl"), folder.filePath("fw3.zvl"), folder.filePath("fw10.zvl")}));
    EXPECT_EQ(ZvlModuleFiles::furtherFilesText(output, 2),
              "The folder " + folder.path() + " holds 3 further files named like the modules of this set, fw2.zvl "
              "to fw10.zvl, which this run does not write: they stay beside the new set");
    // A run of one module writes none of them.
    EXPECT_EQ(ZvlModuleFiles::furtherFiles(output, 1).size(), 5);
    EXPECT_EQ(ZvlModuleFiles::furtherFilesText(output, 10),
              "The folder " + folder.path() + " holds 1 further file named like the modules of this set, fw10.zvl, "
              "which this run does not write: it stays beside the new set");
    // No numbered file is 11 or above, so there is nothing to name and the text is empty.
    EXPECT_TRUE(ZvlModuleFiles::furtherFilesText(output, 11).isEmpty());
    // A folder's name is text, never a place marker.
    const QString marked = folder.filePath("%1 %2");
    ASSERT_TRUE(QDir().mkpath(marked));
    QFile file(marked + "/fw5.zvl");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_EQ(ZvlModuleFiles::furtherFilesText(marked + "/fw.zvl", 2),
              "The folder " + marked + " holds 1 further file named like the modules of this set, fw5.zvl, which "
              "this run does not write: it stays beside the new set");
}

} // namespace
