// Where the modules of one ZVL run go, so that every front end names them
// alike: a single module is the output file itself; several are numbered
// from 0 after the output's name up to its first dot, in its folder, with
// its last suffix ("fw.zvl" gives "fw0.zvl", "fw1.zvl", ...).
#pragma once

#include <cstdint>

#include <QString>
#include <QStringList>

class ZvlModuleFiles {
public:
    // The number of modules a section of `sectionSize` bytes gives (at
    // least one).
    static int count(std::uint64_t sectionSize);
    // The file of module `index` of `count`.
    static QString path(const QString& outputPath, int index, int count);
    // The number that the file name `fileName` carries when it is named like
    // a numbered module after `outputPath` ("fw7.zvl" after "fw.zvl" gives
    // 7, written as `path` writes it: no sign, no leading zero); -1 for any
    // other name.
    static int moduleNumber(const QString& fileName, const QString& outputPath);
    // The files in the modules' folder that are named like numbered modules
    // after `outputPath` and that a run of `count` modules does not write,
    // in the order of their numbers: modules of an earlier, larger set (or
    // of a set of several modules before a run of one), which the run
    // leaves where they are, beside its own.
    static QStringList furtherFiles(const QString& outputPath, int count);
    // What a run of `count` modules says of those files before it writes
    // anything: the folder, how many there are and the first and last of
    // them; empty when there are none.
    static QString furtherFilesText(const QString& outputPath, int count);
};
