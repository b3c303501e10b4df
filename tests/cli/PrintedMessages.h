// The message sink of the suites' helper programs: every message of the
// library as one line on standard output, its level first.
#pragma once

#include <cstdio>
#include <cwchar>

inline void printMessage(int level, const wchar_t* text)
{
    std::printf("%d %ls\n", level, text);
    std::fflush(stdout);
}
