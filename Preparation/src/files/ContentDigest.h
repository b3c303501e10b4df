// The XXH3-128 hash of a file's bytes, computed while they pass: the set
// writer feeds it every piece it writes, so that the intent record names the
// run's new file by what it holds with no second read of a large output; the
// next start reads a target once to tell whether it still holds those bytes.
// The old file a target holds is read once by the set writer, on a thread of
// its own while the new files are written, so that a copy of it is known
// again by its bytes too.
// The hash tells a file from another version of it, not from a forger: the
// record and the folders are the user's own, and the hash's speed keeps the
// writer's cost on a large output within a small part of the write itself.
#pragma once

#include <memory>

#include <QByteArray>
#include <QString>

#include "FileIdentity.h"

struct XXH3_state_s;

class ContentDigest {
public:
    static constexpr int kBytes = 16;

    ContentDigest();
    ~ContentDigest();
    ContentDigest(const ContentDigest&) = delete;
    ContentDigest& operator=(const ContentDigest&) = delete;

    void add(const char* data, qint64 size);
    // The digest of every byte added, in the hash's canonical (big-endian)
    // form; empty when the hash library failed.
    QByteArray finish();

    // The digest of the regular file `path` names (no link followed), read
    // in pieces; empty when it is no regular file or cannot be read whole.
    // `identity`, when given, gets the file's identity as it was read (none
    // when it changed meanwhile, and then the digest is empty). `error`,
    // when given, gets the errno of an open or read that failed (0 when
    // the file was read, or when the name holds no regular file).
    static QByteArray ofFile(const QString& path, FileIdentity* identity = nullptr, int* error = nullptr);

private:
    struct Free {
        void operator()(XXH3_state_s* state) const;
    };
    std::unique_ptr<XXH3_state_s, Free> state_;
    bool failed_ = false;
};
