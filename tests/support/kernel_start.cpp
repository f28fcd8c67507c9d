#include "tests/support/kernel_start.h"

#include "kernel/base/kernel_symbols.h"
#include "kernel/object/object_internal.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"

namespace kivtest {

// The kernel's start-up steps that have landed, in start-up order.
void kernel_start()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    systhread_init();
    mess_init();
    obex_init();
    objectmaker_init();
    jpatcher_kernel_syms_init();
}

}  // namespace kivtest
