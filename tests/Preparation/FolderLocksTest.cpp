// The folder locks in the test's own process: one folder under several
// names is locked once (and then really held, against another lock of this
// process); a waiter installed by the program is called with the folder and
// its try-lock, takes the lock once the folder is free, and when it gives
// up leaves nothing locked, with ECANCELED; a set given up so writes
// nothing and says why. The other run is the test itself, holding the
// folder through a lock of its own (HeldFolder).
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include <QDir>
#include <QFile>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

#include "AtomicFileSet.h"
#include "FolderLocks.h"
#include "HeldFolder.h"
#include "ScratchFolderTest.h"

namespace {

// Installs `waiter` for its lifetime and then the blocking wait again.
class InstalledWaiter {
public:
    explicit InstalledWaiter(FolderLocks::Waiter waiter) { FolderLocks::setWaiter(std::move(waiter)); }
    ~InstalledWaiter() { FolderLocks::setWaiter({}); }
    InstalledWaiter(const InstalledWaiter&) = delete;
    InstalledWaiter& operator=(const InstalledWaiter&) = delete;
};

class FolderLocksTest : public ScratchFolderTest {
protected:
    bool makeFolder(const QString& name) { return QDir().mkpath(path(name)); }
    bool link(const QString& target, const QString& name)
    {
        return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path(name)).constData()) == 0;
    }
    // Whether another lock than the ones this test holds can be had on
    // `folder` without waiting.
    static bool free(const QString& folder) { return HeldFolder(folder).held(); }
};

TEST_F(FolderLocksTest, OneFolderUnderSeveralNamesIsLockedOnce)
{
    ASSERT_TRUE(makeFolder("sortie é"));
    ASSERT_TRUE(link("sortie é", "lien"));
    ASSERT_TRUE(link(".", "sortie é/self"));
    FolderLocks locks;
    // Without waiting: a second lock of the same folder would find it busy.
    QString busy;
    ASSERT_TRUE(locks.acquire({path("sortie é"), path("lien"), path("sortie é/self"), path("lien/self/self")},
                              FolderLocks::Wait::No, &busy))
        << busy.toStdString();
    EXPECT_FALSE(free(path("sortie é")));
    // Another name on a later call of the same locks is the same folder too.
    ASSERT_TRUE(locks.acquire({path("lien/self")}, FolderLocks::Wait::No, &busy)) << busy.toStdString();

    FolderLocks other;
    EXPECT_FALSE(other.acquire({path("lien")}, FolderLocks::Wait::No, &busy));
    EXPECT_EQ(busy, path("lien"));
    locks.release();
    EXPECT_TRUE(free(path("sortie é")));
    EXPECT_TRUE(other.acquire({path("lien")}, FolderLocks::Wait::No));
}

// The waiter is told the folder and tries its lock at its own pace: busy
// while the other run holds it, taken once that run lets go; the lock is
// then held. Wait::No never calls it.
TEST_F(FolderLocksTest, WaiterTakesTheLockOnceTheFolderIsFree)
{
    ASSERT_TRUE(makeFolder("out"));
    HeldFolder other(path("out"));
    ASSERT_TRUE(other.held());
    QStringList told;
    std::vector<bool> tries;
    const InstalledWaiter installed([&](const QString& folder, const std::function<bool()>& tryLock) {
        told << folder;
        tries.push_back(tryLock());
        other.release();
        tries.push_back(tryLock());
        return tries.back();
    });

    FolderLocks refused;
    QString busy;
    EXPECT_FALSE(refused.acquire({path("out")}, FolderLocks::Wait::No, &busy));
    EXPECT_TRUE(told.isEmpty());

    FolderLocks locks;
    ASSERT_TRUE(locks.acquire({path("out")}));
    EXPECT_EQ(told, QStringList{path("out")});
    EXPECT_EQ(tries, (std::vector<bool>{false, true}));
    EXPECT_FALSE(free(path("out")));
}

// Given up (or answering true without the lock), the attempt fails with
// ECANCELED and holds no folder, not even one it had locked before the
// busy one.
TEST_F(FolderLocksTest, WaitGivenUpLeavesNothingLocked)
{
    ASSERT_TRUE(makeFolder("a"));
    ASSERT_TRUE(makeFolder("b"));
    // Folders are locked in the order of their inodes: the later one is
    // held by the other run, so the earlier one is locked when the wait
    // begins.
    struct stat a {};
    struct stat b {};
    ASSERT_EQ(::stat(QFile::encodeName(path("a")).constData(), &a), 0);
    ASSERT_EQ(::stat(QFile::encodeName(path("b")).constData(), &b), 0);
    const QString first = a.st_ino < b.st_ino ? path("a") : path("b");
    const QString later = a.st_ino < b.st_ino ? path("b") : path("a");
    HeldFolder other(later);
    ASSERT_TRUE(other.held());

    for (const bool answer : {false, true}) {
        SCOPED_TRACE(answer ? "true without the lock" : "given up");
        bool firstHeldMeanwhile = false;
        const InstalledWaiter installed([&](const QString& folder, const std::function<bool()>& tryLock) {
            EXPECT_EQ(folder, later);
            firstHeldMeanwhile = !free(first);
            EXPECT_FALSE(tryLock());
            return answer;
        });
        FolderLocks locks;
        errno = 0;
        EXPECT_FALSE(locks.acquire({path("a"), path("b")}));
        EXPECT_EQ(errno, ECANCELED);
        EXPECT_TRUE(firstHeldMeanwhile);
        EXPECT_TRUE(free(first));
    }
}

// A set whose wait is given up writes nothing: the earlier files stay byte
// for byte, no hidden file is left, and the reason says what happened.
TEST_F(FolderLocksTest, SetGivenUpWritesNothingAndSaysWhy)
{
    ASSERT_TRUE(makeFolder("out"));
    write("out/m.zvl", "earlier module");
    write("out/c.elf", "earlier clear copy");
    HeldFolder other(path("out"));
    ASSERT_TRUE(other.held());
    const InstalledWaiter installed([](const QString&, const std::function<bool()>&) { return false; });

    AtomicFileSet set;
    set.add(path("out/m.zvl"), QByteArray("new module"));
    set.add(path("out/c.elf"), QByteArray("new clear copy"));
    int failed = -1;
    EXPECT_EQ(set.write(&failed), AtomicFileWriter::Result::WriteFailed);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(AtomicFileWriter::lastFailureReason(),
              QStringLiteral("the wait for another run writing into its folder was given up; nothing was written and "
                             "the earlier files are kept"));
    EXPECT_EQ(read("out/m.zvl"), QByteArray("earlier module"));
    EXPECT_EQ(read("out/c.elf"), QByteArray("earlier clear copy"));
    EXPECT_EQ(QDir(path("out")).entryList(QDir::Files | QDir::Hidden | QDir::System), (QStringList{"c.elf", "m.zvl"}));
}

} // namespace
