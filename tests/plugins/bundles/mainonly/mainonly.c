/* An older plug-in whose entry point is called "main". */
#include "../common/testbundle.h"

TESTBUNDLE_EXPORT void mainonly_entry(void *bundle) __asm__("main");

void mainonly_entry(void *bundle)
{
    (void)bundle;
    testbundle_note("main #I=%s", testbundle_asked());
    testbundle_register("mainonly");
}
