// The signing command run as a black box: the signed image it writes is
// checked byte by byte and its signature verified by the openssl tool with
// the public key of "PublicKey.bin"; refusals end with their message, exit
// code 1 and no output file.
#include <gtest/gtest.h>

#include <iostream>

#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <QProcess>

#include <sys/stat.h>

#include "CliHarness.h"
#include "CommandTestSupport.h"
#include "OtherUser.h"
#include "ProgramRun.h"
#include "IntelHexRecord.h"
#include "OpensslTool.h"
#include "UserLocale.h"

namespace {

const QStringList kP256{"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"};
const QString kMissing = QStringLiteral("Error: One or more mandatory options are missing, please refer to help menu");
const QString kSigned = QStringLiteral("Writing signed image to file out.bin finished successfully");

// 1000 bytes with the wireless-stack marker at 100: 104 bytes are signed.
QByteArray stackImage()
{
    QByteArray image;
    for (int i = 0; i < 1000; ++i)
        image.append(static_cast<char>((i * 5 + 1) % 7));
    image.replace(100, 4, QByteArray::fromHex("91293723"));
    return image;
}

class SignCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        keyPath = makePrivateKey(folder.path(), "key.pem", kP256);
        ASSERT_FALSE(keyPath.isEmpty());
        ASSERT_TRUE(writeWhole(path("image.bin"), stackImage()));
    }
    CliRun run(const QStringList& arguments) { return runCli(arguments, folder.path()); }
    QString path(const QString& name) const { return folder.filePath(name); }
    QStringList signLine(const QString& key = "key.pem", const QString& version = "3") const
    {
        return {"-sign", "-bin", "image.bin", "-prvk", key, "-v", version, "-o", "out.bin"};
    }

    // The DER public key of the private key file, by the openssl tool.
    QByteArray publicDer(const QString& key)
    {
        QByteArray der;
        EXPECT_TRUE(runOpenssl({"pkey", "-in", key, "-pubout", "-outform", "DER"}, folder.path(), &der));
        return der;
    }

    // True when the signature that `signedFile` carries after the first
    // `imageSize` bytes verifies over the first `signedSize` bytes with the
    // key of `publicKeyBin`.
    bool signatureVerifies(const QString& signedFile, int imageSize, int signedSize, const QString& publicKeyBin)
    {
        const QByteArray bytes = readWhole(signedFile);
        const QString part = path("signed-part.bin");
        const QString key = path("from-bin.der");
        return writeWhole(part, bytes.left(signedSize))
               && writeWhole(key, p256PublicKeyDerOfRaw(readWhole(publicKeyBin)))
               && opensslVerifies(key, part, derSignatureOfRaw(bytes.mid(imageSize, 64)), true);
    }

    QTemporaryDir folder{OtherUser::scratchTemplate()};
    QString keyPath;
};

TEST_F(SignCommand, SignedImageVerifiesAgainstPublicKeyBin)
{
    const CliRun r = run(signLine());
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData() << r.errorOutput.constData();
    EXPECT_TRUE(r.hasLine(kSigned));
    EXPECT_TRUE(r.hasLine("Input image is of type : Nrv wireless stack image"));

    const QByteArray image = stackImage();
    const QByteArray out = readWhole(path("out.bin"));
    ASSERT_EQ(out.size(), 1084);
    EXPECT_EQ(out.left(1000), image);
    EXPECT_EQ(out.mid(1064, 10), QByteArray(10, '\0'));
    EXPECT_EQ(out.mid(1074).toHex(), QByteArray("ff40030000004a1db5e2"));

    const QByteArray publicKeyBin = readWhole(path("PublicKey.bin"));
    ASSERT_EQ(publicKeyBin.size(), 64);
    EXPECT_EQ(publicKeyBin, publicDer(keyPath).right(64));
    EXPECT_EQ(QFile::permissions(path("PublicKey.bin")) & (QFileDevice::WriteOwner | QFileDevice::WriteOther),
              QFileDevice::Permissions());
    EXPECT_TRUE(signatureVerifies(path("out.bin"), 1000, 104, path("PublicKey.bin")));
    // The signature covers the cut part only.
    EXPECT_FALSE(signatureVerifies(path("out.bin"), 1000, 1000, path("PublicKey.bin")));
}

// An image of whole memory pages whose marker ends it: every byte up to
// the file's last is signed and written, none after it.
TEST_F(SignCommand, ImageOfWholePagesIsSignedToItsLastByte)
{
    QByteArray image(2 * 4096, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>((i * 5 + 1) % 7);
    image.replace(image.size() - 4, 4, QByteArray::fromHex("91293723"));
    ASSERT_TRUE(writeWhole(path("image.bin"), image));
    const CliRun r = run(signLine());
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData() << r.errorOutput.constData();
    const QByteArray out = readWhole(path("out.bin"));
    ASSERT_EQ(out.size(), image.size() + 84);
    EXPECT_EQ(out.left(image.size()), image);
    EXPECT_EQ(out.right(10).toHex(), QByteArray("ff40030000004a1db5e2"));
    EXPECT_TRUE(signatureVerifies(path("out.bin"), image.size(), image.size(), path("PublicKey.bin")));
    EXPECT_EQ(readWhole(path("image.bin")), image);
}

TEST_F(SignCommand, PublicKeyBinGoesBesideTheKeyAndReplacesAReadOnlyOne)
{
    // The key lies in a folder named like the key file.
    ASSERT_TRUE(QDir(folder.path()).mkpath("keys/k.pem"));
    ASSERT_TRUE(QFile::copy(keyPath, path("keys/k.pem/k.pem")));
    const QString earlier = path("keys/k.pem/PublicKey.bin");
    ASSERT_TRUE(writeWhole(earlier, QByteArray(64, 'x')));
    QFile::setPermissions(earlier, QFileDevice::ReadOwner | QFileDevice::ReadOther);

    const CliRun r = run(signLine("keys/k.pem/k.pem"));
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    EXPECT_EQ(readWhole(earlier), publicDer(keyPath).right(64));
    EXPECT_FALSE(QFile::exists(path("PublicKey.bin")));
    EXPECT_FALSE(QFile::exists(path("keys/PublicKey.bin")));
    EXPECT_TRUE(signatureVerifies(path("out.bin"), 1000, 104, earlier));
}

TEST_F(SignCommand, OtherAlgorithmIsForcedToPrime256v1)
{
    QStringList line = signLine();
    line << "-a" << "1" << "-unknown" << "value" << "-l";
    const CliRun r = run(line);
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    EXPECT_TRUE(r.hasLine("Warning: Only ECC_NIST_prime256v1 algo is supported so far"));
    EXPECT_TRUE(r.hasLine("Warning: Algo forced to ECC_NIST_prime256v1 "));
    // Options the command does not know are skipped silently.
    EXPECT_FALSE(r.rawOutput.contains("unknown"));
    EXPECT_TRUE(signatureVerifies(path("out.bin"), 1000, 104, path("PublicKey.bin")));
}

TEST_F(SignCommand, NotesAndTheLastOfRepeatedOptions)
{
    QStringList line{"-sign", "x", "-v", "7", "-bin", "image.bin", "-prvk", "key.pem", "-v", "0x05", "-o", "out.bin",
                     "-a", "0", "-a", "0"};
    ASSERT_TRUE(writeWhole(path("out.bin"), "old"));
    const CliRun r = run(line);
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    EXPECT_TRUE(r.hasLine("Warning: Parameters of the sign option are ignored"));
    EXPECT_TRUE(r.hasLine("Warning: The image version option is only needed once, the first one is ignored"));
    EXPECT_TRUE(r.hasLine("Warning: The algo name option is only needed once, the first one is ignored"));
    EXPECT_FALSE(r.hasLine("Warning: Only ECC_NIST_prime256v1 algo is supported so far"));
    EXPECT_TRUE(r.hasLine("Warning: The file out.bin already exists, it will be overwritten"));
    EXPECT_EQ(readWhole(path("out.bin")).mid(1076, 4).toHex(), QByteArray("05000000"));
}

struct SignRefusal {
    const char* name;
    QStringList arguments;
    QStringList lines;
    bool publicKeyBinWritten;
};

class SignRefusals : public SignCommand, public ::testing::WithParamInterface<SignRefusal> {
protected:
    void SetUp() override
    {
        SignCommand::SetUp();
        ASSERT_TRUE(writeWhole(path("image.hex"), hexRecord(0, 0, stackImage().left(16)) + hexRecord(1, 0, {})));
        QByteArray unknown = stackImage();
        unknown.replace(100, 4, "abcd");
        ASSERT_TRUE(writeWhole(path("unknown.bin"), unknown + QByteArray::fromHex("912937")));
        ASSERT_FALSE(makeEncryptedKey(folder.path(), keyPath, "enc.pem", "-aes-128-cbc", "pw").isEmpty());
    }
};

TEST_P(SignRefusals, ExitCodeOneAndNoOutput)
{
    const SignRefusal& c = GetParam();
    const CliRun r = run(c.arguments);
    EXPECT_EQ(r.exitCode, 1) << r.rawOutput.constData() << r.errorOutput.constData();
    for (const QString& line : c.lines)
        EXPECT_TRUE(r.hasLine(line)) << "missing line: " << line.toStdString() << "\n" << r.rawOutput.constData();
    EXPECT_FALSE(r.hasLine(kSigned));
    EXPECT_EQ(QDir(folder.path()).entryList({"out*"}, QDir::Files), QStringList());
    EXPECT_EQ(QFile::exists(path("PublicKey.bin")), c.publicKeyBinWritten);
}

const QString kSigningFailed = QStringLiteral("Error: Error occured when signing the binary image");

INSTANTIATE_TEST_SUITE_P(
    Refusals, SignRefusals,
    ::testing::Values(
        SignRefusal{"NoOptions", {"-sign"}, {kMissing}, false},
        SignRefusal{"NoImage", {"-sign", "-prvk", "key.pem", "-v", "1", "-o", "out.bin"}, {kMissing}, false},
        SignRefusal{"NoKey", {"-sign", "-bin", "image.bin", "-v", "1", "-o", "out.bin"}, {kMissing}, false},
        SignRefusal{"NoVersion", {"-sign", "-bin", "image.bin", "-prvk", "key.pem", "-o", "out.bin"}, {kMissing}, false},
        SignRefusal{"NoOutput", {"-sign", "-bin", "image.bin", "-prvk", "key.pem", "-v", "1"}, {kMissing}, false},
        SignRefusal{"OptionsBeforeCommand", {"-bin", "image.bin", "-prvk", "key.pem", "-v", "1", "-o", "out.bin", "-sign"},
                    {kMissing}, false},
        SignRefusal{"ImageWithoutValue", {"-sign", "-bin"},
                    {"Error: You need to specify a file path for the binary input file option"}, false},
        SignRefusal{"KeyWithoutValue", {"-sign", "-prvk"}, {"Error: You need to specify a file with the private key option"},
                    false},
        SignRefusal{"OutputWithoutValue", {"-sign", "-o"},
                    {"Error: You need to specify a file with the output file option"}, false},
        SignRefusal{"OutputNotBin", {"-sign", "-o", "out.BIN"}, {"Error: output file must have the .bin extension"}, false},
        SignRefusal{"VersionWithoutValue", {"-sign", "-v"}, {"Error: Invalid Image version"}, false},
        SignRefusal{"VersionNotANumber", {"-sign", "-v", "abc"}, {"Error: Invalid Image version"}, false},
        SignRefusal{"VersionTooLarge", {"-sign", "-v", "256"}, {"Error: Image version must be between 0 and 255"}, false},
        SignRefusal{"IntelHexInput", {"-sign", "-bin", "image.hex"},
                    {"Error: Bad file format, ECDSA signature is performed from binary format"}, false},
        SignRefusal{"MissingInput", {"-sign", "-bin", "none.bin", "-prvk", "key.pem", "-v", "1", "-o", "out.bin"}, {}, false},
        SignRefusal{"UnknownImage", {"-sign", "-bin", "unknown.bin", "-prvk", "key.pem", "-v", "1", "-o", "out.bin"},
                    {"Input image is of type : Unknown Nrv image",
                     "Error: The image is not signed: an image to sign carries one of the footer markers 91 29 37 23 "
                     "(wireless stack image), 21 92 27 32 (YGM image) or 11 98 76 42 (other Nrv image), bytes in "
                     "this order, and this image carries none"},
                    false},
        SignRefusal{"MissingKey", {"-sign", "-bin", "image.bin", "-prvk", "none.pem", "-v", "1", "-o", "out.bin"},
                    {"Error: reading device key file fails", kSigningFailed}, false},
        // No pass phrase is given and none is asked for.
        SignRefusal{"EncryptedKey", {"-sign", "-bin", "image.bin", "-prvk", "enc.pem", "-v", "1", "-o", "out.bin"},
                    {"Error: reading Private key fails", "Error: reading private key file fails",
                     kSigningFailed},
                    false},
        SignRefusal{"OutputFolderMissing",
                    {"-sign", "-bin", "image.bin", "-prvk", "key.pem", "-v", "1", "-o", "missing/out.bin"},
                    {"Error: Failed to create output file missing/out.bin: " + UserLocale::reason(ENOENT)
                     + "; nothing was written"},
                    false}),
    [](const ::testing::TestParamInfo<SignRefusal>& info) { return std::string(info.param.name); });

// ---- keys that must not be used, public-key files that cannot be written ----

const QFileDevice::Permissions kReadOnly = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;

// The file's mode bits (owner, group, others); Qt's "user" flags tell what
// the running user may do, not the mode.
QFileDevice::Permissions mode(const QString& path)
{
    return QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
}

// A refused signing leaves no image and no success line behind.
void expectRefusedSigning(const CliRun& r, const QString& folder, const QStringList& lines)
{
    EXPECT_EQ(r.exitCode, 1) << r.rawOutput.constData() << r.errorOutput.constData();
    for (const QString& line : lines)
        EXPECT_TRUE(r.hasLine(line)) << "missing line: " << line.toStdString() << "\n" << r.rawOutput.constData();
    EXPECT_FALSE(r.hasLine(kSigned));
    EXPECT_EQ(QDir(folder).entryList({"out*"}, QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// A key that is no prime256v1 key makes a signature the device cannot
// verify: it is refused before signing, and "PublicKey.bin" of an earlier
// signature keeps its bytes and its read-only mode.
struct ForeignKey {
    const char* name;
    QStringList algorithm;
    QString message;
};

void PrintTo(const ForeignKey& c, std::ostream* os) { *os << c.name; }

class SignForeignKeys : public SignCommand, public ::testing::WithParamInterface<ForeignKey> {};

TEST_P(SignForeignKeys, RefusedBeforeSigning)
{
    const ForeignKey& c = GetParam();
    ASSERT_FALSE(makePrivateKey(folder.path(), "foreign.pem", c.algorithm).isEmpty());
    const QByteArray earlier(64, 'e');
    ASSERT_TRUE(writeWhole(path("PublicKey.bin"), earlier));
    ASSERT_TRUE(QFile::setPermissions(path("PublicKey.bin"), kReadOnly));

    const CliRun r = run(signLine("foreign.pem"));
    expectRefusedSigning(r, folder.path(), {"Error: " + c.message, kSigningFailed});
    EXPECT_FALSE(r.rawOutput.contains("signing fails"));
    EXPECT_EQ(readWhole(path("PublicKey.bin")), earlier);
    EXPECT_EQ(mode(path("PublicKey.bin")), kReadOnly);
}

QString otherCurve(const QString& curve)
{
    return "The private key is on the " + curve
           + " curve, not on prime256v1: signed images are signed with prime256v1 keys only";
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SignForeignKeys,
    ::testing::Values(
        ForeignKey{"BrainpoolP256r1", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:brainpoolP256r1"},
                   otherCurve("brainpoolP256r1")},
        ForeignKey{"Secp256k1", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:secp256k1"},
                   otherCurve("secp256k1")},
        ForeignKey{"P384", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384"}, otherCurve("secp384r1")},
        ForeignKey{"Ed25519", {"-algorithm", "ED25519"},
                   "The private key is of type ED25519, not an EC key on the prime256v1 curve: signed images are "
                   "signed with prime256v1 keys only"}),
    [](const ::testing::TestParamInfo<ForeignKey>& info) { return std::string(info.param.name); });

const QString kOverKey = QStringLiteral("Error: The public key file %1 names the same file as the private key file");

// The key file is named "PublicKey.bin": the public key would go over it.
TEST_F(SignCommand, KeyFileNamedPublicKeyBinIsNotWrittenOver)
{
    ASSERT_TRUE(QDir(folder.path()).mkdir("keys"));
    const QString key = path("keys/PublicKey.bin");
    ASSERT_TRUE(QFile::copy(keyPath, key));
    ASSERT_TRUE(QFile::setPermissions(key, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QByteArray keyBytes = readWhole(key);

    const CliRun r = run(signLine("keys/PublicKey.bin"));
    expectRefusedSigning(r, folder.path(), {kOverKey.arg("keys/PublicKey.bin")});
    EXPECT_EQ(readWhole(key), keyBytes);
    EXPECT_EQ(mode(key), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(QDir(path("keys")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"PublicKey.bin"});
}

// "PublicKey.bin" is a link to the key file: writing through it would
// replace the key.
TEST_F(SignCommand, PublicKeyBinLinkedToTheKeyIsNotWrittenThrough)
{
    ASSERT_TRUE(QFile::link("key.pem", path("PublicKey.bin")));
    const QByteArray keyBytes = readWhole(keyPath);
    const QFileDevice::Permissions keyMode = mode(keyPath);

    const CliRun r = run(signLine());
    expectRefusedSigning(r, folder.path(), {kOverKey.arg("PublicKey.bin")});
    EXPECT_EQ(readWhole(keyPath), keyBytes);
    EXPECT_EQ(mode(keyPath), keyMode);
    EXPECT_EQ(QFileInfo(path("PublicKey.bin")).symLinkTarget(), keyPath);
}

// A public-key file that cannot be written fails the run: the image is
// not written either, since a device could not check it.
TEST_F(SignCommand, PublicKeyBinThatCannotBeWrittenFailsTheRun)
{
    ASSERT_TRUE(QDir(folder.path()).mkdir("PublicKey.bin"));
    const QFileDevice::Permissions folderMode = mode(path("PublicKey.bin"));

    const CliRun r = run(signLine());
    expectRefusedSigning(r, folder.path(), {"Error: Writing public key fails: PublicKey.bin: " + UserLocale::reason(EISDIR) + "; nothing was written"});
    EXPECT_TRUE(hiddenEntries(folder.path()).isEmpty());
    EXPECT_TRUE(QFileInfo(path("PublicKey.bin")).isDir());
    EXPECT_EQ(mode(path("PublicKey.bin")), folderMode);
    EXPECT_EQ(QDir(folder.path()).entryList({"PublicKey*"}, QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"PublicKey.bin"});
}

// The signed image and "PublicKey.bin" are one set: when either cannot be
// written, both earlier files keep their bytes (and the public key its
// read-only mode), and no temporary file stays beside them.
TEST_F(SignCommand, SignedImageAndPublicKeyBinAreWrittenAsOneSet)
{
    ASSERT_EQ(run(signLine()).exitCode, 0);
    const QByteArray earlierImage = readWhole(path("out.bin"));
    const QByteArray earlierKey = readWhole(path("PublicKey.bin"));
    const QFileDevice::Permissions keyMode = mode(path("PublicKey.bin"));
    ASSERT_FALSE(makePrivateKey(folder.path(), "other.pem", kP256).isEmpty());
    // 64 KiB: past a file-size limit that "PublicKey.bin" stays under.
    QByteArray big = stackImage();
    big.append(QByteArray(64 * 1024, '\x11'));
    ASSERT_TRUE(writeWhole(path("big.bin"), big));
    ASSERT_TRUE(QDir(folder.path()).mkdir("dir.bin"));

    struct Case {
        const char* name;
        QStringList arguments;
        int limitKib;  // 0: no file-size limit
        QString error;
    };
    const QStringList otherKey = signLine("other.pem");
    const Case cases[] = {
        {"image over the file-size limit", replaced(otherKey, "image.bin", "big.bin"), 16,
         "Error: Error while writing in the signed image file out.bin: " + UserLocale::reason(EFBIG)
             + "; the earlier files are kept"},
        {"folder in the image's place", replaced(otherKey, "out.bin", "dir.bin"), 0,
         "Error: Error while writing in the signed image file dir.bin: " + UserLocale::reason(EISDIR)
             + "; the earlier file PublicKey.bin is kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun r = c.limitKib ? runCliUnderFileSizeLimit(c.limitKib, c.arguments, folder.path()) : run(c.arguments);
        ASSERT_TRUE(r.finished) << r.errorOutput.constData();
        EXPECT_EQ(r.exitCode, 1) << r.rawOutput.constData();
        EXPECT_TRUE(r.hasLine(c.error)) << r.rawOutput.constData();
        EXPECT_FALSE(r.hasLine(kSigned));
        EXPECT_EQ(readWhole(path("out.bin")), earlierImage);
        EXPECT_EQ(readWhole(path("PublicKey.bin")), earlierKey);
        EXPECT_EQ(mode(path("PublicKey.bin")), keyMode);
        EXPECT_TRUE(hiddenEntries(folder.path()).isEmpty()) << hiddenEntries(folder.path()).join(' ').toStdString();
    }

    // The public key cannot take its place (a folder in the way): the
    // earlier image stays.
    ASSERT_TRUE(QFile::remove(path("PublicKey.bin")));
    ASSERT_TRUE(QDir(folder.path()).mkdir("PublicKey.bin"));
    const CliRun r = run(otherKey);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.hasLine("Error: Writing public key fails: PublicKey.bin: " + UserLocale::reason(EISDIR)
                          + "; the earlier file out.bin is kept")) << r.rawOutput.constData();
    EXPECT_EQ(readWhole(path("out.bin")), earlierImage);
    EXPECT_TRUE(hiddenEntries(folder.path()).isEmpty());
}

// A private key kept in a folder its user may not write: the image is
// signed and written all the same, with one warning that names
// "PublicKey.bin" and the reason, and says when a "PublicKey.bin" there
// belongs to another key; one that holds this key's public key already
// needs no warning. An earlier "PublicKey.bin" there stays as it was. Tried
// as an unprivileged user, whom the folder's mode stops.
TEST_F(SignCommand, KeyInAFolderItsUserMayNotWriteStillSigns)
{
    if (!OtherUser::missing().isEmpty())
        GTEST_SKIP() << OtherUser::missing().toStdString();
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0777), 0);
    ASSERT_TRUE(OtherUser::give(path("image.bin")));
    ASSERT_TRUE(QDir(folder.path()).mkdir("keys"));
    ASSERT_EQ(::chmod(QFile::encodeName(path("keys")).constData(), 0755), 0);
    ASSERT_TRUE(QFile::copy(keyPath, path("keys/key.pem")));
    ASSERT_TRUE(OtherUser::give(path("keys/key.pem")));
    ASSERT_TRUE(QFile::setPermissions(path("keys/key.pem"), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QByteArray key = readWhole(path("keys/key.pem"));
    const QString warning = "Warning: PublicKey.bin cannot be written beside the key: keys/PublicKey.bin: "
                            + UserLocale::reason(EACCES) + "; the signed image is written without it";

    const QByteArray ownPublicKey = publicDer(keyPath).right(64);
    const QString anotherKey = QStringLiteral("; the PublicKey.bin there belongs to another key and does not verify it");

    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "earlier PublicKey.bin" : "no PublicKey.bin");
        QFile::remove(path("out.bin"));
        if (earlier) {
            ASSERT_TRUE(writeWhole(path("keys/PublicKey.bin"), "the earlier public key"));
        }
        const QStringList keysBefore = QDir(path("keys")).entryList(QDir::AllEntries | QDir::Hidden
                                                                    | QDir::NoDotAndDotDot);
        const CliRun r = runCliAsNobody(signLine("keys/key.pem"), folder.path());
        ASSERT_TRUE(r.finished) << r.errorOutput.constData();
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData() << r.errorOutput.constData();
        EXPECT_TRUE(r.hasLine(earlier ? warning + anotherKey : warning)) << r.rawOutput.constData();
        EXPECT_EQ(r.lines.filter(QStringLiteral("PublicKey.bin cannot be written")).size(), 1);
        EXPECT_TRUE(r.lines.filter(QStringLiteral("Error: ")).isEmpty()) << r.rawOutput.constData();
        EXPECT_TRUE(r.hasLine(kSigned)) << r.rawOutput.constData();
        EXPECT_EQ(readWhole(path("out.bin")).size(), stackImage().size() + 84);
        EXPECT_TRUE(readWhole(path("out.bin")).startsWith(stackImage()));
        EXPECT_EQ(readWhole(path("keys/key.pem")), key);
        EXPECT_EQ(readWhole(path("image.bin")), stackImage());
        EXPECT_EQ(QDir(path("keys")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), keysBefore);
        if (earlier) {
            EXPECT_EQ(readWhole(path("keys/PublicKey.bin")), QByteArray("the earlier public key"));
        }
        EXPECT_TRUE(hiddenEntries(folder.path()).isEmpty());
    }

    // This key's public key there already: the pair verifies, nothing to say.
    ASSERT_TRUE(writeWhole(path("keys/PublicKey.bin"), ownPublicKey));
    QFile::remove(path("out.bin"));
    const CliRun r = runCliAsNobody(signLine("keys/key.pem"), folder.path());
    ASSERT_TRUE(r.finished) << r.errorOutput.constData();
    EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData() << r.errorOutput.constData();
    // Nobody runs with root's HOME, whose state folder it may not use:
    // those two lines are said, and nothing else.
    QStringList warnings = r.lines.filter(QStringLiteral("Warning: "));
    warnings = warnings.filter(QRegularExpression(QStringLiteral("records of stopped runs|No intent record")));
    EXPECT_EQ(r.lines.filter(QStringLiteral("Warning: ")).size(), warnings.size()) << r.rawOutput.constData();
    EXPECT_TRUE(r.hasLine(kSigned)) << r.rawOutput.constData();
    EXPECT_TRUE(signatureVerifies(path("out.bin"), 1000, 104, path("keys/PublicKey.bin")));
    EXPECT_EQ(readWhole(path("keys/PublicKey.bin")), ownPublicKey);
    EXPECT_TRUE(hiddenEntries(folder.path()).isEmpty());
}

// "PublicKey.bin" beside the key holds another key's public key and cannot
// be replaced, in a folder that takes files: an immutable file, or, as an
// unprivileged user, a read-only file of another user. The image alone
// would not verify against the file beside its key, so the set is refused
// and both earlier files stay byte for byte, with no hidden file; when the
// file holds this key's public key already, the image is written alone.
TEST_F(SignCommand, PublicKeyBinThatCannotBeReplacedKeepsThePair)
{
    ASSERT_FALSE(makePrivateKey(folder.path(), "other.pem", kP256).isEmpty());
    ASSERT_EQ(run(signLine("other.pem")).exitCode, 0);
    const QByteArray earlierImage = readWhole(path("out.bin"));
    const QByteArray otherPublicKey = readWhole(path("PublicKey.bin"));
    const QByteArray ownPublicKey = publicDer(keyPath).right(64);
    ASSERT_NE(otherPublicKey, ownPublicKey);

    struct Case {
        const char* name;
        bool asNobody;
    };
    // The flag goes whatever the case's end, or the folder stays.
    struct Mutable {
        QString file;
        ~Mutable()
        {
            if (!file.isEmpty())
                QProcess::execute("chattr", {"-i", file});
        }
    };
    for (const Case& c : {Case{"immutable", false}, Case{"another user's", true}}) {
        SCOPED_TRACE(c.name);
        const Mutable undo{c.asNobody ? QString() : path("PublicKey.bin")};
        QString skip;
        if (c.asNobody) {
            skip = nobodyCannotRun(folder.path());
        } else if (QProcess::execute("chattr", {"+i", path("PublicKey.bin")}) != 0) {
            skip = QStringLiteral("chattr +i is refused here (no root, or a file system without the flag)");
        }
        if (!skip.isEmpty()) {
            std::cout << "[  SKIPPED ] " << c.name << ": " << skip.toStdString() << std::endl;
            continue;
        }
        if (c.asNobody) {
            // A folder nobody may write, a file of root's that nobody may not.
            ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0777), 0);
            for (const char* name : {"key.pem", "image.bin", "out.bin"})
                ASSERT_TRUE(OtherUser::give(path(name)));
            ASSERT_TRUE(QFile::setPermissions(path("PublicKey.bin"), kReadOnly));
        }
        const auto signAs = [&]() {
            return c.asNobody ? runCliAsNobody(signLine(), folder.path()) : run(signLine());
        };
        const CliRun r = signAs();
        ASSERT_TRUE(r.finished) << r.errorOutput.constData();
        EXPECT_EQ(r.exitCode, 1) << r.rawOutput.constData() << r.errorOutput.constData();
        EXPECT_EQ(r.lines.filter(QStringLiteral("Error: Creating key file fails: PublicKey.bin: ")).size(), 1)
            << r.rawOutput.constData();
        EXPECT_FALSE(r.hasLine(kSigned));
        EXPECT_FALSE(r.rawOutput.contains("written without it")) << r.rawOutput.constData();
        EXPECT_EQ(readWhole(path("out.bin")), earlierImage);
        EXPECT_EQ(readWhole(path("PublicKey.bin")), otherPublicKey);
        EXPECT_TRUE(hiddenEntries(folder.path()).isEmpty()) << hiddenEntries(folder.path()).join(' ').toStdString();

        // The same file holding this key's public key: the pair verifies.
        if (!c.asNobody)
            QProcess::execute("chattr", {"-i", path("PublicKey.bin")});
        ASSERT_TRUE(QFile::setPermissions(path("PublicKey.bin"), kReadOnly | QFileDevice::WriteOwner));
        ASSERT_TRUE(writeWhole(path("PublicKey.bin"), ownPublicKey));
        ASSERT_TRUE(QFile::setPermissions(path("PublicKey.bin"), kReadOnly));
        if (!c.asNobody) {
            ASSERT_EQ(QProcess::execute("chattr", {"+i", path("PublicKey.bin")}), 0);
        }
        const CliRun same = signAs();
        if (!c.asNobody)
            QProcess::execute("chattr", {"-i", path("PublicKey.bin")});
        ASSERT_TRUE(same.finished) << same.errorOutput.constData();
        EXPECT_EQ(same.exitCode, 0) << same.rawOutput.constData();
        EXPECT_TRUE(same.hasLine(kSigned)) << same.rawOutput.constData();
        EXPECT_TRUE(same.lines.filter(QStringLiteral("PublicKey.bin cannot be written")).isEmpty());
        EXPECT_EQ(readWhole(path("PublicKey.bin")), ownPublicKey);
        EXPECT_TRUE(signatureVerifies(path("out.bin"), 1000, 104, path("PublicKey.bin")));
        EXPECT_TRUE(hiddenEntries(folder.path()).isEmpty());

        // Back to the other key's pair for the next case.
        ASSERT_TRUE(QFile::setPermissions(path("PublicKey.bin"), kReadOnly | QFileDevice::WriteOwner));
        ASSERT_TRUE(writeWhole(path("PublicKey.bin"), otherPublicKey));
        ASSERT_TRUE(writeWhole(path("out.bin"), earlierImage));
    }
}

// The command-line rule: an output its user may not write is refused with
// "Failed to create output file" and kept, although the folder would let
// the file be replaced. Tried as an unprivileged user, whom file modes
// stop (root passes them).
TEST_F(SignCommand, ReadOnlyOutputIsRefusedAndKept)
{
    const QString nobodyCannot = nobodyCannotRun(folder.path());
    if (!nobodyCannot.isEmpty())
        GTEST_SKIP() << nobodyCannot.toStdString();
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0777), 0);
    for (const char* name : {"key.pem", "image.bin"})
        ASSERT_TRUE(OtherUser::give(path(name)));
    ASSERT_TRUE(writeWhole(path("out.bin"), "read-only image"));
    ASSERT_TRUE(OtherUser::give(path("out.bin")));
    ASSERT_TRUE(QFile::setPermissions(path("out.bin"), kReadOnly));

    const CliRun r = runCliAsNobody(signLine(), folder.path());
    ASSERT_TRUE(r.finished) << r.errorOutput.constData();
    EXPECT_EQ(r.exitCode, 1) << r.rawOutput.constData() << r.errorOutput.constData();
    EXPECT_TRUE(r.hasLine("Error: Failed to create output file out.bin: " + UserLocale::reason(EACCES)
                          + "; the earlier file is kept")) << r.rawOutput.constData();
    // A file that cannot be replaced is not announced as being overwritten.
    EXPECT_FALSE(r.rawOutput.contains("will be overwritten")) << r.rawOutput.constData();
    EXPECT_EQ(readWhole(path("out.bin")), QByteArray("read-only image"));
    EXPECT_FALSE(QFile::exists(path("PublicKey.bin")));
    EXPECT_TRUE(hiddenEntries(folder.path()).isEmpty());

    // "PublicKey.bin" is the one file the program itself leaves read-only:
    // its owner's next signature replaces it.
    ASSERT_TRUE(QFile::remove(path("out.bin")));
    const CliRun again = runCliAsNobody(signLine(), folder.path());
    ASSERT_EQ(again.exitCode, 0) << again.rawOutput.constData();
    ASSERT_EQ(mode(path("PublicKey.bin")), kReadOnly);
    const CliRun third = runCliAsNobody(signLine(), folder.path());
    EXPECT_EQ(third.exitCode, 0) << third.rawOutput.constData();
    EXPECT_TRUE(signatureVerifies(path("out.bin"), 1000, 104, path("PublicKey.bin")));
}

// Two signings at once with two keys of one folder, into one output: each
// round leaves an image whose signature "PublicKey.bin" verifies, the
// whole set of one of the two runs, never a mix.
TEST_F(SignCommand, TwoRunsAtOnceEachLeaveAWholeSet)
{
    ASSERT_FALSE(makePrivateKey(folder.path(), "other.pem", kP256).isEmpty());
    const QString program = cliProgramPath();
    const QProcessEnvironment environment = programEnvironment(QStringLiteral(QUILLON_LSAN_SUPPRESSIONS));
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        QProcess first;
        QProcess second;
        for (QProcess* p : {&first, &second}) {
            p->setProcessEnvironment(environment);
            p->setWorkingDirectory(folder.path());
        }
        first.start(program, signLine("key.pem"));
        second.start(program, signLine("other.pem"));
        ASSERT_TRUE(first.waitForFinished(120000) && second.waitForFinished(120000));
        EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardOutput().constData();
        EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardOutput().constData();
        EXPECT_TRUE(signatureVerifies(path("out.bin"), 1000, 104, path("PublicKey.bin")));
        EXPECT_TRUE(hiddenEntries(folder.path()).isEmpty());
    }
}

} // namespace
