/* A plug-in as it should be: "ext_main" registers a box class under the
 * name it is loaded for. */
#include "../common/testbundle.h"

TESTBUNDLE_EXPORT void ext_main(void *bundle)
{
    testbundle_note("ext_main #I=%s bundle=%s", testbundle_asked(), bundle ? "given" : "null");
    testbundle_register(testbundle_asked());
}
