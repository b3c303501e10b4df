#include "ContentDigest.h"

#include <cerrno>

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

void ContentDigest::Free::operator()(evp_md_ctx_st* context) const
{
    EVP_MD_CTX_free(context);
}

ContentDigest::ContentDigest() : context_(EVP_MD_CTX_new())
{
    failed_ = !context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1;
}

ContentDigest::~ContentDigest() = default;

void ContentDigest::add(const char* data, qint64 size)
{
    if (!failed_ && size > 0)
        failed_ = EVP_DigestUpdate(context_.get(), data, static_cast<size_t>(size)) != 1;
}

QByteArray ContentDigest::finish()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (failed_ || EVP_DigestFinal_ex(context_.get(), digest, &length) != 1 || length != kBytes) {
        failed_ = true;
        return QByteArray();
    }
    failed_ = true;  // finished: nothing more is added
    return QByteArray(reinterpret_cast<const char*>(digest), int(length));
}

QByteArray ContentDigest::ofFile(const QString& path)
{
    // Never waits on a FIFO put in a file's place.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    struct stat info {};
    QByteArray digest;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        ContentDigest content;
        static constexpr qint64 kPiece = qint64(128) << 10;
        std::unique_ptr<char[]> buffer(new char[kPiece]);
        bool whole = true;
        for (;;) {
            const ssize_t got = ::read(fd, buffer.get(), kPiece);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                whole = false;
            if (got <= 0)
                break;
            content.add(buffer.get(), got);
        }
        if (whole)
            digest = content.finish();
    }
    ::close(fd);
    return digest;
}
