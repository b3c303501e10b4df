// Runs that run out of room: a full file system (a small tmpfs mounted
// for the test) under the command line's packages, sets and signed images,
// and a file-size limit (ulimit -f, SIGXFSZ at its default in the shell)
// under the key regeneration of the ULK page and the tool it starts. Each
// ends with its failure named with the file, never killed by a signal; its
// last word on the earlier files is that they are kept, and they are byte
// for byte as before, with no temporary file left.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "CliHarness.h"
#include "CommandTestSupport.h"
#include "IntelHexRecord.h"
#include "OpensslTool.h"
#include "OtherUser.h"
#include "UserLocale.h"

namespace {

const QByteArray kNonce = QByteArray::fromHex("a1a2a3a4a5a6a7a8a9aaabac");
const QStringList kP256{"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"};

unsigned long long freeBytes(const QString& folder)
{
    struct statvfs info {};
    return ::statvfs(QFile::encodeName(folder).constData(), &info) == 0
        ? static_cast<unsigned long long>(info.f_bavail) * info.f_frsize
        : 0;
}

// A file system of 64 KiB, mounted for the test and gone after it.
class FullFileSystem : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(path("home")));
        if (::geteuid() != 0)
            GTEST_SKIP() << "the test does not run as root, so it cannot mount a small file system to fill";
        full = path("full");
        ASSERT_TRUE(QDir().mkpath(full));
        if (::mount("quillon-full", QFile::encodeName(full).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "size=64k,mode=0755")
            != 0)
            GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
        mounted = true;
    }
    void TearDown() override
    {
        if (mounted)
            ::umount2(QFile::encodeName(full).constData(), MNT_DETACH);
    }

    QString full;
    bool mounted = false;
};

TEST_F(FullFileSystem, FailedWritesSayTheEarlierFilesAreKept)
{
    // 96 KiB of firmware: no output made of it fits in 64 KiB.
    const QByteArray firmware = bytePattern(96 * 1024, 4);
    write("fw.hex", intelHex(0x08000000, firmware));
    write("key.bin", bytePattern(16, 1));
    write("nonce.bin", kNonce);
    write("ob.csv", "OPT_USER,0x1FEFF8AA\nOPT_BOOT0,0x08000080\nOPT_BOOT1,0x0BF90000\nOPT_SEC,0\nOPT_WM1,0x7F00\n"
                    "OPT_WM2,0x0\nOPT_WRPA,0x7F\nOPT_WRPB,0x7F\nOPT_WM3,0x7F00\n");
    ASSERT_FALSE(makePrivateKey(folder.path(), "key.pem", kP256).isEmpty());
    QByteArray image = firmware;
    image.replace(100, 4, QByteArray::fromHex("91293723"));
    write("image.bin", image);
    write("PublicKey.bin", "earlier public key");
    const QString templatePath = path("t.xml");
    write("t.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root>\n\t<McubootFormat>\n\t\t<GlobalParam>"
                   "<Command>sign</Command></GlobalParam>\n\t\t<Param>\n\t\t\t<Name>Key</Name>\n\t\t\t<Type>File</Type>\n"
                   "\t\t\t<Command>-k</Command>\n\t\t\t<Default>key.pem</Default>\n\t\t</Param>\n\t\t<Param>\n"
                   "\t\t\t<Name>Image</Name>\n\t\t\t<Type>File</Type>\n\t\t\t<Default>image.bin</Default>\n\t\t</Param>\n"
                   "\t\t<Output>\n\t\t\t<Name>Out</Name>\n\t\t\t<Default>"
                       + QFile::encodeName(full) + "/image.out</Default>\n\t\t</Output>\n\t</McubootFormat>\n</Root>\n");

    const QString noSpace = UserLocale::reason(ENOSPC);
    struct Case {
        const char* name;
        QStringList line;
        QStringList earlier;  // outputs there before the run, in the full file system unless named with a path
        QString error;
        QString success;
    };
    const auto in = [this](const char* name) { return full + QLatin1Char('/') + QLatin1String(name); };
    const Case cases[] = {
        {"package over an earlier one",
         {"-kpv", "-fir", "fw.hex", "-k", "key.bin", "-n", "nonce.bin", "-v", "3", "-ob", "ob.csv", "-o", in("out.kpv")},
         {in("out.kpv")},
         "Error: Error while writing in the output file " + in("out.kpv") + ": " + noSpace + "; the earlier file is kept",
         "KPV generation SUCCESS"},
        {"package where there was none",
         {"-kpv", "-fir", "fw.hex", "-k", "key.bin", "-n", "nonce.bin", "-v", "3", "-ob", "ob.csv", "-o", in("new.kpv")},
         {},
         "Error: Error while writing in the output file " + in("new.kpv") + ": " + noSpace + "; nothing was written",
         "KPV generation SUCCESS"},
        {"ORX header and image over earlier ones",
         {"-orx", "-fir", "fw.hex", "-k", "key.bin", "-n", "nonce.bin", "-v", "7", "-oh", in("out.orxh"), "-os",
          in("out.orx")},
         {in("out.orxh"), in("out.orx")},
         "Error: Error while writing in the orx file " + in("out.orx") + ": " + noSpace + "; the earlier files are kept",
         "ORX generation SUCCES"},
        {"signed image and PublicKey.bin over earlier ones",
         {"-sign", "-bin", "image.bin", "-prvk", "key.pem", "-v", "1", "-o", in("out.bin")},
         {in("out.bin"), path("PublicKey.bin")},
         "Error: Error while writing in the signed image file " + in("out.bin") + ": " + noSpace
             + "; the earlier files are kept",
         "finished successfully"},
        // imgtool's own words, then the program's. imgtool is a Python
        // program, and Python takes only the character type from the
        // locale: its reasons are the C library's English ones in any
        // language.
        {"MCUboot image over an earlier one",
         {"-pb", templatePath},
         {in("image.out")},
         "Error: Fail to Generate Image : Unable to write " + in("image.out")
             + ": No space left on device; the earlier image is kept ",
         "Image generated successfully"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& entry : QDir(full).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(full + QLatin1Char('/') + entry);
        QMap<QString, QByteArray> earlier;
        for (const QString& file : c.earlier) {
            earlier[file] = "earlier " + QFileInfo(file).fileName().toUtf8();
            ASSERT_TRUE(writeWhole(file, earlier[file]));
        }
        const unsigned long long room = freeBytes(full);
        CliOptions options;
        options.set = QStringList{QStringLiteral("HOME=") + path("home"), QStringLiteral("XDG_STATE_HOME=") + path("state")};
        options.unset = QStringList{"IMGTOOL_STANDIN_PRINT", "IMGTOOL_STANDIN_IMAGE", "IMGTOOL_STANDIN_EXIT"};
        const CliRun r = run(c.line, options);
        ASSERT_TRUE(r.finished) << r.errorOutput.constData();
        EXPECT_NE(r.exitCode, 0) << r.rawOutput.constData();
        EXPECT_EQ(r.lines.count(c.error), 1) << r.rawOutput.constData();
        EXPECT_FALSE(r.rawOutput.contains(c.success.toUtf8())) << r.rawOutput.constData();
        for (auto file = earlier.cbegin(); file != earlier.cend(); ++file)
            EXPECT_EQ(readWhole(file.key()), file.value()) << file.key().toStdString();
        QStringList names;
        for (const QString& file : c.earlier)
            if (file.startsWith(full))
                names << QFileInfo(file).fileName();
        names.sort();
        EXPECT_EQ(QDir(full).entryList(QDir::Files | QDir::Hidden | QDir::System), names);
        // Nothing of the run takes room there, not even a file removed
        // while still open.
        EXPECT_EQ(freeBytes(full), room);
    }
}

// Regenerates the key pair `key` as the ULK page does, with files limited
// to `kib` KiB by the shell, which leaves SIGXFSZ at its default.
CliRun regenerateUnderLimit(const QString& folder, int kib, const QString& key, const QString& type,
                            const QString& state)
{
    CliOptions limited;
    limited.program = QStringLiteral("/bin/bash");
    limited.set = QStringList{QStringLiteral("XDG_STATE_HOME=") + state};
    const QStringList line{QStringLiteral("-c"), QStringLiteral("trap - XFSZ; ulimit -f %1; exec \"$0\" \"$@\"").arg(kib),
                           QStringLiteral(QUILLON_KEY_REGENERATION_RUN), QStringLiteral(QUILLON_IMGTOOL_STANDIN), key,
                           type};
    return runCli(line, folder, limited);
}

// The key regeneration under a file-size limit: the backup of an old key
// larger than the limit, or a new key that imgtool cannot write whole. The
// run ends with its status and a line naming the file, not killed by
// SIGXFSZ (status 153); the old pair stays, and no backup or hidden file.
TEST(FileSizeLimit, KeyRegenerationSaysWhichFileAndKeepsTheOldPair)
{
    QTemporaryDir folder(OtherUser::scratchTemplate());
    QTemporaryDir state;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(state.isValid());
    const QString key = folder.filePath(QStringLiteral("key.pem"));
    const QString publicKey = folder.filePath(QStringLiteral("key_pub.pem"));
    const QString tooLarge = UserLocale::reason(EFBIG);
    struct Case {
        const char* name;
        QStringList oldKey;  // openssl's algorithm options of the old key
        const char* type;    // of the new key
        QString said;        // a line of the output
    };
    const Case cases[] = {
        {"the old key's backup past the limit",
         {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:3072"},
         "ecdsa-p256",
         ".bak: " + tooLarge + "; the earlier files are kept"},
        // imgtool's words: a Python program's reasons are English in any locale.
        {"the new key past the limit, in imgtool", kP256, "rsa-2048", "Error: Unable to write " + key + ": File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& entry : QDir(folder.path()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(folder.filePath(entry));
        ASSERT_FALSE(makePrivateKey(folder.path(), "key.pem", c.oldKey).isEmpty());
        ASSERT_TRUE(writeWhole(publicKey, "earlier public key"));
        const QByteArray oldKey = readWhole(key);
        ASSERT_GT(oldKey.size(), 0);

        const CliRun r = regenerateUnderLimit(folder.path(), 1, key, QString::fromLatin1(c.type), state.path());
        ASSERT_TRUE(r.finished) << "ended by a signal: " << r.rawOutput.constData();
        EXPECT_EQ(r.exitCode, 1) << r.rawOutput.constData();
        bool said = false;
        for (const QString& line : r.lines)
            said = said || line.endsWith(c.said);
        EXPECT_TRUE(said) << r.rawOutput.constData();
        EXPECT_FALSE(r.rawOutput.contains("SUCCESS")) << r.rawOutput.constData();
        EXPECT_EQ(readWhole(key), oldKey);
        EXPECT_EQ(readWhole(publicKey), QByteArray("earlier public key"));
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  (QStringList{"key.pem", "key_pub.pem"}));
    }
}

} // namespace
