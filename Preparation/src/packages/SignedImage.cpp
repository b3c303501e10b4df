#include "SignedImage.h"

#include <cstdio>
#include <vector>

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include "AtomicFileSet.h"
#include "AtomicFileWriter.h"
#include "DisplayMng.h"
#include "LittleEndian.h"
#include "Preparation.h"
#include "SystemReason.h"
#include "WholeFileReader.h"

namespace {

DisplayMng* const messages = DisplayMng::getInstance();

// "PublicKey.bin" is left readable by everyone and writable by nobody, from
// the moment it is created; the next signature replaces it all the same.
AtomicFileWriter::Options publicKeyFileOptions()
{
    AtomicFileWriter::Options options;
    options.permissions =
        QFileDevice::ReadOwner | QFileDevice::ReadUser | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    options.replaceOwnReadOnly = true;
    return options;
}

// The message of a public-key file that could not be written: the file
// and the system's reason follow the words of the signing flow.
void reportPublicKeyFailure(AtomicFileWriter::Result result, const QString& path)
{
    const std::wstring widePath = path.toStdWString();
    const QByteArray reason = AtomicFileWriter::lastFailureReason().toUtf8();
    if (result == AtomicFileWriter::Result::CannotCreate)
        messages->logMessage(Error, L"Creating key file fails: %ls: %s\n", widePath.c_str(), reason.constData());
    else
        messages->logMessage(Error, L"Writing public key fails: %ls: %s\n", widePath.c_str(), reason.constData());
}

// The public-key file is written beside the key file. When both resolve to
// one file (the key file is itself named "PublicKey.bin", or that name
// links to it) the write would put the public key in place of the private
// one, so it is refused.
bool publicKeyFileSparesKey(const QString& keyPath, const QString& publicPath)
{
    const QString resolvedKey = QFileInfo(keyPath).canonicalFilePath();
    if (resolvedKey.isEmpty() || resolvedKey != QFileInfo(publicPath).canonicalFilePath())
        return true;
    const std::wstring widePath = publicPath.toStdWString();
    messages->logMessage(Error, L"The public key file %ls is the private key file itself: writing it would destroy the "
                                L"key, give the private key file another name\n",
                         widePath.c_str());
    return false;
}

// True when `path` is a regular file that this user may replace: the file
// and its folder are writable.
bool replaceable(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    const QByteArray file = QFile::encodeName(path);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    return ::faccessat(AT_FDCWD, file.constData(), W_OK, AT_EACCESS) == 0
           && ::faccessat(AT_FDCWD, folder.constData(), W_OK | X_OK, AT_EACCESS) == 0;
}

// What lies where "PublicKey.bin" goes, against the raw public key `raw`.
enum class PublicKeyBeside { Nothing, ThisKey, OtherKey };

PublicKeyBeside publicKeyBeside(const QString& path, const QByteArray& raw)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return PublicKeyBeside::Nothing;
    // Only a regular file of the key's size is read, never a FIFO that
    // would wait for a writer.
    QByteArray bytes;
    if (info.isFile() && info.size() == raw.size()
        && WholeFileReader::readRegular(path, bytes) == WholeFileReader::RegularRead::Read && bytes == raw)
        return PublicKeyBeside::ThisKey;
    return PublicKeyBeside::OtherKey;
}

// True when the folder of `path` takes no new file from this user (its
// mode, a read-only file system): no "PublicKey.bin" can be put there.
bool folderTakesNoFile(const QString& path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    return ::faccessat(AT_FDCWD, folder.constData(), W_OK | X_OK, AT_EACCESS) != 0;
}

} // namespace

constexpr char SignedImage::kFooterMagic[4];

bool SignedImage::imageReadWhole(const void* bytes)
{
    const MappedBytes* mapping = MappedBytes::holding(bytes);
    if (!mapping || !mapping->cutShort())
        return true;
    const std::wstring name = mapping->name().toStdWString();
    messages->logMessage(Error, L"The file %ls was cut short by another program while it was read: nothing is signed "
                                L"or written\n",
                         name.c_str());
    return false;
}

QString publicKeyBinPath(const QString& keyPath)
{
    const int slash = keyPath.lastIndexOf(QLatin1Char('/'));
    return keyPath.left(slash + 1) + QStringLiteral("PublicKey.bin");
}

SignedImage::SignedImage() : EC_Crypto(kNidPrime256v1) {}

SignedImage::~SignedImage() = default;

void SignedImage::setSigSize(unsigned char algorithm)
{
    if (algorithm != 0) {
        messages->logMessage(Error, L"Not supported algorithm %d", static_cast<int>(algorithm));
        return;
    }
    signatureSize = static_cast<std::uint8_t>(kRawSignatureSize);
}

void SignedImage::setSigImgVer(unsigned int version)
{
    imageVersion = version;
}

void SignedImage::setSigImgBin(FileData* signed_part)
{
    image = signed_part;
}

void SignedImage::setSigImgFooter()
{
    footer = QByteArray(10, '\0');
    footer.append(static_cast<char>(footerType));
    footer.append(static_cast<char>(signatureSize));
    appendLe32(footer, imageVersion);
    footer.append(kFooterMagic, sizeof kFooterMagic);
}

int SignedImage::GenerateSignature(const unsigned char* data, unsigned int length, const char* keyPath,
                                   OpenSslBytes& signatureOut, unsigned long* signatureLength, bool verbose,
                                   const char* passPhrase)
{
    if (verbose)
        messages->logMessage(Detail, L"Reading Private Key File : %s... \n", keyPath ? keyPath : "");
    EvpPkeyPtr key;
    if (ReadPrvKey(keyPath, key, passPhrase) != 1) {
        messages->logMessage(Error, L"Error: reading private key file fails\n");
        return -1;
    }
    if (!keyMakesVerifiableSignature(key.get())
        || !publicKeyFileSparesKey(QString::fromUtf8(keyPath), publicKeyBinPath(QString::fromUtf8(keyPath))))
        return -1;
    if (signData(key.get(), data, length, signatureOut, signatureLength, verbose) != 1)
        return -1;
    if (!imageReadWhole(data))
        return -1;
    // The device checks the image with the key of this file: a signature
    // without it is no success. The file is written with the signed image,
    // as one set (createSignedImage), so that a new public key never lies
    // beside an old image it does not verify.
    const int prepared = preparePubKeyBin(key.get(), keyPath);
    std::fflush(stdout);
    return prepared;
}

bool SignedImage::keyMakesVerifiableSignature(EVP_PKEY* key) const
{
    const char* curve = rawFormCurve();
    const std::string group = groupName(key);
    if (group == curve)
        return true;
    if (group.empty()) {
        const char* type = key ? EVP_PKEY_get0_type_name(key) : nullptr;
        messages->logMessage(Error, L"The private key is of type %s, not an EC key on the %s curve: signed images "
                                    L"are signed with %s keys only\n",
                             type ? type : "unknown", curve, curve);
    } else {
        messages->logMessage(Error, L"The private key is on the %s curve, not on %s: signed images are signed with "
                                    L"%s keys only\n",
                             group.c_str(), curve, curve);
    }
    return false;
}

int SignedImage::sign(const unsigned char* digest, unsigned long length, OpenSslBytes& signatureOut,
                      unsigned long* signatureLength, EVP_PKEY* key, bool verbose)
{
    return ecdsaSign(digest, length, signatureOut, signatureLength, key, verbose);
}

int SignedImage::GetPubKeyBin(EVP_PKEY* key, OpenSslBytes& out, unsigned long* length)
{
    return rawPublicKey(key, out, length);
}

int SignedImage::preparePubKeyBin(EVP_PKEY* key, const char* keyPath)
{
    publicKeyBin.clear();
    publicKeyBinFile.clear();
    const QString keyFile = QString::fromUtf8(keyPath ? keyPath : "");
    const QString path = publicKeyBinPath(keyFile);
    if (!publicKeyFileSparesKey(keyFile, path))
        return -1;
    OpenSslBytes raw;
    unsigned long length = 0;
    if (!rawKeyOrReport(key, raw, &length))
        return -1;
    publicKeyBin = QByteArray(reinterpret_cast<const char*>(raw.get()), static_cast<int>(length));
    publicKeyBinFile = path;
    return 1;
}

int SignedImage::SavePubKeyBin(EVP_PKEY* key, const char* keyPath)
{
    if (preparePubKeyBin(key, keyPath) != 1)
        return -1;
    // The atomic write replaces a read-only file from an earlier signature
    // without making it writable first, so a failed write leaves it as it
    // was, mode included.
    const QString path = publicKeyBinFile;
    const std::wstring widePath = path.toStdWString();
    messages->logMessage(Plain, L"\nSaving public key file in binary format :\n%ls\n", widePath.c_str());
    const AtomicFileWriter::Result result =
        AtomicFileWriter::writeParts(path, std::vector<QByteArray>{publicKeyBin}, publicKeyFileOptions());
    publicKeyBin.clear();
    publicKeyBinFile.clear();
    if (result == AtomicFileWriter::Result::Written)
        return 1;
    reportPublicKeyFailure(result, path);
    return result == AtomicFileWriter::Result::CannotCreate ? -1 : 0;
}

bool SignedImage::createSignedImage(const QString& path, const QByteArray& imageBytes)
{
    const QByteArray utf8Path = path.toUtf8();
    if (signatureSize > 0 && !signature) {
        messages->logMessage(Error, L"Error while writing in the signed image file");
        return false;
    }

    // Told only of a file that will be replaced: one that cannot be (a
    // read-only file, a folder its user may not write) gets the failure
    // alone.
    if (replaceable(path))
        messages->logMessage(Warning, L"The file %s already exists, it will be overwritten", utf8Path.constData());
    // Image, signature and footer go to the file one after the other: an
    // image of many MiB is never copied to be joined with 84 bytes.
    const std::vector<QByteArray> parts = {
        imageBytes, QByteArray::fromRawData(reinterpret_cast<const char*>(signature.get()), signatureSize), footer};
    // The image and the public key of its signature are one set: both take
    // their places, or neither does and the earlier files stay. A page of
    // the image that vanished while it was copied into the file (the input
    // cut short meanwhile) read as zeros: such a file does not replace the
    // target. Nor does one that does not read back as the bytes written:
    // it is read back while the earlier image still stands, so a failed
    // read leaves that one in place.
    AtomicFileWriter::Options imageOptions;
    imageOptions.check = [&](const QString& written) {
        if (!imageReadWhole(imageBytes.constData()))
            return false;
        if (AtomicFileWriter::readsBackAs(written, parts))
            return true;
        // Read back before any file of the set took its place: the line
        // ends with what became of the image's and the public key's
        // earlier files, as every failed write says it.
        QStringList targets{path};
        if (!publicKeyBinFile.isEmpty())
            targets << publicKeyBinFile;
        messages->logMessage(Error, L"The signed image %s does not read back as it was written (%s)%s",
                             utf8Path.constData(),
                             // The system's reason alone, without lastFailureReason's words on the files.
                             systemReason(AtomicFileWriter::lastFailureError()).toUtf8().constData(),
                             AtomicFileWriter::earlierFilesText(targets).toUtf8().constData());
        return false;
    };
    AtomicFileSet files;
    files.add(path, parts, imageOptions);
    const int publicKeyIndex = files.size();
    if (!publicKeyBinFile.isEmpty()) {
        const std::wstring widePath = publicKeyBinFile.toStdWString();
        messages->logMessage(Plain, L"\nSaving public key file in binary format :\n%ls\n", widePath.c_str());
        files.add(publicKeyBinFile, std::vector<QByteArray>{publicKeyBin}, publicKeyFileOptions());
    }
    int failed = -1;
    AtomicFileWriter::Result result = files.write(&failed);
    if (result == AtomicFileWriter::Result::CannotCreate && failed == publicKeyIndex) {
        // "PublicKey.bin" cannot take its place. The image is written alone
        // only where that leaves no pair a device would reject: the file
        // there already holds this key's public key, or the key lies in a
        // folder that takes no file at all (read-only), where the user is
        // told why the file beside the key is missing or another key's.
        // Otherwise (a file that cannot be replaced in a folder that takes
        // files) the set fails, and both earlier files stay.
        const std::wstring widePath = publicKeyBinFile.toStdWString();
        // The system's reason alone: the warning says itself what became
        // of the files.
        const QByteArray reason = systemReason(AtomicFileWriter::lastFailureError()).toUtf8();
        const PublicKeyBeside beside = publicKeyBeside(publicKeyBinFile, publicKeyBin);
        if (beside == PublicKeyBeside::ThisKey || folderTakesNoFile(publicKeyBinFile)) {
            AtomicFileWriter::failureTolerated();
            AtomicFileSet image;
            image.add(path, parts, imageOptions);
            result = image.write(&failed);
            if (result == AtomicFileWriter::Result::Written && beside != PublicKeyBeside::ThisKey)
                messages->logMessage(Warning, L"PublicKey.bin cannot be written beside the key: %ls: %s; the signed "
                                              L"image is written without it%s\n",
                                     widePath.c_str(), reason.constData(),
                                     beside == PublicKeyBeside::OtherKey
                                         ? "; the PublicKey.bin there belongs to another key and does not verify it"
                                         : "");
        }
    }
    failedFile.clear();
    if (result == AtomicFileWriter::Result::Written) {
        publicKeyBin.clear();
        publicKeyBinFile.clear();
        return true;
    }
    failedFile = failed == publicKeyIndex ? publicKeyBinFile : path;
    if (!AtomicFileWriter::givenUpText(QString(), failedFile).isEmpty())
        return false;
    if (failed == publicKeyIndex) {
        reportPublicKeyFailure(result, publicKeyBinFile);
    } else if (result == AtomicFileWriter::Result::CannotCreate) {
        messages->logMessage(Error, L"Failed to create output file %s",
                             AtomicFileWriter::failureDetail(path).toUtf8().constData());
    } else if (result != AtomicFileWriter::Result::CheckFailed) {
        // Pages that vanish while the kernel itself copies them fail the
        // write (EFAULT) instead of faulting here; the check has already
        // reported an image cut short.
        messages->logMessage(Error, L"Error while writing in the signed image file %s: %s", utf8Path.constData(),
                             AtomicFileWriter::lastFailureReason().toUtf8().constData());
    }
    return false;
}

bool Preparation::signECDSA(const char* keyPath, SignedImage* job, bool verbose, const char* passPhrase)
{
    if (!job || !job->image || job->image->segments.empty() || !job->image->segments.front().isValid())
        return false;
    SegmentData& segment = job->image->segments.front();
    unsigned long length = 0;
    if (job->GenerateSignature(segment.data(), segment.size, keyPath, job->signature, &length, verbose, passPhrase)
        != 1)
        return false;
    job->signatureSize = static_cast<std::uint8_t>(length);
    return true;
}
