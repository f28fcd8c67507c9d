/* The plug-in that "outer" loads. */
#include "../common/testbundle.h"

TESTBUNDLE_EXPORT void ext_main(void *bundle)
{
    (void)bundle;
    testbundle_note("ext_main #I=%s", testbundle_asked());
    testbundle_register("inner");
}
