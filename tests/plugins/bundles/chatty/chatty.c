/* A plug-in that writes to standard error while its executable loads: two
 * lines, the second longer than a console line. */
#include "../common/testbundle.h"

__attribute__((constructor)) static void chatty_loading(void)
{
    fputs("chatty: loading\n", stderr);
    for (int i = 0; i < 300; ++i)
        fputc('c', stderr);
    fputc('\n', stderr);
}

TESTBUNDLE_EXPORT void ext_main(void *bundle)
{
    (void)bundle;
    testbundle_register("chatty");
}
