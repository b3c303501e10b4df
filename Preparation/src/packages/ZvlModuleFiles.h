// Where the modules of one ZVL run go, so that every front end names them
// alike: a single module is the output file itself; several are numbered
// from 0 after the output's name up to its first dot, in its folder, with
// its last suffix ("fw.zvl" gives "fw0.zvl", "fw1.zvl", ...).
#pragma once

#include <cstdint>

#include <QString>

class ZvlModuleFiles {
public:
    // The number of modules a section of `sectionSize` bytes gives (at
    // least one).
    static int count(std::uint64_t sectionSize);
    // The file of module `index` of `count`.
    static QString path(const QString& outputPath, int index, int count);
    // The first file of a run (the ELF input, the `count` modules, the
    // clear copy, in this order) that names the same file as an earlier
    // one: an output that would replace the input or another output of
    // the run. Empty when each names a file of its own.
    static QString repeatedFile(const QString& elfPath, const QString& outputPath, int count,
                                const QString& clearPath);
};
