#include "tests/support/kernel_start.h"

// Start-up steps of families that are being built right now are reached
// weakly, so the tests of one family build before its neighbour has landed.
extern "C" {
void systhread_init(void) __attribute__((weak));
void mess_init(void) __attribute__((weak));
void jpatcher_kernel_syms_init(void) __attribute__((weak));
long obex_init(void) __attribute__((weak));
}

namespace kivtest {

void kernel_start()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    if (systhread_init)
        systhread_init();
    if (mess_init)
        mess_init();
    if (obex_init)
        obex_init();
    if (jpatcher_kernel_syms_init)
        jpatcher_kernel_syms_init();
}

}  // namespace kivtest
