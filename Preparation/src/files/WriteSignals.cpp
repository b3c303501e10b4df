/*
 * Sets SIGXFSZ to be ignored for the whole process; the earlier disposition is discarded and
 * cannot be restored.
 */
#include "WriteSignals.h"

#include <csignal>

void WriteSignals::install()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}
