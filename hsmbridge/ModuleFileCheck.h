// The check a card module file passes before the system loader maps it.
//
// The loader maps each loadable segment of a shared object straight from
// its file and only finds out that the file ends early when the process
// touches a page past the end, which kills it with SIGBUS. A module copied
// incompletely is therefore read here first, through the descriptor the
// caller opened, and refused unless it can be mapped whole.
#pragma once

#include <string>

namespace ModuleFileCheck {

// Why the file open at `descriptor` cannot be loaded as a shared object of
// this machine, in the loader's manner of words (such as "invalid ELF
// header" or "file too short: ..."), without the file's path; empty when it
// is an ELF shared object of the bridge's own class, byte order, machine and
// ELF version whose program header table and every loadable segment lie
// inside the file. The file's size is that of the open file (fstat), and all
// of its bytes that are examined are read from the descriptor.
std::string refusal(int descriptor);

// `words`, one of the dynamic loader's messages ("invalid ELF header"), as
// the loader says it: in the language of the process's locale, as the C
// library's own messages are (unchanged where the catalog has no such
// message), so that a reason given here reads as one the loader gives.
std::string loaderWords(const char* words);

} // namespace ModuleFileCheck
