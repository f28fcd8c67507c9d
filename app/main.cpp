// The kiv program. Until the patcher layer and the application shell exist it
// starts what exists of the kernel, reports on standard output, and exits.
#include "kernel/base/kernel_symbols.h"
#include "kernel/object/object_internal.h"
#include "kiv/kiv.h"

int main(int argc, char **argv)
{
    post("Kiv is starting: %s", KIV_VERSION_TEXT);
    systhread_init();
    mess_init();
    obex_init();
    m_obj_init();
    jpatcher_kernel_syms_init();
    for (int i = 1; i < argc; ++i)
        post("kiv: %s: opening files needs the patcher layer, which is not built yet", argv[i]);
    post("Kiv is quitting");
    return 0;
}
