/* A plug-in whose entry point loads another plug-in ("inner") by asking for
 * its class, and notes the loading marker before and after. */
#include "../common/testbundle.h"

TESTBUNDLE_EXPORT void ext_main(void *bundle)
{
    (void)bundle;
    testbundle_note("before #I=%s", testbundle_asked());
    t_kivclass *inner = class_findbyname_casefree(gensym("box"), gensym("inner"));
    testbundle_note("inner %s", inner ? "found" : "missing");
    testbundle_note("after #I=%s", testbundle_asked());
    testbundle_register("outer");
}
