// How every program of this project takes its signals from its very first
// moment.
//
// A signal that arrives before main() (the libraries' initialisers of a
// program linked to Qt, OpenSSL and the preparation library take a good
// part of a second on a slow machine) would still find the signal's own
// action: the program would end without its stop line, and a file-size
// limit would still end it by SIGXFSZ. QUILLON_PROGRAM_START puts the
// installation into the program's pre-initialisation array, which the
// dynamic loader runs once every library is loaded and relocated, before
// any library's initialiser; main() then has nothing left to install.
#pragma once

#include "TerminationRequests.h"
#include "WriteSignals.h"

// `descriptor` and `prefix`: where and how the program says its stop line
// (see TerminationRequests::install).
#define QUILLON_PROGRAM_START(descriptor, prefix)                                                                  \
    namespace {                                                                                                    \
    void quillonProgramStart(int, char**, char**)                                                                  \
    {                                                                                                              \
        WriteSignals::install();                                                                                   \
        TerminationRequests::install(descriptor, prefix);                                                          \
    }                                                                                                              \
    }                                                                                                              \
    __attribute__((section(".preinit_array"), used)) static void (*quillonProgramStartEntry)(int, char**, char**) = \
        quillonProgramStart;
