// A range of a file mapped into memory, for a segment that views the file's
// bytes where the kernel already holds them instead of a copy in a fresh
// buffer (whose pages the kernel must first zero). The mapping is private:
// a write through it changes this process's pages only, never the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class MappedBytes {
public:
    // Maps `length` bytes of the open file `fd` from `position` on, or
    // returns null when the file cannot be mapped (the caller reads it
    // instead). `length` must not run past the file's end: the caller
    // checks it against the file's size.
    static std::shared_ptr<MappedBytes> map(int fd, std::uint64_t position, std::uint64_t length);

    ~MappedBytes();
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;

    // The first mapped byte of the range asked for, and its length.
    std::uint8_t* data() const { return start_ + lead_; }
    std::size_t size() const { return size_; }

private:
    MappedBytes(std::uint8_t* start, std::size_t lead, std::size_t size) : start_(start), lead_(lead), size_(size) {}

    // The mapping begins on a page boundary, `lead_` bytes before the range.
    std::uint8_t* start_;
    std::size_t lead_;
    std::size_t size_;
};
