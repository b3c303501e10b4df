// A range of a file mapped into memory, for a segment that views the file's
// bytes where the kernel already holds them instead of a copy in a fresh
// buffer (whose pages the kernel must first zero). The mapping is private:
// a write through it changes this process's pages only, never the file.
//
// Another program may cut the file short while it is mapped. The pages past
// the file's new end then vanish from the mapping, and the next access to
// one would end the process with SIGBUS. A process-wide handler puts a page
// of zeros in place of each vanished page of a live mapping instead and
// marks the mapping cut short: the pass that was reading goes on over
// zeros, and whoever uses the bytes asks `cutShort` before anything made
// from them is written (`holding` finds the mapping from a pointer into
// it). A fault anywhere else goes to the handler that was there before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <QString>

class MappedBytes {
public:
    // Maps `length` bytes of the open file `fd` from `position` on, or
    // returns null when the file cannot be mapped (the caller reads it
    // instead). `length` must not run past the file's end: the caller
    // checks it against the file's size. `name` names the file in
    // messages.
    static std::shared_ptr<MappedBytes> map(int fd, std::uint64_t position, std::uint64_t length,
                                            const QString& name = QString());

    ~MappedBytes();
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;

    // The first mapped byte of the range asked for, and its length.
    std::uint8_t* data() const { return start_ + lead_; }
    std::size_t size() const { return size_; }
    const QString& name() const { return name_; }

    // True once a page of the mapping vanished because the file was cut
    // short; the bytes read since hold zeros there.
    bool cutShort() const;

    // The live mapping whose range holds `address`, or null.
    static const MappedBytes* holding(const void* address);

private:
    MappedBytes(std::uint8_t* start, std::size_t lead, std::size_t size, int slot, const QString& name)
        : start_(start), lead_(lead), size_(size), slot_(slot), name_(name)
    {
    }

    // The mapping begins on a page boundary, `lead_` bytes before the range.
    std::uint8_t* start_;
    std::size_t lead_;
    std::size_t size_;
    // The mapping's place in the table the fault handler reads.
    int slot_;
    QString name_;
};
