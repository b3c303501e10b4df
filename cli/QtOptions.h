// The options of Qt's graphical applications that a user may give any Qt
// program ("-platform xcb", "-style fusion", "-platformtheme gtk3", ...).
// The command-line program builds no graphical application, yet its earlier
// versions did, which took these options off the line before the commands
// saw it: they are taken off the same way, so that a line with them runs as
// it always ran and none of them becomes an option of a command.
#pragma once

#include <vector>

// `argv` without those options and the words they took, in Qt's order and
// by Qt's rules; ended by a null pointer as argv is. The first word, the
// program, is always kept.
std::vector<char*> withoutQtOptions(int argc, char** argv);
