// The SHA-256 of a file's bytes, computed while they pass: the set writer
// feeds it every piece it writes, so that the intent record names the run's
// new file by what it holds with no second read of a large output; the next
// start reads a target once to tell whether it still holds those bytes.
#pragma once

#include <memory>

#include <QByteArray>
#include <QString>

struct evp_md_ctx_st;

class ContentDigest {
public:
    static constexpr int kBytes = 32;

    ContentDigest();
    ~ContentDigest();
    ContentDigest(const ContentDigest&) = delete;
    ContentDigest& operator=(const ContentDigest&) = delete;

    void add(const char* data, qint64 size);
    // The digest of every byte added; empty when the hash library failed.
    QByteArray finish();

    // The digest of the regular file `path` names (no link followed), read
    // in pieces; empty when it is no regular file or cannot be read whole.
    static QByteArray ofFile(const QString& path);

private:
    struct Free {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> context_;
    bool failed_ = false;
};
