// The signed image: footer layout, the raw signature (left-padded r and s),
// "PublicKey.bin" beside the key, and files that are written whole or not
// at all.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <openssl/crypto.h>

#include <unistd.h>

#include "CapturedMessages.h"
#include "CryptoReference.h"
#include "OpensslTool.h"
#include "Preparation.h"
#include "SignedImage.h"
#include "UserLocale.h"

namespace {

const QStringList kP256{"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"};

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray bytesOf(const OpenSslBytes& buffer, unsigned long length)
{
    return QByteArray(reinterpret_cast<const char*>(buffer.get()), static_cast<int>(length));
}

class SignedImageTest : public MessageCaptureTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        keyPath = makePrivateKey(folder.path(), "key.pem", kP256);
        ASSERT_FALSE(keyPath.isEmpty());
        ASSERT_TRUE(runOpenssl({"pkey", "-in", keyPath, "-pubout", "-outform", "DER"}, folder.path(), &publicDer));
    }
    QString path(const QString& name) const { return folder.filePath(name); }

    // A job over `image` with the footer built, as the front ends set it up.
    void prepare(SignedImage& job, FileData& record, const QByteArray& image, unsigned int version)
    {
        record.segments.push_back(SegmentData::fromBytes(0, ByteBuffer(image.begin(), image.end())));
        job.setSigSize(0);
        job.setSigImgVer(version);
        job.setSigImgFooter();
        job.setSigImgBin(&record);
    }

    QTemporaryDir folder;
    QString keyPath;
    QByteArray publicDer;
    Preparation preparation;
};

TEST_F(SignedImageTest, ThousandByteImageWithVersionThreeGivesTheFooterLayout)
{
    const QByteArray image(1000, '\x5A');
    SignedImage job;
    FileData record;
    prepare(job, record, image, 3);
    testing::internal::CaptureStdout();
    // The last argument is true here, and this call also writes PublicKey.bin beside the key file,
    // which the test reads further down. Standard output is captured only to keep the console
    // quiet; the captured text is thrown away.
    ASSERT_TRUE(preparation.signECDSA(keyPath.toUtf8().constData(), &job, true, nullptr));
    testing::internal::GetCapturedStdout();
    // Signing sets signatureSize to 64 (32-byte r followed by 32-byte s), even though prepare
    // built the footer with a size of 0.
    ASSERT_EQ(job.signatureSize, 64);
    ASSERT_TRUE(job.createSignedImage(path("signed.bin"), image));

    const QByteArray out = fileBytes(path("signed.bin"));
    // 1084 = 1000 image bytes + 64 signature bytes + 20 footer bytes. The signature occupies
    // offsets 1000 to 1063, and the footer starts at 1064.
    ASSERT_EQ(out.size(), 1084);
    EXPECT_EQ(out.left(1000), image);
    // Footer layout: ten zero bytes, then 0xFF, then the low byte of the signature size, then the
    // version as four little-endian bytes, then a fixed four-byte value.
    EXPECT_EQ(out.mid(1064, 10), QByteArray(10, '\0'));
    EXPECT_EQ(static_cast<unsigned char>(out[1074]), 0xFF);
    // 0x40 is 64, the size after signing, not the 0 that was set when the footer was first built.
    EXPECT_EQ(static_cast<unsigned char>(out[1075]), 0x40);
    // Version 3 stored little-endian reads as 03 00 00 00.
    EXPECT_EQ(out.mid(1076, 4).toHex(), QByteArray("03000000"));
    // The same trailing four bytes appear in the footer checked by the unsupported-algorithm test.
    EXPECT_EQ(out.mid(1080, 4).toHex(), QByteArray("4a1db5e2"));

    // The signature verifies with the openssl tool and the written key.
    const QByteArray publicKeyBin = fileBytes(path("PublicKey.bin"));
    // A P-256 public key in DER SubjectPublicKeyInfo form ends in the uncompressed point 0x04 ‖ X
    // ‖ Y. Its last 64 bytes are therefore X ‖ Y, which is exactly what PublicKey.bin holds.
    EXPECT_EQ(publicKeyBin, publicDer.right(64));
    QFile imageFile(path("image.bin"));
    ASSERT_TRUE(imageFile.open(QIODevice::WriteOnly) && imageFile.write(image) == image.size());
    imageFile.close();
    QFile keyFile(path("pub.der"));
    // The raw 64-byte key is wrapped back into the 91-byte SubjectPublicKeyInfo: a 26-byte header,
    // the 0x04 byte and the 64 key bytes. This lets the openssl tool verify against it.
    ASSERT_TRUE(keyFile.open(QIODevice::WriteOnly) && keyFile.write(p256PublicKeyDerOfRaw(publicKeyBin)) == 91);
    keyFile.close();
    // The raw r ‖ s taken from the file is turned into DER, because that is the form the openssl
    // tool checks.
    EXPECT_TRUE(opensslVerifies(path("pub.der"), path("image.bin"), derSignatureOfRaw(out.mid(1000, 64)), true));
    EXPECT_TRUE(captured.logged(Plain, L"\nSaving public key file in binary format :\n" + path("PublicKey.bin").toStdWString()
                                           + L"\n"));
}

TEST_F(SignedImageTest, UnsupportedAlgorithmKeepsTheSizeButSigningStillGivesSixtyFourBytes)
{
    SignedImage job;
    // Size code 1 is refused: an error is logged and signatureSize stays at 0. Because of that,
    // the footer below carries 00 in its size byte.
    job.setSigSize(1);
    EXPECT_TRUE(captured.logged(Error, L"Error: Not supported algorithm 1"));
    EXPECT_EQ(job.signatureSize, 0);
    job.setSigImgVer(0x01020304);
    job.setSigImgFooter();
    // Version 0x01020304 appears little-endian as 04030201, directly after ff 00.
    EXPECT_EQ(job.footer.toHex(), QByteArray("00000000000000000000ff00040302014a1db5e2"));

    FileData record;
    record.segments.push_back(SegmentData::fromBytes(0, ByteBuffer(32, 7)));
    job.setSigImgBin(&record);
    testing::internal::CaptureStdout();
    // Signing does not depend on the earlier refused size: it sets the size to 64.
    ASSERT_TRUE(preparation.signECDSA(keyPath.toUtf8().constData(), &job, false, nullptr));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(job.signatureSize, 64);
}

TEST_F(SignedImageTest, ShortRAndSAreLeftPaddedAndVerboseMakesNoDifference)
{
    SignedImage job;
    EvpPkeyPtr key;
    ASSERT_EQ(job.ReadPrvKey(keyPath.toUtf8().constData(), key, nullptr), 1);
    const QByteArray digest = sha256("image");
    const auto* digestBytes = reinterpret_cast<const unsigned char*>(digest.constData());
    captured.clear();
    int padded = 0;
    // A random r or s starts with a zero byte about once in 256 signatures, so roughly one
    // signature in 128 needs padding. 3000 attempts make a miss very unlikely. The loop stops at
    // the first padded signature, so padded ends at exactly 1.
    for (int attempt = 0; attempt < 3000 && padded == 0; ++attempt) {
        OpenSslBytes signature;
        unsigned long length = 0;
        // Verbose is on only for attempts 0 and 2. The detail message checked after the loop must
        // come from those attempts, and the padded case must give the same result either way.
        ASSERT_EQ(job.sign(digestBytes, 32, signature, &length, key.get(), attempt % 2 == 0 && attempt < 4), 1);
        ASSERT_EQ(length, 64u);
        const QByteArray raw = bytesOf(signature, length);
        // A zero first byte of either 32-byte half means the value was shorter than 32 bytes and
        // was left-padded.
        if (raw[0] == '\0' || raw[32] == '\0') {
            ++padded;
            // The raw pair must still verify against the digest, so the padding has to be on the
            // left and not on the right.
            EXPECT_EQ(EC_Crypto::verifyRawSignature(key.get(), digestBytes, 32, signature.get()), 1);
            // The DER form of the padded pair is what the library signed: a
            // leading zero byte of r or s drops out of it, so it is shorter
            // than the 72 bytes of two full-width integers with sign bytes.
            EXPECT_LE(derSignatureOfRaw(raw).size(), 71);
        }
    }
    // The loop condition ends the search at the first hit, so a count above 1 cannot occur, and 0
    // means no padded signature turned up.
    EXPECT_EQ(padded, 1);
    EXPECT_TRUE(captured.logged(Detail, L"ECDSA signature generated.\n"));
    for (const CapturedMessage& m : captured.messages())
        EXPECT_NE(m.level, Error);
}

TEST_F(SignedImageTest, PublicKeyBinPathReplacesOnlyTheFileName)
{
    struct Case {
        QString key;
        QString expected;
    };
    // Only the last path component is replaced, even when a folder has the same name as the key
    // file. A bare name gives a bare PublicKey.bin, and "./k" keeps its "./" prefix.
    for (const Case& c : {Case{"/a/b/key.pem", "/a/b/PublicKey.bin"}, Case{"key.pem", "PublicKey.bin"},
                          Case{"/a/k.pem/k.pem", "/a/k.pem/PublicKey.bin"}, Case{"./k", "./PublicKey.bin"}})
        EXPECT_EQ(publicKeyBinPath(c.key), c.expected) << c.key.toStdString();
}

TEST_F(SignedImageTest, FailedSignatureLeavesPublicKeyBinUntouched)
{
    const QString otherKey = makePrivateKey(folder.path(), "p384.pem", {"-algorithm", "EC", "-pkeyopt",
                                                                        "ec_paramgen_curve:P-384"});
    QFile earlier(path("PublicKey.bin"));
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly) && earlier.write("earlier") == 7);
    earlier.close();
    SignedImage job;
    FileData record;
    prepare(job, record, QByteArray(100, 'x'), 1);
    testing::internal::CaptureStdout();
    // A key on the P-384 curve is read but then refused for its curve before any public key is
    // written.
    EXPECT_FALSE(preparation.signECDSA(otherKey.toUtf8().constData(), &job, true, nullptr));
    // A key file that does not exist fails at the read step.
    EXPECT_FALSE(preparation.signECDSA(path("none.pem").toUtf8().constData(), &job, true, nullptr));
    testing::internal::GetCapturedStdout();
    // After both failures the earlier content of PublicKey.bin is unchanged.
    EXPECT_EQ(fileBytes(path("PublicKey.bin")), QByteArray("earlier"));
    EXPECT_TRUE(captured.logged(Error, L"Error: The private key is on the secp384r1 curve, not on prime256v1: signed "
                                       L"images are signed with prime256v1 keys only\n"));
    EXPECT_TRUE(captured.logged(Error, L"Error: reading private key file fails\n"));
}

// Called on its own, the public-key write still never goes over the key
// file it is given.
TEST_F(SignedImageTest, PublicKeyBinIsNeverWrittenOverTheKeyFile)
{
    // The key is copied to PublicKey.bin, so the output path derived from that name is the given
    // file itself.
    ASSERT_TRUE(QFile::copy(keyPath, path("PublicKey.bin")));
    const QByteArray keyBytes = fileBytes(path("PublicKey.bin"));
    SignedImage job;
    EvpPkeyPtr key;
    ASSERT_EQ(job.ReadPrvKey(keyPath.toUtf8().constData(), key, nullptr), 1);
    captured.clear();
    // When the output would land on the key file it was given, the call returns -1 and leaves the
    // file alone.
    EXPECT_EQ(job.SavePubKeyBin(key.get(), path("PublicKey.bin").toUtf8().constData()), -1);
    EXPECT_EQ(fileBytes(path("PublicKey.bin")), keyBytes);
    // Exactly one report is produced, and the name pattern shows that no temporary sibling named
    // PublicKey* is left behind.
    EXPECT_EQ(captured.reports().size(), 1u);
    EXPECT_EQ(QDir(folder.path()).entryList({"PublicKey*"}, QDir::Files), QStringList{"PublicKey.bin"});
}

TEST_F(SignedImageTest, PublicKeyBinOfAKeyOnAnotherCurveIsRefused)
{
    const QString otherKey = makePrivateKey(folder.path(), "p384.pem", {"-algorithm", "EC", "-pkeyopt",
                                                                        "ec_paramgen_curve:P-384"});
    SignedImage job;
    EvpPkeyPtr key;
    ASSERT_EQ(job.ReadPrvKey(otherKey.toUtf8().constData(), key, nullptr), 1);
    testing::internal::CaptureStdout();
    // The second argument is the key file's path. The P-384 key cannot be turned into the P-256
    // DER form, so the call fails with the message printed to standard output, and no file is
    // created.
    EXPECT_EQ(job.SavePubKeyBin(key.get(), otherKey.toUtf8().constData()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: converting public Key to DER Format fails \n");
    EXPECT_FALSE(QFile::exists(path("PublicKey.bin")));
}

TEST_F(SignedImageTest, SignedImageThatCannotBeCreatedIsReportedAndNothingIsLeft)
{
    SignedImage job;
    FileData record;
    prepare(job, record, QByteArray(64, 'x'), 1);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(preparation.signECDSA(keyPath.toUtf8().constData(), &job, false, nullptr));
    testing::internal::GetCapturedStdout();

    // Creating a file under a folder that does not exist fails with ENOENT, and the error text
    // says nothing was written.
    const QString missing = path("missing/out.bin");
    EXPECT_FALSE(job.createSignedImage(missing, QByteArray(64, 'x')));
    EXPECT_TRUE(captured.logged(Error, L"Error: Failed to create output file " + missing.toStdWString()
                                           + L": " + UserLocale::reason(ENOENT).toStdWString()
                                           + L"; nothing was written"));
    EXPECT_FALSE(QFile::exists(missing));

    // A folder at the output's place: the earlier content stays as it was.
    ASSERT_TRUE(QDir(folder.path()).mkdir("taken.bin"));
    // A folder already sits at the output path: the call fails, the folder is left in place, and
    // no temporary entries named taken.bin* remain.
    EXPECT_FALSE(job.createSignedImage(path("taken.bin"), QByteArray(64, 'x')));
    EXPECT_TRUE(QFileInfo(path("taken.bin")).isDir());
    EXPECT_EQ(QDir(folder.path()).entryList({"taken.bin*"}, QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"taken.bin"});

    // An existing file is replaced whole, with a note.
    QFile existing(path("out.bin"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly) && existing.write(QByteArray(5000, 'o')) == 5000);
    existing.close();
    ASSERT_TRUE(job.createSignedImage(path("out.bin"), QByteArray(64, 'x')));
    // 148 = 64 image bytes + 64 signature bytes + 20 footer bytes. The earlier 5000 bytes are
    // replaced completely, not partly overwritten.
    EXPECT_EQ(fileBytes(path("out.bin")).size(), 64 + 84);
    EXPECT_TRUE(captured.logged(Warning, L"Warning: The file " + path("out.bin").toStdWString()
                                             + L" already exists, it will be overwritten"));
}

TEST_F(SignedImageTest, SigningWithoutImageFails)
{
    SignedImage job;
    // The job has no image attached through setSigImgBin, so signing fails.
    EXPECT_FALSE(preparation.signECDSA(keyPath.toUtf8().constData(), &job, false, nullptr));
    // A null job also fails. Neither case writes PublicKey.bin.
    EXPECT_FALSE(preparation.signECDSA(keyPath.toUtf8().constData(), nullptr, false, nullptr));
    EXPECT_FALSE(QFile::exists(path("PublicKey.bin")));
}

// An image mapped from its file (as the signing command loads it) that
// another program cuts short between the mapping and the passes over it:
// the vanished pages read as zeros instead of ending the process with
// SIGBUS, and neither the signature nor the signed image is written.
TEST_F(SignedImageTest, ImageCutShortWhileMappedIsAnErrorNotACrash)
{
    // The image is exactly four pages long, so truncating the file to one page removes three whole
    // mapped pages.
    const long page = ::sysconf(_SC_PAGESIZE);
    QByteArray image(static_cast<int>(4 * page), '\x5A');
    const QString imagePath = path("image.bin");
    {
        QFile file(imagePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(image), image.size());
    }
    QFile input(imagePath);
    ASSERT_TRUE(input.open(QIODevice::ReadOnly));
    std::shared_ptr<MappedBytes> mapped =
        MappedBytes::map(input.handle(), 0, static_cast<std::uint64_t>(image.size()), imagePath);
    ASSERT_NE(mapped, nullptr);
    // holding finds the mapping that contains an address inside it, and returns nullptr for
    // ordinary heap memory.
    EXPECT_EQ(MappedBytes::holding(mapped->data() + 100), mapped.get());
    EXPECT_EQ(MappedBytes::holding(image.constData()), nullptr);

    FileData record;
    SegmentData segment;
    // This segment carries its bytes through the mapping and only a size, unlike the fromBytes
    // segments used elsewhere.
    segment.size = static_cast<std::uint32_t>(image.size());
    segment.mapping = mapped;
    record.segments.push_back(segment);
    SignedImage job;
    job.setSigSize(0);
    job.setSigImgVer(1);
    job.setSigImgFooter();
    job.setSigImgBin(&record);

    // Cut short to one page by another handle on the file.
    EXPECT_FALSE(mapped->cutShort());
    ASSERT_TRUE(QFile(imagePath).resize(page));

    // Signing reads the mapping, finds the vanished pages, reports the cut and fails. The flag is
    // set afterwards, and no PublicKey.bin is written.
    EXPECT_FALSE(preparation.signECDSA(keyPath.toUtf8().constData(), &job, false, nullptr));
    const std::wstring cutShort = L"Error: The file " + imagePath.toStdWString()
                                  + L" was cut short by another program while it was read: nothing is signed or "
                                    L"written\n";
    EXPECT_TRUE(captured.logged(Error, cutShort));
    EXPECT_TRUE(mapped->cutShort());
    EXPECT_FALSE(QFile::exists(path("PublicKey.bin")));
    // The page still in the file reads as before, the vanished ones as zeros.
    EXPECT_EQ(mapped->data()[0], 0x5A);
    // The last byte is on a vanished page and reads as 0 instead of raising SIGBUS.
    EXPECT_EQ(mapped->data()[image.size() - 1], 0);

    // Nor is the image written out from the mapping.
    captured.clear();
    // A temporary QFile creates out.bin, empty, so that the file's earlier content is known.
    ASSERT_TRUE(QFile(path("out.bin")).open(QIODevice::WriteOnly));
    const QByteArray earlier = fileBytes(path("out.bin"));
    // A zero-filled 64-byte signature lets createSignedImage get past the signature step, so that
    // only the cut-short image can make it fail.
    job.signature.reset(static_cast<unsigned char*>(OPENSSL_zalloc(64)));
    job.signatureSize = 64;
    EXPECT_FALSE(job.createSignedImage(
        path("out.bin"), QByteArray::fromRawData(reinterpret_cast<const char*>(mapped->data()), image.size())));
    EXPECT_TRUE(captured.logged(Error, cutShort));
    EXPECT_EQ(fileBytes(path("out.bin")), earlier);
    // Only the three known files exist, which shows that no temporary output file is left behind.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), (QStringList{"image.bin", "key.pem", "out.bin"}));
}

} // namespace
