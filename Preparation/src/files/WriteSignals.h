// How a program of this project takes the signals a write can raise.
//
// A write past the file-size limit (ulimit -f, RLIMIT_FSIZE) raises
// SIGXFSZ, whose default ends the process at once: no line, a temporary
// file left behind, a run record left half-written. Ignored, the same
// write fails with EFBIG instead, which every writer reports as it
// reports a full disk, naming its file, and the earlier files are kept.
// The disposition is inherited by the tools a program starts (imgtool,
// the PSA ADAC tool), so that they too see a failed write and not a kill.
#pragma once

class WriteSignals {
public:
    // Called once, first thing, by every program's main().
    static void install();
};
