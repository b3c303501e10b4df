// The check a card module file passes before the system loader maps it.
//
// The loader maps each loadable segment of a shared object straight from
// its file and only finds out that the file ends early when the process
// touches a page past the end, which kills it with SIGBUS. A module copied
// incompletely is therefore read here first, through one descriptor, and
// refused unless it can be mapped whole.
//
// The loader also opens whatever lies at the path and waits as long as a
// FIFO there has no writer. What the path names is therefore looked at
// before anything opens it: only a regular file is opened, never waiting.
#pragma once

#include <string>

namespace ModuleFileCheck {

// Opens the card module file at `path` for the check: looks at what the
// path names first (following links, as the loader does) and refuses
// anything but a regular file with its kind, such as "not a regular file
// (a FIFO)" or "not a regular file (a symbolic link to a character
// device)" (a folder in the loader's words, "cannot read file data: Is a
// directory"), without opening it; then opens the file without ever
// waiting and refuses it when what was opened is not the regular file that
// was looked at (one put in its place in between). The descriptor on
// success (close-on-exec); -1 otherwise, with the reason in `refusal`,
// which stays empty when nothing is at the path.
int openModule(const char* path, std::string& refusal);

// Why the file open at `descriptor` is no longer the file that `path`
// names (another file or nothing put in its place); empty while it still
// is. Asked right before the loader opens the path itself.
std::string replaced(const char* path, int descriptor);

// Why the file open at `descriptor` cannot be loaded as a shared object of
// this machine, in the loader's manner of words (such as "invalid ELF
// header" or "file too short: ..."), without the file's path; empty when it
// is an ELF shared object of the bridge's own class, byte order, machine and
// ELF version whose program header table and every loadable segment lie
// inside the file. The file's size is that of the open file (fstat), and all
// of its bytes that are examined are read from the descriptor; a descriptor
// of anything but a regular file is refused with its kind, unread.
std::string refusal(int descriptor);

// `words`, one of the dynamic loader's messages ("invalid ELF header"), as
// the loader says it: in the language of the process's locale, as the C
// library's own messages are (unchanged where the catalog has no such
// message), so that a reason given here reads as one the loader gives.
std::string loaderWords(const char* words);

} // namespace ModuleFileCheck
