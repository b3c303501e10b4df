// The folders the programs keep below the home folder, reached through the
// user's own symbolic links (a home on another disk, dotfiles kept by a
// link manager) or root's (a home or a ~/.local that an administrator
// linked to the user's folder elsewhere): HOME, ~/.local, ~/.local/state,
// the state folder itself, ~/Norvane and ~/Norvane/Flintmark. Through them
// a run keeps its record, so that a run killed among its renames is put
// back whole by the next start, the MCUboot command writes its imgtool
// command log where the links lead, and the certificate run writes its
// configuration there. A third user's link on the way is refused: said
// once, nothing made where it leads, the job done all the same.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <csignal>
#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

#include "CliHarness.h"
#include "CommandTestSupport.h"
#include "IntelHexRecord.h"
#include "OpensslTool.h"
#include "OtherUser.h"
#include "SignalAtCallRun.h"

namespace {

const QByteArray kNonce = QByteArray::fromHex("a1a2a3a4a5a6a7a8a9aaabac");

// Makes below `root` what `layout` lists, separated by ";": "name/" a
// folder (with the folders above it), "name=target" a symbolic link to
// `target`, which is taken from the link's own folder. Empty when all is
// made, else what could not be.
QString makeLayout(const QString& root, const QString& layout)
{
    for (const QString& entry : layout.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString name = entry.section(QLatin1Char('='), 0, 0);
        const QString target = entry.section(QLatin1Char('='), 1);
        const QString at = root + QLatin1Char('/') + name;
        if (name.endsWith(QLatin1Char('/'))) {
            if (!QDir().mkpath(at))
                return QStringLiteral("cannot make ") + at;
            continue;
        }
        if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()) != 0)
            return QStringLiteral("cannot link ") + at;
    }
    return QString();
}

// Every entry below `folder`, links not followed.
QStringList treeOf(const QString& folder)
{
    QStringList all;
    const QDir dir(folder);
    for (const QFileInfo& entry : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        all << entry.filePath();
        if (entry.isDir() && !entry.isSymLink())
            all << treeOf(entry.filePath());
    }
    return all;
}

const QStringList kOldOrx{"-orx", "-fir", "fw.hex", "-k", "old.key", "-n", "nonce.bin", "-v", "7",
                          "-oh", "out.orxh", "-os", "out.orx"};
const QStringList kNewOrx{"-orx", "-fir", "fw.hex", "-k", "new.key", "-n", "nonce.bin", "-v", "8",
                          "-oh", "out.orxh", "-os", "out.orx"};
const QStringList kOrxFiles{"out.orxh", "out.orx"};

class HomeLinks : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(homes.isValid());
        write("fw.hex", intelHex(0x08000000, bytePattern(0x400, 4)));
        write("old.key", bytePattern(16, 1));
        write("new.key", bytePattern(16, 2));
        write("nonce.bin", kNonce);
        ASSERT_FALSE(makePrivateKey(folder.path(), "key.pem", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"})
                         .isEmpty());
        write("image.bin", QByteArray(4096, '\x5a'));
        write("t.xml", mcubootTemplate());
        preload = SignalAtCallRun::copyLibrary(QStringLiteral(QUILLON_SIGNAL_AT_CALL), preloadDir);
        ASSERT_FALSE(preload.isEmpty());
    }
    void TearDown() override { QDir(preloadDir).removeRecursively(); }

    void write(const QString& name, const QByteArray& bytes) { ASSERT_TRUE(writeWhole(path(name), bytes)); }
    QString path(const QString& name) const { return folder.filePath(name); }
    QString home(const QString& name) const { return homes.filePath(name); }

    // The inputs given to the user nobody, who runs the program, and the
    // folder of the homes opened to it.
    void openToNobody()
    {
        ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0777), 0);
        for (const QString& name : QDir(folder.path()).entryList(QDir::Files))
            ASSERT_TRUE(OtherUser::give(path(name)));
        ASSERT_EQ(::chmod(QFile::encodeName(homes.path()).constData(), 0755), 0);
    }

    // A run with HOME=`homeFolder` and no XDG_STATE_HOME, so that the
    // records go below the home folder.
    CliRun run(const QStringList& arguments, const QString& homeFolder, const QStringList& set = {})
    {
        CliOptions options;
        options.set = QStringList{QStringLiteral("HOME=") + homeFolder, QStringLiteral("USER=tester")} + set;
        options.unset = QStringList{"XDG_STATE_HOME", "IMGTOOL_STANDIN_PRINT", "IMGTOOL_STANDIN_IMAGE",
                                    "IMGTOOL_STANDIN_EXIT"};
        return runCli(arguments, folder.path(), options);
    }

    // The environment that has the preloaded library kill the run at its
    // `at`-th rename (never, for 0) and log its renames.
    QStringList killedAtRename(int at) const
    {
        return SignalAtCallRun::environment(preload, QStringLiteral("rename"), at > 0 ? at : 100000, SIGKILL, mark(),
                                            log());
    }

    // The homes' folder holding `layout` alone (see makeLayout).
    void freshHomes(const char* layout)
    {
        QDir(homes.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(homes.path()));
        ASSERT_EQ(makeLayout(homes.path(), QString::fromLatin1(layout)), QString());
    }
    QString mark() const { return preloadDir + QStringLiteral("/sent"); }
    QString log() const { return preloadDir + QStringLiteral("/calls.log"); }

    QMap<QString, QByteArray> orxSet() const
    {
        QMap<QString, QByteArray> files;
        for (const QString& name : kOrxFiles)
            files[name] = readWhole(path(name));
        return files;
    }

    QTemporaryDir folder{OtherUser::scratchTemplate()};
    QTemporaryDir homes{OtherUser::scratchTemplate()};
    QString preloadDir;
    QString preload;
};

bool saysNoRecord(const CliRun& r)
{
    for (const QString& line : r.lines)
        if (line.startsWith(QLatin1String("Warning: No intent record")))
            return true;
    return false;
}

// Killed as the second file of an ORX set takes its place, a run whose
// state folder lies through the user's own links left its record there:
// the next start puts the old set back, and the record goes.
TEST_F(HomeLinks, KilledRunIsPutBackThroughTheUsersOwnLinks)
{
    struct Case {
        const char* name;
        const char* layout;   // below the homes' folder; HOME is "home"
        const char* records;  // where the state folder's records land
    };
    const Case cases[] = {
        {"HOME a link", "disk/;home=disk", "disk/.local/state/Quillon"},
        {"~/.local a link", "home/;disk/;home/.local=../disk", "disk/state/Quillon"},
        {"~/.local/state a link", "home/.local/;disk/;home/.local/state=../../disk", "disk/Quillon"},
        {"the state folder a link", "home/.local/state/;disk/;home/.local/state/Quillon=../../../disk", "disk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshHomes(c.layout);
        if (HasFatalFailure())
            return;
        const QString homeFolder = home(QStringLiteral("home"));
        for (const QString& name : kOrxFiles)
            QFile::remove(path(name));

        CliRun r = run(kOldOrx, homeFolder);
        ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        const QMap<QString, QByteArray> old = orxSet();
        // The renames of a whole run: the last one is the last file's.
        QFile::remove(log());
        r = run(kNewOrx, homeFolder, killedAtRename(0));
        ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        EXPECT_FALSE(saysNoRecord(r)) << r.rawOutput.constData();
        const QMap<QString, QByteArray> fresh = orxSet();
        int renames = 0;
        for (const QByteArray& call : readWhole(log()).split('\n'))
            renames += call.startsWith("rename ") ? 1 : 0;
        ASSERT_GE(renames, 2) << readWhole(log()).constData();

        for (auto file = old.cbegin(); file != old.cend(); ++file)
            write(file.key(), file.value());
        QFile::remove(mark());
        r = run(kNewOrx, homeFolder, killedAtRename(renames));
        ASSERT_TRUE(QFile::exists(mark())) << "the signal was not sent";
        EXPECT_FALSE(r.finished);
        EXPECT_FALSE(saysNoRecord(r)) << r.rawOutput.constData();
        // Killed half-way: the first file new, the last one old, and the
        // record where the links lead.
        EXPECT_EQ(readWhole(path("out.orxh")), fresh["out.orxh"]);
        EXPECT_EQ(readWhole(path("out.orx")), old["out.orx"]);
        const QDir records(home(QString::fromLatin1(c.records)));
        EXPECT_EQ(records.entryList({QStringLiteral("*.journal")}, QDir::Files).size(), 1)
            << treeOf(homes.path()).join(' ').toStdString();

        // Any start of the program, whatever it is asked to do.
        r = run({"-h"}, homeFolder);
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        EXPECT_TRUE(r.rawOutput.contains("put back as they were before it")) << r.rawOutput.constData();
        EXPECT_EQ(orxSet(), old);
        EXPECT_TRUE(hiddenEntries(folder.path()).isEmpty()) << hiddenEntries(folder.path()).join(' ').toStdString();
        EXPECT_TRUE(records.entryList({QStringLiteral("*.journal")}, QDir::Files | QDir::Hidden).isEmpty());
    }
}

// The MCUboot command's imgtool command log goes where the user's own links
// on the way to ~/Norvane/Flintmark lead.
TEST_F(HomeLinks, CommandLogThroughTheUsersOwnLinks)
{
    struct Case {
        const char* name;
        const char* layout;
        const char* logFolder;  // where the log lands
    };
    const Case cases[] = {
        {"HOME a link", "disk/;home=disk", "disk/Norvane/Flintmark"},
        {"Norvane a link", "home/;disk/;home/Norvane=../disk", "disk/Flintmark"},
        {"Flintmark a link", "home/Norvane/;disk/;home/Norvane/Flintmark=../../disk", "disk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshHomes(c.layout);
        if (HasFatalFailure())
            return;
        QFile::remove(path("out.bin"));
        const CliRun r = run({"-pb", path("t.xml")}, home(QStringLiteral("home")),
                             {QStringLiteral("IMGTOOL_STANDIN_RECORD=") + path("runs.jsonl")});
        ASSERT_TRUE(r.finished) << r.errorOutput.constData();
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        EXPECT_FALSE(r.rawOutput.contains("imgtool command log")) << r.rawOutput.constData();
        const QByteArray log = readWhole(home(QString::fromLatin1(c.logFolder)) + QStringLiteral("/imgtool-command.log"));
        EXPECT_TRUE(log.contains("/Utilities/Linux/imgtool sign -k ")) << treeOf(homes.path()).join(' ').toStdString();
        EXPECT_TRUE(readWhole(path("out.bin")).startsWith(QByteArray(4096, '\x5a')));
    }
}

// The configuration a certificate run left, as a YAML reader sees its
// first line: the name the certificate's files are made from.
QString configuredName(const QString& configuration)
{
    const QByteArray text = readWhole(configuration);
    const QByteArray first = text.left(text.indexOf('\n'));
    if (!first.startsWith("name: \"") || !first.endsWith('"'))
        return QString();
    return QString::fromUtf8(first.mid(7, first.size() - 8));
}

// Run as the user nobody, whose home folder is a link of root's to
// nobody's folder elsewhere, or holds root's links as ~/.local and
// ~/Norvane (an administrator made them; only root could turn them): the
// run keeps its record where the links lead, and the next start puts a run
// killed among its renames back whole; the MCUboot command writes its
// command log there; the certificate run makes its certificate and leaves
// there a configuration that names the certificate's own files.
TEST_F(HomeLinks, RootsLinksAreFollowed)
{
    const QString why = nobodyCannotRun(folder.path());
    if (!why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    openToNobody();
    if (HasFatalFailure())
        return;
    // The preloaded library, run as nobody, notes its calls beside itself.
    ASSERT_EQ(::chmod(QFile::encodeName(preloadDir).constData(), 0777), 0);
    // The certificate run is a program of the build that nobody must reach,
    // with the PSA ADAC tool's stand-in beside it.
    QString certificateRun = nobodyCopyOf(QStringLiteral(QUILLON_CERTIFICATE_RUN));
    if (certificateRun.isEmpty())
        certificateRun = QStringLiteral(QUILLON_CERTIFICATE_RUN);
    const QString psaTool = QFileInfo(certificateRun).absolutePath() + QStringLiteral("/Utilities/Windows/PSA_ADAC.exe");
    const bool certificates = OtherUser::reaches(certificateRun, R_OK | X_OK) && OtherUser::reaches(psaTool, R_OK | X_OK);
    if (!certificates)
        std::cout << "[  SKIPPED ] the certificate runs: the user nobody cannot reach " << certificateRun.toStdString()
                  << " or " << psaTool.toStdString() << std::endl;
    write("issuer.pem", "issuer key");
    write("subject.pem", "subject key");
    for (const char* name : {"issuer.pem", "subject.pem"})
        ASSERT_TRUE(OtherUser::give(path(QString::fromLatin1(name))));

    const QString homeFolder = home(QStringLiteral("home"));
    struct Case {
        const char* name;
        const char* layout;     // the folders are given to nobody, the links stay root's
        const char* records;    // where the state folder's records land
        const char* toolFolder; // where ~/Norvane/Flintmark lands
    };
    const Case cases[] = {
        {"HOME root's link", "disk/;home=disk", "disk/.local/state/Quillon", "disk/Norvane/Flintmark"},
        {"~/.local and ~/Norvane root's links", "home/;disk/;home/.local=../disk;home/Norvane=../disk",
         "disk/state/Quillon", "disk/Flintmark"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshHomes(c.layout);
        if (HasFatalFailure())
            return;
        for (const QString& entry : treeOf(homes.path()))
            if (!QFileInfo(entry).isSymLink()) {
                ASSERT_TRUE(OtherUser::give(entry));
            }
        const QStringList set{QStringLiteral("HOME=") + homeFolder, QStringLiteral("USER=nobody"),
                              QStringLiteral("XDG_STATE_HOME=")};
        const auto asNobody = [&](const QStringList& arguments, const QStringList& more = {}) {
            return runCliAsNobody(arguments, folder.path(), set + more);
        };

        // The renames of a whole run, the last one the last file's.
        for (const QString& name : kOrxFiles)
            QFile::remove(path(name));
        CliRun r = asNobody(kOldOrx);
        ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData() << r.errorOutput.constData();
        EXPECT_FALSE(saysNoRecord(r)) << r.rawOutput.constData();
        const QMap<QString, QByteArray> old = orxSet();
        // The log is opened first by setpriv, still root: it is made open
        // to nobody beforehand.
        QFile::remove(log());
        ASSERT_TRUE(writeWhole(log(), QByteArray()));
        ASSERT_EQ(::chmod(QFile::encodeName(log()).constData(), 0666), 0);
        r = asNobody(kNewOrx, killedAtRename(0));
        ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData() << r.errorOutput.constData();
        EXPECT_FALSE(saysNoRecord(r)) << r.rawOutput.constData();
        const QMap<QString, QByteArray> fresh = orxSet();
        int renames = 0;
        for (const QByteArray& call : readWhole(log()).split('\n'))
            renames += call.startsWith("rename ") ? 1 : 0;
        ASSERT_GE(renames, 2) << readWhole(log()).constData();

        // Killed as the last file takes its place: the record is where the
        // links lead, and the next start puts the old set back.
        for (auto file = old.cbegin(); file != old.cend(); ++file) {
            write(file.key(), file.value());
            ASSERT_TRUE(OtherUser::give(path(file.key())));
        }
        QFile::remove(mark());
        r = asNobody(kNewOrx, killedAtRename(renames));
        ASSERT_TRUE(QFile::exists(mark())) << "the signal was not sent";
        EXPECT_FALSE(r.finished);
        EXPECT_FALSE(saysNoRecord(r)) << r.rawOutput.constData();
        EXPECT_EQ(readWhole(path("out.orxh")), fresh["out.orxh"]);
        EXPECT_EQ(readWhole(path("out.orx")), old["out.orx"]);
        const QDir records(home(QString::fromLatin1(c.records)));
        EXPECT_EQ(records.entryList({QStringLiteral("*.journal")}, QDir::Files).size(), 1)
            << treeOf(homes.path()).join(' ').toStdString();
        r = asNobody({"-h"});
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        EXPECT_TRUE(r.rawOutput.contains("put back as they were before it")) << r.rawOutput.constData();
        EXPECT_EQ(orxSet(), old);
        EXPECT_TRUE(hiddenEntries(folder.path()).isEmpty()) << hiddenEntries(folder.path()).join(' ').toStdString();
        EXPECT_TRUE(records.entryList({QStringLiteral("*.journal")}, QDir::Files | QDir::Hidden).isEmpty());

        // The MCUboot command's command log.
        QFile::remove(path("out.bin"));
        r = asNobody({"-pb", path("t.xml")});
        ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData() << r.errorOutput.constData();
        EXPECT_FALSE(r.rawOutput.contains("imgtool command log")) << r.rawOutput.constData();
        const QString toolFolder = home(QString::fromLatin1(c.toolFolder));
        EXPECT_TRUE(readWhole(toolFolder + QStringLiteral("/imgtool-command.log")).contains("/Utilities/Linux/imgtool sign -k "))
            << treeOf(homes.path()).join(' ').toStdString();
        EXPECT_TRUE(r.hasLine(QStringLiteral("Image generated successfully "))) << r.rawOutput.constData();

        // A root certificate, and the configuration left beside the log.
        if (!certificates)
            continue;
        const QString certificate = path("root.b64");
        for (const char* made : {"root.cert", "root.b64"})
            QFile::remove(path(QString::fromLatin1(made)));
        CliOptions certificateOptions;
        certificateOptions.program = certificateRun;
        certificateOptions.set = set;
        r = runCliAsNobody({certificate, path("issuer.pem"), path("subject.pem")}, folder.path(), certificateOptions);
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData() << r.errorOutput.constData();
        EXPECT_TRUE(r.rawOutput.contains("Root certificate is successfully generated")) << r.rawOutput.constData();
        EXPECT_EQ(readWhole(path("root.cert")).size(), 220);
        EXPECT_EQ(readWhole(path("root.b64")), readWhole(path("root.cert")).toBase64());
        EXPECT_EQ(configuredName(toolFolder + QStringLiteral("/ConfigGenCertifDA.yml")), path("root"));
        EXPECT_TRUE(hiddenEntries(folder.path()).isEmpty()) << hiddenEntries(folder.path()).join(' ').toStdString();
        EXPECT_TRUE(hiddenEntries(toolFolder).isEmpty()) << hiddenEntries(toolFolder).join(' ').toStdString();
    }
}

// Run as the user nobody, whose home folder holds a link of a third user's
// on the way (neither nobody's nor root's: that user may turn it to any
// folder of nobody's): the run says once why it keeps no record or writes
// no command log, makes nothing where the link leads, and does its job all
// the same.
TEST_F(HomeLinks, AnotherUsersLinkIsRefused)
{
    const QString why = nobodyCannotRun(folder.path());
    if (!why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    openToNobody();
    if (HasFatalFailure())
        return;
    const QString homeFolder = home(QStringLiteral("home"));
    struct Case {
        const char* name;
        const char* layout;  // the folders are given to nobody, the links to the third user
        QString records;     // the refusal of a record, after "No intent record can be kept in "
        QString log;         // the refusal of the command log
    };
    const QString state = homeFolder + QStringLiteral("/.local/state/Quillon");
    const Case cases[] = {
        {"HOME a third user's link", "disk/;home=disk",
         state + QStringLiteral(": the home folder %1: it is another user's symbolic link").arg(homeFolder),
         QStringLiteral("Warning: The imgtool command log is not written: the home folder %1: it is another user's "
                        "symbolic link ")
             .arg(homeFolder)},
        {"~/.local and Norvane a third user's links", "home/;disk/;home/.local=../disk;home/Norvane=../disk",
         state + QStringLiteral(": %1/.local: it is another user's symbolic link").arg(homeFolder),
         QStringLiteral("Warning: The imgtool command log cannot be written to %1/Norvane: it is another user's "
                        "symbolic link ")
             .arg(homeFolder)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshHomes(c.layout);
        if (HasFatalFailure())
            return;
        for (const QString& entry : treeOf(homes.path()))
            ASSERT_TRUE(QFileInfo(entry).isSymLink() ? OtherUser::giveLinkToThird(entry) : OtherUser::give(entry));
        const QStringList before = treeOf(homes.path());
        const QStringList set{QStringLiteral("HOME=") + homeFolder, QStringLiteral("USER=nobody"),
                              QStringLiteral("XDG_STATE_HOME=")};
        for (const QString& name : kOrxFiles)
            QFile::remove(path(name));
        CliRun r = runCliAsNobody(kOldOrx, folder.path(), set);
        ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData() << r.errorOutput.constData();
        EXPECT_EQ(r.lines.count(QStringLiteral("Warning: No intent record can be kept in %1: a run killed while its "
                                               "files take their places is not put back whole by the next start")
                                    .arg(c.records)),
                  1)
            << r.rawOutput.constData();
        EXPECT_TRUE(QFileInfo(path("out.orx")).isFile());

        r = runCliAsNobody({"-pb", path("t.xml")}, folder.path(), set);
        ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData() << r.errorOutput.constData();
        EXPECT_EQ(r.lines.count(c.log), 1) << r.rawOutput.constData();
        EXPECT_TRUE(r.hasLine(QStringLiteral("Image generated successfully "))) << r.rawOutput.constData();
        EXPECT_EQ(treeOf(homes.path()), before);
    }
}

} // namespace
