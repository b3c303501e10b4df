// The whole-file write that replaces its target only once the new file is
// complete and checked: an existing file survives every failure
// byte-identical, and no temporary file is left behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <functional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "AtomicFileWriter.h"
#include "FileSizeLimit.h"
#include "OtherUser.h"
#include "ScratchFolderTest.h"
#include "UserLocale.h"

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

// Makes every later chmod, fchmod and fchmodat of this process fail with
// EPERM; false when the filter cannot be installed.
bool forbidModeChanges()
{
    const unsigned int kFchmodat2 = 452;
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_chmod, 4, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmod, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmodat, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kFchmodat2, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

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
    // Hidden, and never ending like the target: no later "*.kpv" picks up
    // a file that a killed run left behind.
    EXPECT_FALSE(seen.endsWith(".kpv")) << seen.toStdString();
    EXPECT_TRUE(QFileInfo(seen).fileName().startsWith(".out.velmo.kpv.~")) << seen.toStdString();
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
    const QString tooLarge = UserLocale::reason(EFBIG);
    // Said with what became of the earlier file, which the warning that it
    // "will be overwritten" left in doubt.
    EXPECT_EQ(AtomicFileWriter::lastFailureReason(), tooLarge + "; the earlier file is kept");
    EXPECT_EQ(AtomicFileWriter::failureDetail("out.kpv"), "out.kpv: " + tooLarge + "; the earlier file is kept");
    EXPECT_FALSE(checked);
    EXPECT_EQ(read("out.kpv"), kOld);
    EXPECT_EQ(entries(), QStringList{"out.kpv"});

    // Without an earlier file: nothing of the run is left.
    EXPECT_EQ(underFileSizeLimit([&] { return AtomicFileWriter::write(path("new.kpv"), kNew); }), Result::WriteFailed);
    EXPECT_EQ(AtomicFileWriter::lastFailureReason(), tooLarge + "; nothing was written");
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

// A name as long as the file system takes still gets a temporary name
// beside it, which the file system takes too.
TEST_F(AtomicFileWriterTest, LongestNameStillGetsATemporaryName)
{
    const QString name = QString(251, 'n') + ".kpv";
    QString seen;
    const auto check = [&](const QString& written) {
        seen = written;
        return true;
    };
    EXPECT_EQ(AtomicFileWriter::write(path(name), kNew, check), Result::Written);
    EXPECT_LE(QFile::encodeName(QFileInfo(seen).fileName()).size(), 255);
    EXPECT_TRUE(QFileInfo(seen).fileName().startsWith('.'));
    EXPECT_EQ(read(name), kNew);
    EXPECT_EQ(entries(), QStringList{name});
}

// Key material is unreadable by another user while it is written, not only
// once it is in place: the check runs while the temporary file waits
// beside the target, and nobody cannot open it then, nor the result.
TEST_F(AtomicFileWriterTest, SecretIsNeverReadableByAnotherUser)
{
    const QString nobodyCannot = OtherUser::missing({folder.path()});
    if (!nobodyCannot.isEmpty())
        GTEST_SKIP() << nobodyCannot.toStdString();
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0777), 0);
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const auto nobodyReads = [](const QString& file) {
        return OtherUser::run([&file] {
                   const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY);
                   return fd >= 0 ? 1 : errno == EACCES ? 0 : 2;
               })
               == 1;
    };
    int seenWhileWritten = -1;
    const auto check = [&](const QString& written) {
        seenWhileWritten = nobodyReads(written) ? 1 : 0;
        return true;
    };
    EXPECT_EQ(AtomicFileWriter::write(path("key.bin"), kNew, check, ownerOnly), Result::Written);
    EXPECT_EQ(seenWhileWritten, 0);
    EXPECT_FALSE(nobodyReads(path("key.bin")));
    EXPECT_EQ(read("key.bin"), kNew);
}

// The secret's mode comes with open(2) itself, not from a change after the
// file exists: in a child that may not change any file's mode (a seccomp
// filter answers chmod, fchmod and fchmodat with EPERM) and whose umask
// takes nothing away, the write still succeeds and the file is owner-only
// from the first look the check takes.
TEST_F(AtomicFileWriterTest, SecretModeIsGivenAtCreation)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::umask(0);
        if (!forbidModeChanges())
            ::_exit(77);
        mode_t seen = 0;
        const auto check = [&](const QString& written) {
            struct stat status {};
            seen = ::stat(QFile::encodeName(written).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
            return true;
        };
        const Result result =
            AtomicFileWriter::write(path("key.bin"), kNew, check, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        ::_exit(result == Result::Written && seen == 0600 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "seccomp filters cannot be installed here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read("key.bin"), kNew);
    struct stat status2 {};
    ASSERT_EQ(::stat(QFile::encodeName(path("key.bin")).constData(), &status2), 0);
    EXPECT_EQ(status2.st_mode & 07777, 0600u);
}

// The rule of the command line: an existing output that its user may not
// write is refused (and kept), however the folder would let a rename
// replace it; only a file the program itself leaves read-only, and that
// the user owns, may be replaced when the caller says so.
TEST_F(AtomicFileWriterTest, TargetItsUserMayNotWriteIsRefused)
{
    const QString nobodyCannot = OtherUser::missing({folder.path()});
    if (!nobodyCannot.isEmpty())
        GTEST_SKIP() << nobodyCannot.toStdString();
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0777), 0);
    write("own-read-only.bin", kOld);
    ASSERT_TRUE(OtherUser::give(path("own-read-only.bin")));
    ASSERT_EQ(::chmod(QFile::encodeName(path("own-read-only.bin")).constData(), 0444), 0);
    write("roots.bin", kOld);
    ASSERT_EQ(::chmod(QFile::encodeName(path("roots.bin")).constData(), 0644), 0);

    struct Case {
        const char* name;
        const char* file;
        bool replaceOwnReadOnly;
        Result result;
    };
    for (const Case& c : {Case{"own read-only file", "own-read-only.bin", false, Result::CannotCreate},
                          Case{"another user's file", "roots.bin", false, Result::CannotCreate},
                          Case{"another user's file, own read-only allowed", "roots.bin", true, Result::CannotCreate},
                          Case{"own read-only file, allowed", "own-read-only.bin", true, Result::Written}}) {
        SCOPED_TRACE(c.name);
        const QString target = path(c.file);
        const int code = OtherUser::run([&] {
            AtomicFileWriter::Options options;
            options.replaceOwnReadOnly = c.replaceOwnReadOnly;
            const Result result = AtomicFileWriter::writeParts(target, {kNew}, options);
            if (result != c.result)
                return 1;
            if (result != Result::Written
                && AtomicFileWriter::lastFailureReason()
                       != UserLocale::reason(EACCES) + QStringLiteral("; the earlier file is kept"))
                return 2;
            return 0;
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(read(c.file), c.result == Result::Written ? kNew : kOld);
        EXPECT_EQ(entries(), (QStringList{"own-read-only.bin", "roots.bin"}));
    }
}

} // namespace
