// The list of one run's files: which written file names a file the run
// reads or writes before it, however each path is spelled, and the words
// of the refusal; the one check of a run's outputs before any work.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

#include "RunFiles.h"

namespace {

class RunFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        for (const char* name : {"key.bin", "fw.elf"}) {
            QFile file(path(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(name), static_cast<qint64>(std::strlen(name)));
        }
        ASSERT_TRUE(QDir(folder.path()).mkdir("sub"));
        ASSERT_TRUE(QFile::link(path("key.bin"), path("sym.bin")));
        ASSERT_EQ(::link(QFile::encodeName(path("key.bin")).constData(), QFile::encodeName(path("hard.bin")).constData()),
                  0);
        // A link to an output that does not exist yet: a write through it
        // makes that output.
        ASSERT_TRUE(QFile::link(path("out.zvl"), path("dangling.zvl")));
    }
    QString path(const QString& name) const { return folder.filePath(name); }

    QTemporaryDir folder;
};

TEST_F(RunFilesTest, ClashOfEachSpelling)
{
    struct Case {
        const char* name;
        const char* output;    // written after out.zvl
        const char* expected;  // clashText(false), "" for none
    };
    const Case cases[] = {
        {"a file of its own", "clear.elf", ""},
        {"the key as it is", "key.bin", "The clear file %1 names the same file as the key file"},
        {"the key through ..", "sub/../key.bin", "The clear file %1 names the same file as the key file"},
        {"a symbolic link to the key", "sym.bin", "The clear file %1 names the same file as the key file"},
        {"a hard link to the key", "hard.bin", "The clear file %1 names the same file as the key file"},
        {"the ELF file", "fw.elf", "The clear file %1 names the same file as the ELF file"},
        {"an earlier output not there yet", "sub/../out.zvl", "The clear file %1 names the same file as the output"},
        {"a dangling link to an earlier output", "dangling.zvl",
         "The clear file %1 names the same file as the output"},
        {"same name in another folder", "sub/key.bin", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunFiles files;
        files.read(path("fw.elf"), "ELF file");
        files.read(path("key.bin"), "key file");
        files.written(path("out.zvl"), "output");
        files.written(path(c.output), "clear file");
        const QString expected = QString::fromUtf8(c.expected).replace("%1", path(c.output));
        EXPECT_EQ(files.clashText(false), expected);
        RunFiles::File writtenFile;
        RunFiles::File other;
        EXPECT_EQ(files.clash(writtenFile, other), !expected.isEmpty());
    }
}

// The first written file that clashes is told, against a file read before
// any written one, and the other path when asked for.
TEST_F(RunFilesTest, FirstClashAndItsOrder)
{
    RunFiles files;
    files.written(path("a.zvl"), "first module");
    files.written(path("b.zvl"), "second module");
    files.written(path("sub/../a.zvl"), "third module");
    files.written(path("sym.bin"), "fourth module");
    files.read(path("hard.bin"), "key file");
    files.read(path("key.bin"), "other key file");
    RunFiles::File writtenFile;
    RunFiles::File other;
    ASSERT_TRUE(files.clash(writtenFile, other));
    EXPECT_EQ(writtenFile.role, QStringLiteral("third module"));
    EXPECT_EQ(other.role, QStringLiteral("first module"));
    EXPECT_EQ(files.clashText(), QStringLiteral("The third module %1 names the same file as the first module %2")
                                     .arg(path("sub/../a.zvl"), path("a.zvl")));

    // Read files come first, whatever their place in the list.
    RunFiles later;
    later.written(path("out.zvl"), "output");
    later.written(path("sub/../out.zvl"), "copy");
    later.written(path("sym.bin"), "module");
    later.read(path("sub/../out.zvl"), "template");
    ASSERT_TRUE(later.clash(writtenFile, other));
    EXPECT_EQ(writtenFile.role, QStringLiteral("output"));
    EXPECT_EQ(other.role, QStringLiteral("template"));
}

// Hundreds of files, as a ZVL run of a large section writes, none twice,
// then one more that names the first.
TEST_F(RunFilesTest, ManyFilesAndOneRepeat)
{
    RunFiles files;
    files.read(path("key.bin"), "key file");
    for (int i = 0; i < 3000; ++i)
        files.written(path(QStringLiteral("m%1.zvl").arg(i)), "module");
    EXPECT_TRUE(files.clashText().isEmpty());
    files.written(path("sub/../m0.zvl"), "clear file");
    EXPECT_EQ(files.clashText(false), QStringLiteral("The clear file %1 names the same file as the module")
                                          .arg(path("sub/../m0.zvl")));
}

TEST_F(RunFilesTest, FindNamesTheFirstFileOfAnySpelling)
{
    RunFiles files;
    files.read(path("fw.elf"), "ELF file");
    files.read(path("sym.bin"), "key file");
    files.written(path("out.zvl"), "output");
    files.written(QString(), "nothing");
    EXPECT_EQ(files.files().size(), 3u);
    const struct {
        const char* path;
        const char* role;  // nullptr: none
    } cases[] = {{"hard.bin", "key file"}, {"sub/../key.bin", "key file"}, {"dangling.zvl", "output"},
                 {"out.zvl", "output"}, {"fw.elf", "ELF file"}, {"clear.elf", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const RunFiles::File* found = files.find(path(c.path));
        if (!c.role) {
            EXPECT_EQ(found, nullptr);
            continue;
        }
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->role, QLatin1String(c.role));
    }
}

// The check before any work, which the pages and the command line share:
// a clash first, then an output that is a folder, then one whose folder
// does not exist; the outputs of a folder the run makes itself are held
// to the clash alone.
TEST_F(RunFilesTest, FirstRefusalOfTheOutputs)
{
    using Kind = RunFiles::Refusal::Kind;
    struct Case {
        const char* name;
        std::vector<const char*> outputs; // written after out.zvl, role "file <n>"
        QStringList ownFolders;           // names of outputs the run's own folder holds
        bool refused;
        Kind kind;
        const char* path; // the output refused
    };
    const Case cases[] = {
        {"outputs of their own", {"clear.elf", "sub/clear.elf"}, {}, false, Kind::Clash, ""},
        {"a folder in an output's place", {"clear.elf", "sub"}, {}, true, Kind::Folder, "sub"},
        {"a folder that does not exist", {"none/clear.elf"}, {}, true, Kind::MissingFolder, "none/clear.elf"},
        {"a file in a folder's place", {"key.bin/clear.elf"}, {}, true, Kind::MissingFolder, "key.bin/clear.elf"},
        {"the folder told before a missing folder", {"none/clear.elf", "sub"}, {}, true, Kind::Folder, "sub"},
        {"the clash told first", {"none/clear.elf", "sub", "key.bin"}, {}, true, Kind::Clash, ""},
        {"the run's own folder", {"none/log.txt", "sub"}, {"none/log.txt", "sub"}, false, Kind::Clash, ""},
        {"a clash in the run's own folder", {"key.bin"}, {"key.bin"}, true, Kind::Clash, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunFiles files;
        files.read(path("key.bin"), "key file");
        files.written(path("out.zvl"), "output");
        for (std::size_t i = 0; i < c.outputs.size(); ++i)
            files.written(path(c.outputs[i]), QStringLiteral("file %1").arg(i));
        QStringList ownFolders;
        for (const QString& name : c.ownFolders)
            ownFolders << path(name);
        RunFiles::Refusal refusal{Kind::Clash, QStringLiteral("unset"), QStringLiteral("unset"), QString()};
        ASSERT_EQ(files.firstRefusal(ownFolders, refusal), c.refused);
        if (!c.refused)
            continue;
        EXPECT_EQ(refusal.kind, c.kind);
        if (c.kind == Kind::Clash) {
            EXPECT_EQ(refusal.text, files.clashText());
            EXPECT_FALSE(refusal.text.isEmpty());
            EXPECT_TRUE(refusal.path.isEmpty());
            continue;
        }
        EXPECT_EQ(refusal.path, path(c.path));
        const auto index = std::find(c.outputs.begin(), c.outputs.end(), std::string(c.path)) - c.outputs.begin();
        EXPECT_EQ(refusal.role, QStringLiteral("file %1").arg(index));
    }
}

} // namespace
