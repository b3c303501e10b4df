// The whole-file write that replaces its target only once the new file is
// complete and checked: an existing file survives every failure
// byte-identical, and no temporary file is left behind.
#include <gtest/gtest.h>

#include <functional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "AtomicFileWriter.h"
#include "FileSizeLimit.h"
#include "ScratchFolderTest.h"

namespace {

using Result = AtomicFileWriter::Result;

class AtomicFileWriterTest : public ScratchFolderTest {
protected:
    // Runs `write` with files limited to 1 KiB, a limit that holds for
    // every user, so that the file system cuts the write short.
    static Result underFileSizeLimit(const std::function<Result()>& write)
    {
        Result result = Result::Written;
        ::underFileSizeLimit(1024, [&] { result = write(); });
        return result;
    }
};

const QByteArray kOld = "the earlier package";
const QByteArray kNew = QByteArray(5000, 'n');

TEST_F(AtomicFileWriterTest, WritesANewFile)
{
    EXPECT_EQ(AtomicFileWriter::write(path("out.kpv"), kNew), Result::Written);
    EXPECT_EQ(read("out.kpv"), kNew);
    EXPECT_EQ(entries(), QStringList{"out.kpv"});
    EXPECT_EQ(AtomicFileWriter::write(path("empty.bin"), QByteArray()), Result::Written);
    EXPECT_TRUE(QFileInfo(path("empty.bin")).isFile());
    EXPECT_EQ(QFileInfo(path("empty.bin")).size(), 0);
}

TEST_F(AtomicFileWriterTest, CheckSeesTheWholeFileBesideTheTargetBeforeItIsReplaced)
{
    write("out.velmo.kpv", kOld);
    ASSERT_TRUE(QFile::setPermissions(path("out.velmo.kpv"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    QString seen;
    const Result result = AtomicFileWriter::write(path("out.velmo.kpv"), kNew, [&](const QString& written) {
        seen = written;
        QFile file(written);
        // The target is untouched while the check runs.
        EXPECT_EQ(read("out.velmo.kpv"), kOld);
        return file.open(QIODevice::ReadOnly) && file.readAll() == kNew;
    });
    EXPECT_EQ(result, Result::Written);
    EXPECT_EQ(QFileInfo(seen).absolutePath(), QFileInfo(folder.path()).absoluteFilePath());
    EXPECT_TRUE(seen.endsWith(".kpv")) << seen.toStdString();
    EXPECT_TRUE(QFileInfo(seen).fileName().startsWith("out.velmo.")) << seen.toStdString();
    EXPECT_NE(seen, path("out.velmo.kpv"));
    EXPECT_EQ(read("out.velmo.kpv"), kNew);
    // Owner, group and others; Qt's "user" bits depend on who runs the test.
    const QFile::Permissions modeBits(0x7077);
    EXPECT_EQ(QFile::permissions(path("out.velmo.kpv")) & modeBits,
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    EXPECT_EQ(entries(), QStringList{"out.velmo.kpv"});
}

TEST_F(AtomicFileWriterTest, RefusedCheckKeepsTheEarlierFile)
{
    write("out.kpv", kOld);
    EXPECT_EQ(AtomicFileWriter::write(path("out.kpv"), kNew, [](const QString&) { return false; }),
              Result::CheckFailed);
    EXPECT_EQ(read("out.kpv"), kOld);
    EXPECT_EQ(entries(), QStringList{"out.kpv"});

    // Without an earlier file, nothing remains.
    EXPECT_EQ(AtomicFileWriter::write(path("new.kpv"), kNew, [](const QString&) { return false; }),
              Result::CheckFailed);
    EXPECT_EQ(entries(), QStringList{"out.kpv"});
}

// A write that the file system cuts short (here the file-size limit, which
// holds for every user) fails before the target is touched.
TEST_F(AtomicFileWriterTest, FailedWriteKeepsTheEarlierFile)
{
    write("out.kpv", kOld);
    bool checked = false;
    const Result result = underFileSizeLimit(
        [&] { return AtomicFileWriter::write(path("out.kpv"), kNew, [&](const QString&) { return checked = true; }); });

    EXPECT_EQ(result, Result::WriteFailed);
    EXPECT_FALSE(checked);
    EXPECT_EQ(read("out.kpv"), kOld);
    EXPECT_EQ(entries(), QStringList{"out.kpv"});
}

// A file of parts holds them one after the other, empty parts and parts
// that view bytes held elsewhere included; a part that the file system cuts
// short fails the whole write like a single buffer does.
TEST_F(AtomicFileWriterTest, PartsFollowOneAnotherAndFailAsOne)
{
    const QByteArray outside = QByteArray(3000, 'i') + "signature";
    const std::vector<QByteArray> parts = {QByteArray::fromRawData(outside.constData(), 3000), QByteArray(),
                                           outside.mid(3000), QByteArray("footer")};
    EXPECT_EQ(AtomicFileWriter::writeParts(path("signed.bin"), parts), Result::Written);
    EXPECT_EQ(read("signed.bin"), outside + "footer");

    write("out.kpv", kOld);
    const Result result = underFileSizeLimit([&] {
        return AtomicFileWriter::writeParts(path("out.kpv"), {QByteArray(1000, 'a'), QByteArray(1000, 'b')});
    });
    EXPECT_EQ(result, Result::WriteFailed);
    EXPECT_EQ(read("out.kpv"), kOld);
    EXPECT_EQ(entries(), (QStringList{"out.kpv", "signed.bin"}));
}

TEST_F(AtomicFileWriterTest, FolderThatDoesNotExist)
{
    EXPECT_EQ(AtomicFileWriter::write(path("missing/out.kpv"), kNew), Result::CannotCreate);
    EXPECT_TRUE(entries().isEmpty());
}

TEST_F(AtomicFileWriterTest, FolderOrDeviceInTheWayIsNotReplaced)
{
    ASSERT_TRUE(QDir(folder.path()).mkpath("out.kpv/inside"));
    EXPECT_EQ(AtomicFileWriter::write(path("out.kpv"), kNew), Result::ReplaceFailed);
    EXPECT_TRUE(QFileInfo(path("out.kpv/inside")).isDir());
    EXPECT_EQ(entries(), QStringList{"out.kpv"});

    ASSERT_TRUE(QFile::link("/dev/null", path("null.kpv")));
    EXPECT_EQ(AtomicFileWriter::write(path("null.kpv"), kNew), Result::ReplaceFailed);
    EXPECT_TRUE(QFileInfo(path("null.kpv")).isSymLink());
    EXPECT_TRUE(QFileInfo("/dev/null").exists());
}

TEST_F(AtomicFileWriterTest, LinkedTargetKeepsItsLink)
{
    ASSERT_TRUE(QDir(folder.path()).mkdir("real"));
    write("real/package.kpv", kOld);
    ASSERT_TRUE(QFile::link(path("real/package.kpv"), path("link.kpv")));
    EXPECT_EQ(AtomicFileWriter::write(path("link.kpv"), kNew), Result::Written);
    EXPECT_TRUE(QFileInfo(path("link.kpv")).isSymLink());
    EXPECT_EQ(read("real/package.kpv"), kNew);
    EXPECT_EQ(QDir(path("real")).entryList(QDir::Files | QDir::Hidden), QStringList{"package.kpv"});
}

} // namespace

namespace {

// Key material gets the permissions asked for from the moment its
// temporary file exists: the check sees them already, and they replace an
// existing target's looser ones.
TEST_F(AtomicFileWriterTest, AskedPermissionsHoldFromTheStart)
{
    write("key.bin", kOld);
    QFile::setPermissions(path("key.bin"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QFileDevice::Permissions seenByCheck;
    const auto check = [&](const QString& written) {
        seenByCheck = QFile::permissions(written);
        return true;
    };
    EXPECT_EQ(AtomicFileWriter::write(path("key.bin"), kNew, check, ownerOnly), Result::Written);
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_EQ(seenByCheck & others, 0);
    EXPECT_EQ(QFile::permissions(path("key.bin")) & others, 0);
    EXPECT_TRUE(QFile::permissions(path("key.bin")).testFlag(QFileDevice::ReadOwner));
    EXPECT_EQ(read("key.bin"), kNew);
}

} // namespace
