// The one rule for the folders the programs make below the user's home: the
// home folder counts only when HOME is set, absolute, not "/", a folder of
// the effective user; every folder below it must be the user's own, and a
// missing one is made (0700) only inside a folder of the user's. A link,
// HOME or below, is followed only when it is the user's own and leads to a
// folder of the user's other than "/". Each refusal makes nothing and says
// which folder and why.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include "OtherUser.h"
#include "UserFolders.h"
#include "UserLocale.h"

namespace {

// Each test gets a fresh scratch folder and may change HOME and the working folder; SetUp saves
// both and TearDown puts them back, so one test's HOME does not reach the next.
class UserFoldersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.isValid());
        // Whether HOME was set is kept apart from its value, because an unset HOME and an empty
        // one are different cases here and TearDown must restore the right one.
        hadHome = qEnvironmentVariableIsSet("HOME");
        savedHome = qgetenv("HOME");
        savedFolder = QDir::currentPath();
        // A relative HOME would name a folder below the working folder.
        ASSERT_TRUE(QDir::setCurrent(scratch.path()));
    }
    void TearDown() override
    {
        // The working folder is restored first, since it lies inside the scratch folder, which
        // QTemporaryDir removes when the fixture is destroyed.
        QDir::setCurrent(savedFolder);
        if (hadHome)
            qputenv("HOME", savedHome);
        else
            qunsetenv("HOME");
    }

    QString path(const QString& name) const { return scratch.filePath(name); }

    // Every path below the scratch folder, links not followed.
    QStringList tree() const
    {
        QStringList all;
        // Hidden is included so dot folders such as .local are listed, and the list is sorted so
        // two snapshots compare by content alone.
        QDirIterator it(scratch.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            all << it.next();
        all.sort();
        return all;
    }

    // lstat reports a link itself, not where it leads; the mode is cut to its permission bits, and
    // 0 stands for a path that cannot be read.
    static mode_t modeOf(const QString& folder)
    {
        struct stat info {};
        return ::lstat(QFile::encodeName(folder).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
    }
    // uid_t(-1) marks a failed lstat.
    static uid_t ownerOf(const QString& folder)
    {
        struct stat info {};
        return ::lstat(QFile::encodeName(folder).constData(), &info) == 0 ? info.st_uid : uid_t(-1);
    }

    // Made from OtherUser's template and removed, with everything in it, when the fixture is
    // destroyed.
    QTemporaryDir scratch{OtherUser::scratchTemplate()};
    bool hadHome = false;
    QByteArray savedHome;
    QString savedFolder;
};

// Why a case that needs a folder of another user cannot be tried here.
QString giveToNobody(const QString& folder)
{
    // Returns empty once the folder is made and handed to another user, else the reason the case
    // is skipped; the lack of another user is checked first so nothing is made in that case.
    const QString missing = OtherUser::missing();
    if (!missing.isEmpty())
        return missing;
    return QDir().mkpath(folder) && OtherUser::give(folder) ? QString() : QStringLiteral("chown refused");
}

// Each row prepares the scratch folder, sets or unsets HOME, then asks UserFolders for the home
// folder and the tool folder, and expects both to be refused with the same reason or both to
// succeed.
TEST_F(UserFoldersTest, HomeCountsOnlyWhenItLeadsToTheUsersOwnFolder)
{
    struct Case {
        const char* name;
        std::function<QString(QByteArray& home)> make;  // sets HOME's value; why it cannot be tried, or empty
        bool set;                                        // HOME set at all
        QString reason;                                  // empty: the home folder counts
        QString found {};                                // the home folder, when it counts
        QString lands {};                                // the folder the made folders lie in
    };
    // All five paths lie in the scratch folder and are cleared before every row; the links point
    // at real, theirs, / or a path never made.
    const QString real = path("real");
    const QString link = path("link");
    const QString file = path("file");
    const QString theirs = path("theirs");
    const QString mine = path("mine");
    // //. is expected to count as the root folder just as / does. The relative row makes mine in
    // the working folder, the scratch folder, so the folder exists and only the relative path is
    // refused. When HOME is the user's link to real, the home found keeps the link's path while
    // the folders are made in real; with a trailing slash the home found is mine without it.
    const Case cases[] = {
        {"HOME unset", [](QByteArray&) { return QString(); }, false, "HOME is not set"},
        {"HOME empty", [](QByteArray& home) { home = ""; return QString(); }, true, "HOME is not set"},
        {"HOME /", [](QByteArray& home) { home = "/"; return QString(); }, true, "HOME is the root folder"},
        {"HOME //.", [](QByteArray& home) { home = "//."; return QString(); }, true, "HOME is the root folder"},
        {"HOME relative", [](QByteArray& home) { home = "mine"; return QDir().mkpath(QStringLiteral("mine")) ? QString() : QString("no folder"); },
         true, "HOME is not an absolute path"},
        {"HOME another user's link to the user's folder",
         [&](QByteArray& home) {
             // The link is the user's own until giveLink hands it to another user; without one the
             // row is skipped before anything is made.
             home = QFile::encodeName(link);
             const QString missing = OtherUser::missing();
             if (!missing.isEmpty())
                 return missing;
             return QDir().mkpath(real) && QFile::link(real, link) && OtherUser::giveLink(link) ? QString()
                                                                                                 : QString("no link");
         },
         true, QStringLiteral("the home folder %1: it is another user's symbolic link").arg(link)},
        {"HOME the user's link to another user's folder",
         [&](QByteArray& home) {
             home = QFile::encodeName(link);
             // theirs is given away first, so the link made after it is the user's own but leads
             // to another user's folder.
             const QString why = giveToNobody(theirs);
             return !why.isEmpty() ? why : QFile::link(theirs, link) ? QString() : QString("no link");
         },
         true, QStringLiteral("the home folder %1: it is a symbolic link to a folder of another user").arg(link)},
        {"HOME the user's link to /",
         [&](QByteArray& home) {
             home = QFile::encodeName(link);
             return QFile::link(QStringLiteral("/"), link) ? QString() : QString("no link");
         },
         true, QStringLiteral("the home folder %1: it is a symbolic link to the root folder").arg(link)},
        {"HOME the user's link that leads nowhere",
         [&](QByteArray& home) {
             home = QFile::encodeName(link);
             // gone is never made, so the link dangles and the reason carries the ENOENT text.
             return QFile::link(path("gone"), link) ? QString() : QString("no link");
         },
         true,
         QStringLiteral("the home folder %1: it is a symbolic link that leads to no folder: %2")
             .arg(link, UserLocale::reason(ENOENT))},
        {"HOME the user's link to the user's folder",
         [&](QByteArray& home) {
             home = QFile::encodeName(link);
             return QDir().mkpath(real) && QFile::link(real, link) ? QString() : QString("no link");
         },
         true, QString(), link, real},
        {"HOME a file",
         [&](QByteArray& home) {
             home = QFile::encodeName(file);
             // Opening for writing creates an empty file, which is closed when made goes out of
             // scope.
             QFile made(file);
             return made.open(QIODevice::WriteOnly) ? QString() : QString("no file");
         },
         true, QStringLiteral("the home folder %1 is not a folder").arg(file)},
        {"HOME missing",
         [&](QByteArray& home) {
             // Nothing is made at this path, so the expected reason carries the ENOENT text.
             home = QFile::encodeName(path("missing"));
             return QString();
         },
         true, QStringLiteral("the home folder %1: %2").arg(path("missing"), UserLocale::reason(ENOENT))},
        {"HOME another user's folder",
         [&](QByteArray& home) {
             home = QFile::encodeName(theirs);
             return giveToNobody(theirs);
         },
         true, QStringLiteral("the home folder %1 belongs to another user").arg(theirs)},
        {"HOME the user's own folder, with a trailing slash",
         [&](QByteArray& home) {
             // The slash is appended to the encoded path; the row expects home() to give mine
             // without it.
             home = QFile::encodeName(mine) + "/";
             return QDir().mkpath(mine) ? QString() : QString("no folder");
         },
         true, QString(), mine, mine},
    };
    // The check below that nothing was made at the root only means something when that folder was
    // not there beforehand.
    const bool rootHadNorvane = QFileInfo::exists(QStringLiteral("/Norvane"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous row may have left any of these as a file, a link or a folder, so each is
        // removed both as a file and as a folder tree.
        for (const QString& made : {real, link, file, theirs, mine}) {
            QFile::remove(made);
            QDir(made).removeRecursively();
        }
        QByteArray home;
        // make fills HOME's value and may return why the row cannot run here; such a row is
        // printed as skipped and counts as passed.
        const QString skip = c.make(home);
        if (!skip.isEmpty()) {
            std::cout << "[  SKIPPED ] " << c.name << ": " << skip.toStdString() << std::endl;
            continue;
        }
        // set false unsets HOME, while an empty value still sets it, which is what tells the first
        // two rows apart.
        if (c.set)
            qputenv("HOME", home);
        else
            qunsetenv("HOME");
        const QStringList before = tree();

        // home and makeToolFolder fill separate Failure records, so the refusal of each can be
        // compared with the same reason.
        UserFolders::Failure failure;
        const QString found = UserFolders::home(&failure);
        UserFolders::Failure made;
        const bool toolFolder = UserFolders::makeToolFolder(&made);
        if (!c.reason.isEmpty()) {
            EXPECT_TRUE(found.isEmpty()) << found.toStdString();
            EXPECT_EQ(failure.text(), c.reason);
            EXPECT_FALSE(toolFolder);
            EXPECT_EQ(made.text(), c.reason);
            // After a refusal the tool folder path stays empty and openInHome returns -1; it is
            // called here with a null Failure pointer.
            EXPECT_TRUE(UserFolders::toolFolderPath().isEmpty());
            EXPECT_EQ(UserFolders::openInHome(QStringLiteral(".local/state"), nullptr), -1);
            // Nothing is made: not in the folder HOME names or leads to,
            // nor at the root of the file system.
            EXPECT_EQ(tree(), before);
            if (!rootHadNorvane) {
                EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/Norvane")));
            }
            continue;
        }
        // The home found is HOME's own path, the link in the link row, not where it leads.
        EXPECT_EQ(found, c.found);
        ASSERT_TRUE(toolFolder) << made.text().toStdString();
        // The tool folder path is the home found plus the two tool folders, while mode and owner
        // are checked at lands, where the folders really lie; both made folders must be exactly
        // 0700 and owned by the effective user.
        EXPECT_EQ(UserFolders::toolFolderPath(), c.found + QStringLiteral("/Norvane/Flintmark"));
        for (const QString& folder :
             {c.lands + QStringLiteral("/Norvane"), c.lands + QStringLiteral("/Norvane/Flintmark")}) {
            EXPECT_EQ(modeOf(folder), 0700u) << folder.toStdString();
            EXPECT_EQ(ownerOf(folder), ::geteuid()) << folder.toStdString();
        }
    }
}

// UserFolders::open returns a descriptor of base/relative, making what is missing on the way,
// missing parts of the base included; on a refusal it returns -1, names the folder at fault and
// the reason, and makes nothing.
TEST_F(UserFoldersTest, FoldersAreMadeOnlyInsideTheUsersOwnFoldersThroughTheUsersOwnLinks)
{
    const QString home = path("home");
    const QString elsewhere = path("elsewhere");
    struct Case {
        const char* name;
        std::function<QString()> make;  // why it cannot be tried here, or empty
        QString base;
        QString relative;
        QString folder;  // the folder at fault; empty when the folder is opened
        QString reason;
        QStringList made;  // the folders the case makes, 0700
    };
    // When the user's link on the way leads to the user's folder, the folders are made where it
    // leads, so the last one lands in elsewhere rather than under home; when the last folder
    // already is such a link, nothing is made. A link to a file or to nothing is refused with the
    // ENOTDIR or ENOENT text.
    const Case cases[] = {
        {"every folder missing", [] { return QString(); }, home, "Norvane/Flintmark", QString(), "",
         {home + "/Norvane", home + "/Norvane/Flintmark"}},
        {"an own folder on the way",
         [&] { return QDir().mkpath(home + "/Norvane") ? QString() : QString("no folder"); }, home,
         "Norvane/Flintmark", QString(), "", {home + "/Norvane/Flintmark"}},
        {"the missing part of the base", [] { return QString(); }, home + "/x/y", "state", QString(), "",
         {home + "/x", home + "/x/y", home + "/x/y/state"}},
        {"a folder on the way of another user", [&] { return giveToNobody(home + "/Norvane"); }, home,
         "Norvane/Flintmark", home + "/Norvane", "it belongs to another user", {}},
        {"the last folder another user's", [&] { return giveToNobody(home + "/Norvane/Flintmark"); }, home,
         "Norvane/Flintmark", home + "/Norvane/Flintmark", "it belongs to another user", {}},
        {"a base of another user's, with a folder to make", [&] { return giveToNobody(home); }, home,
         "Norvane/Flintmark", home, "it belongs to another user, so no folder is made in it", {}},
        {"the user's link on the way to the user's folder",
         [&] {
             // elsewhere is made first, so the link on the way leads to an existing folder of the
             // user's.
             return QDir().mkpath(elsewhere) && QFile::link(elsewhere, home + "/Norvane") ? QString()
                                                                                          : QString("no link");
         },
         home, "Norvane/Flintmark", QString(), "", {elsewhere + "/Flintmark"}},
        {"the last folder the user's link to the user's folder",
         [&] {
             // Both the middle folder and the link's target exist, so the whole path is there
             // already and the row expects nothing made.
             return QDir().mkpath(home + "/Norvane") && QDir().mkpath(elsewhere)
                     && QFile::link(elsewhere, home + "/Norvane/Flintmark")
                 ? QString()
                 : QString("no link");
         },
         home, "Norvane/Flintmark", QString(), "", {}},
        {"another user's link on the way",
         [&] {
             // Skipped without another user; otherwise the link is made by the user and then given
             // away.
             const QString missing = OtherUser::missing();
             if (!missing.isEmpty())
                 return missing;
             return QDir().mkpath(elsewhere) && QFile::link(elsewhere, home + "/Norvane")
                     && OtherUser::giveLink(home + "/Norvane")
                 ? QString()
                 : QString("no link");
         },
         home, "Norvane/Flintmark", home + "/Norvane", "it is another user's symbolic link", {}},
        {"the user's link to another user's folder",
         [&] {
             const QString why = giveToNobody(elsewhere);
             return !why.isEmpty() ? why : QFile::link(elsewhere, home + "/Norvane") ? QString() : QString("no link");
         },
         home, "Norvane/Flintmark", home + "/Norvane", "it is a symbolic link to a folder of another user", {}},
        {"the user's link to /",
         [&] { return QFile::link(QStringLiteral("/"), home + "/Norvane") ? QString() : QString("no link"); }, home,
         "Norvane/Flintmark", home + "/Norvane", "it is a symbolic link to the root folder", {}},
        {"the user's link to a file",
         [&] {
             // elsewhere is made as an empty file, so the link leads to something that is not a
             // folder.
             QFile file(elsewhere);
             return file.open(QIODevice::WriteOnly) && QFile::link(elsewhere, home + "/Norvane") ? QString()
                                                                                                : QString("no link");
         },
         home, "Norvane/Flintmark", home + "/Norvane",
         "it is a symbolic link that leads to no folder: " + UserLocale::reason(ENOTDIR), {}},
        {"the user's link that leads nowhere, never made",
         [&] { return QFile::link(elsewhere, home + "/Norvane") ? QString() : QString("no link"); }, home,
         "Norvane/Flintmark", home + "/Norvane",
         "it is a symbolic link that leads to no folder: " + UserLocale::reason(ENOENT), {}},
        {"a file on the way",
         [&] {
             // A plain file where a folder should be on the way is refused as not a folder.
             QFile file(home + "/Norvane");
             return file.open(QIODevice::WriteOnly) ? QString() : QString("no file");
         },
         home, "Norvane/Flintmark", home + "/Norvane", "it is not a folder", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // home and elsewhere are cleared as files or folder trees, whichever the previous row
        // left.
        for (const QString& made : {home, elsewhere}) {
            QFile::remove(made);
            QDir(made).removeRecursively();
        }
        // home is made afresh by the user, so it is the user's own unless the row gives it away.
        ASSERT_TRUE(QDir().mkpath(home));
        const QString skip = c.make();
        if (!skip.isEmpty()) {
            std::cout << "[  SKIPPED ] " << c.name << ": " << skip.toStdString() << std::endl;
            continue;
        }
        const QStringList before = tree();
        UserFolders::Failure failure;
        const int fd = UserFolders::open(c.base, c.relative, &failure);
        // A refusal must return -1, name the folder at fault and the reason, join them as folder:
        // reason, and leave the tree untouched; a descriptor that opened anyway is closed so it
        // does not leak into later rows.
        if (!c.folder.isEmpty()) {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(failure.folder, c.folder);
            EXPECT_EQ(failure.reason, c.reason);
            EXPECT_EQ(failure.text(), c.folder + QStringLiteral(": ") + c.reason);
            EXPECT_EQ(tree(), before);
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        ASSERT_GE(fd, 0) << failure.text().toStdString();
        struct stat opened {};
        struct stat named {};
        // fstat on the descriptor and stat, which follows links, on the cleaned path must give the
        // same inode, so the descriptor is of the folder the path leads to.
        const QString wanted = QDir::cleanPath(c.base + QLatin1Char('/') + c.relative);
        EXPECT_EQ(::fstat(fd, &opened), 0);
        EXPECT_EQ(::stat(QFile::encodeName(wanted).constData(), &named), 0);
        EXPECT_EQ(opened.st_ino, named.st_ino);
        ::close(fd);
        for (const QString& made : c.made) {
            // Only the group and other bits of each made folder are checked, and they must be
            // clear.
            EXPECT_EQ(modeOf(made) & 0077, 0u) << made.toStdString();
            EXPECT_EQ(ownerOf(made), ::geteuid()) << made.toStdString();
        }
        // The new entries are what the tree holds now less each entry seen before; both snapshots
        // are sorted, so the rest compares with the sorted expected folders.
        QStringList grown = tree();
        for (const QString& entry : before)
            grown.removeOne(entry);
        QStringList made = c.made;
        made.sort();
        EXPECT_EQ(grown, made);
    }
    // A folder that was there keeps its mode.
    QDir(home).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(home + "/Norvane"));
    // The existing folder is set to 0755 and opened with no Failure record; open must leave its
    // mode as it was.
    ASSERT_EQ(::chmod(QFile::encodeName(home + "/Norvane").constData(), 0755), 0);
    const int fd = UserFolders::open(home, QStringLiteral("Norvane"), nullptr);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(modeOf(home + "/Norvane"), 0755u);
}

// Run as the user nobody. A link of root's on the way home (an
// administrator's home on another disk, a ~/.local linked to the user's
// folder elsewhere) is followed to a folder of the user's, and the folders
// are made where it leads; root's link to a folder that is not the user's
// is refused all the same. A third user's link is refused whatever it leads
// to, and nothing is made where it leads.
TEST_F(UserFoldersTest, RootsLinksAreFollowedAThirdUsersAreNot)
{
    // The test runs as root and needs another user; when OtherUser::missing says why that cannot
    // be, the test is skipped.
    const QString missing = OtherUser::missing();
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    // The scratch folder is opened to 0755 so the other user can pass through it.
    ASSERT_EQ(::chmod(QFile::encodeName(scratch.path()).constData(), 0755), 0);
    // A second OtherUser::missing call, given a path below the scratch folder, may still give a
    // reason to skip.
    const QString unreachable = OtherUser::missing({path("x")});
    if (!unreachable.isEmpty())
        GTEST_SKIP() << unreachable.toStdString();
    const QString home = path("home");
    const QString link = path("link");
    const QString real = path("real");
    const QString roots = path("roots");
    // users makes each folder and gives it to the other user, stopping at the first that fails;
    // linked makes a link as the running user, so the link is root's.
    const auto users = [](std::initializer_list<QString> folders) {
        for (const QString& folder : folders)
            if (!QDir().mkpath(folder) || !OtherUser::give(folder))
                return false;
        return true;
    };
    const auto linked = [](const QString& target, const QString& at) {
        return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()) == 0;
    };
    struct Case {
        const char* name;
        std::function<bool()> make;  // as root: the links are root's unless given away
        QString home;                // HOME
        QString relative;            // what is opened below it
        QString refusal;             // empty: opened, made where `lands` says
        QStringList lands;           // the folders made, nobody's and 0700
    };
    // When root's link leads to the user's folder, the folders are made where it leads: for
    // ~/.local they are state and the folder below it, made in real, not in home. Root's link to
    // root's folder or to / is refused, and a third user's link is refused even when it leads to
    // the user's folder.
    const Case cases[] = {
        {"HOME root's link to the user's folder", [&] { return users({real}) && linked(real, link); }, link,
         "Norvane/Flintmark", QString(), {real + "/Norvane", real + "/Norvane/Flintmark"}},
        {"~/.local root's link to the user's folder",
         [&] { return users({home, real}) && linked(real, home + "/.local"); }, home, ".local/state/Quillon",
         QString(), {real + "/state", real + "/state/Quillon"}},
        {"HOME root's link to root's folder", [&] { return QDir().mkpath(roots) && linked(roots, link); }, link,
         "Norvane/Flintmark",
         QStringLiteral("the home folder %1: it is a symbolic link to a folder of another user").arg(link), {}},
        {"~/.local root's link to /", [&] { return users({home}) && linked("/", home + "/.local"); }, home,
         ".local/state/Quillon", home + QStringLiteral("/.local: it is a symbolic link to the root folder"), {}},
        {"HOME a third user's link to the user's folder",
         [&] { return users({real}) && linked(real, link) && OtherUser::giveLinkToThird(link); }, link,
         "Norvane/Flintmark", QStringLiteral("the home folder %1: it is another user's symbolic link").arg(link), {}},
        {"~/.local a third user's link to the user's folder",
         [&] { return users({home, real}) && linked(real, home + "/.local") && OtherUser::giveLinkToThird(home + "/.local"); },
         home, ".local/state/Quillon", home + QStringLiteral("/.local: it is another user's symbolic link"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& made : {home, link, real, roots}) {
            QFile::remove(made);
            QDir(made).removeRecursively();
        }
        // A make that fails is an error here, not a skip, since the other user was already checked
        // for.
        ASSERT_TRUE(c.make());
        const QStringList before = tree();
        // The values the lambda needs are copied into locals it captures, so it reads nothing from
        // the case table.
        const QByteArray homeValue = QFile::encodeName(c.home);
        const QString relative = c.relative;
        const QString refusal = c.refusal;
        // As nobody: 0 when the folder opens (or is refused in the words
        // expected), else what went otherwise, said on the error output.
        const int code = OtherUser::run([&] {
            qputenv("HOME", homeValue);
            UserFolders::Failure failure;
            const int fd = UserFolders::openInHome(relative, &failure);
            if (fd >= 0)
                ::close(fd);
            // The run succeeds when the folder opened and no refusal is expected, or was refused
            // with exactly the expected words.
            if (refusal.isEmpty() ? fd >= 0 : fd < 0 && failure.text() == refusal)
                return 0;
            // On a mismatch, what happened is printed, since run only gives back the code.
            std::cerr << "opened: " << (fd >= 0) << ", said: " << failure.text().toStdString() << std::endl;
            return 1;
        });
        EXPECT_EQ(code, 0);
        QStringList grown = tree();
        for (const QString& entry : before)
            grown.removeOne(entry);
        // The new entries must be exactly the folders the row expects, each of them the other
        // user's and exactly 0700.
        QStringList lands = c.lands;
        lands.sort();
        EXPECT_EQ(grown, lands);
        for (const QString& folder : c.lands) {
            EXPECT_EQ(modeOf(folder), 0700u) << folder.toStdString();
            EXPECT_EQ(ownerOf(folder), OtherUser::uid()) << folder.toStdString();
        }
    }
}

// A folder that is only read (the records of stopped runs) is opened
// under the same rule, and never made: one that is missing says so.
TEST_F(UserFoldersTest, ExistingFolderOpenedUnderTheSameRule)
{
    // real is the user's folder and link the user's own link to it.
    const QString real = path("real");
    const QString link = path("link");
    ASSERT_TRUE(QDir().mkpath(real));
    ASSERT_TRUE(QFile::link(real, link));

    UserFolders::Failure failure;
    // A missing folder is not made: the call returns -1 with missing set, and the path is still
    // absent afterwards.
    int fd = UserFolders::openExisting(path("missing"), &failure);
    EXPECT_EQ(fd, -1);
    EXPECT_TRUE(failure.missing);
    EXPECT_FALSE(QFileInfo::exists(path("missing")));

    // The user's own link is followed; the inode check shows the descriptor is of real.
    fd = UserFolders::openExisting(link, &failure);
    ASSERT_GE(fd, 0) << failure.text().toStdString();
    struct stat opened {};
    struct stat named {};
    EXPECT_EQ(::fstat(fd, &opened), 0);
    EXPECT_EQ(::stat(QFile::encodeName(real).constData(), &named), 0);
    EXPECT_EQ(opened.st_ino, named.st_ino);
    ::close(fd);

    const QString missing = OtherUser::missing();
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    // Once the link belongs to another user the same call is refused. The Failure is reset first
    // so missing from the first call cannot carry over, and missing false tells this refusal apart
    // from an absent folder.
    ASSERT_TRUE(OtherUser::giveLink(link));
    failure = UserFolders::Failure();
    EXPECT_EQ(UserFolders::openExisting(link, &failure), -1);
    EXPECT_FALSE(failure.missing);
    EXPECT_EQ(failure.text(), link + QStringLiteral(": it is another user's symbolic link"));
}

} // namespace
