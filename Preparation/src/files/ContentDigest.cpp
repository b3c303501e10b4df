/*
 * Computes a 128-bit XXH3 hash piece by piece through a state allocated when the object is made,
 * and hashes a whole file by reading it in fixed pieces. Once `failed_` is set, by a missing
 * state, a failed reset or update, or a finished digest, every later `add` is ignored and `finish`
 * returns empty, so callers check only the result of `finish`. `ofFile` reads only a regular file
 * and, when asked for its identity, compares it before and after the read, so a file changed
 * meanwhile gives no digest.
 */
#include "ContentDigest.h"

#include <cerrno>

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <xxhash.h>

void ContentDigest::Free::operator()(XXH3_state_s* state) const
{
    XXH3_freeState(state);
}

ContentDigest::ContentDigest() : state_(XXH3_createState())
{
    // A null state sets `failed_` before `state_.get()` is ever passed on, so `add` and `finish`
    // never hand the library a null state.
    failed_ = !state_ || XXH3_128bits_reset(state_.get()) != XXH_OK;
}

ContentDigest::~ContentDigest() = default;

void ContentDigest::add(const char* data, qint64 size)
{
    // Sizes of zero or less are passed over; one failed update spoils the digest for good.
    if (!failed_ && size > 0)
        failed_ = XXH3_128bits_update(state_.get(), data, static_cast<size_t>(size)) != XXH_OK;
}

QByteArray ContentDigest::finish()
{
    if (failed_)
        return QByteArray();
    // A second call to `finish` therefore returns empty.
    failed_ = true;  // finished: nothing more is added
    XXH128_canonical_t canonical;
    // The canonical form is big-endian, so the 16 bytes compare equal between hosts of either byte
    // order.
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(state_.get()));
    static_assert(sizeof canonical.digest == kBytes, "a digest of 16 bytes");
    return QByteArray(reinterpret_cast<const char*>(canonical.digest), kBytes);
}

QByteArray ContentDigest::ofFile(const QString& path, FileIdentity* identity, int* error)
{
    // Cleared first, so that every early return leaves no identity (inode 0).
    if (identity)
        *identity = FileIdentity();
    int failure = 0;
    // Never waits on a FIFO put in a file's place.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = errno;
        return QByteArray();
    }
    struct stat info {};
    QByteArray digest;
    if (::fstat(fd, &info) != 0) {
        failure = errno;
    } else if (S_ISREG(info.st_mode)) {
        const FileIdentity before = FileIdentity::ofOpen(fd);
        ContentDigest content;
        // 131072 bytes (128 << 10) a read, held on the heap rather than the stack.
        static constexpr qint64 kPiece = qint64(128) << 10;
        std::unique_ptr<char[]> buffer(new char[kPiece]);
        bool whole = true;
        for (;;) {
            const ssize_t got = ::read(fd, buffer.get(), kPiece);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                whole = false;
                failure = errno;
            }
            // Zero is the end of the file; a read error also ends the loop, with `whole` false, so
            // no digest is taken of part of a file.
            if (got <= 0)
                break;
            content.add(buffer.get(), got);
        }
        if (whole) {
            digest = content.finish();
            // The hash library's state could not be had.
            if (digest.isEmpty())
                failure = ENOMEM;
        }
        // A FIFO, folder or device leaves `digest` empty with `failure` 0, as the header promises.
        if (identity && !digest.isEmpty()) {
            // The same file after the read as before it: the digest is its.
            const FileIdentity after = FileIdentity::ofOpen(fd);
            // `changedNs` is compared by itself because `operator==` leaves it out: a write that
            // restores the size and modification time still moves the change time.
            if (after == before && after.changedNs == before.changedNs)
                *identity = before;
            else
                digest.clear();
        }
    }
    ::close(fd);
    if (error)
        *error = failure;
    return digest;
}
