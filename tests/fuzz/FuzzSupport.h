// What every fuzz target shares: a private folder for the input file, the
// message manager kept quiet, and the check that the heap in use while one
// input is handled stays within a multiple of its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include "DisplayMng.h"
#include "HeapPeak.h"

namespace fuzz {

inline void quiet(int, const wchar_t*) {}

// The folder of this process's input files; removed when the process ends.
inline QString folder()
{
    static QTemporaryDir dir;
    DisplayMng::getInstance()->displayCallback = &quiet;
    return dir.path();
}

// Writes the input under `name` in the private folder and returns its path.
inline QString writeInput(const QString& name, const std::uint8_t* data, std::size_t size)
{
    const QString path = folder() + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) != static_cast<qint64>(size)) {
        std::fprintf(stderr, "cannot write the fuzz input %s\n", qPrintable(path));
        std::abort();
    }
    return path;
}

// Aborts, so that the fuzzer keeps the input, when the heap in use while it
// lives rose above `perByte` bytes per input byte plus `fixed` bytes.
class HeapBound {
public:
    HeapBound(std::size_t inputSize, std::uint64_t perByte, std::uint64_t fixed)
        : allowed(perByte * inputSize + fixed)
    {
    }

    ~HeapBound()
    {
        const std::uint64_t used = peak.peak();
        if (used > allowed) {
            std::fprintf(stderr, "heap peak of %llu bytes exceeds the bound of %llu bytes\n",
                         static_cast<unsigned long long>(used), static_cast<unsigned long long>(allowed));
            std::abort();
        }
    }

    HeapBound(const HeapBound&) = delete;
    HeapBound& operator=(const HeapBound&) = delete;

private:
    HeapPeak peak;
    std::uint64_t allowed;
};

constexpr std::uint64_t kMiB = 1024 * 1024;

} // namespace fuzz
