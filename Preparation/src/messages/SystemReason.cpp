#include "SystemReason.h"

#include <cstring>

QString systemReason(int error)
{
    char buffer[256] = {};
    // The GNU strerror_r hands back a pointer that need not be `buffer`; it
    // is safe on any thread, unlike strerror.
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}
