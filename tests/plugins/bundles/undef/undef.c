/* A plug-in that calls a function the program does not have: its
 * executable cannot be loaded. */
#include "../common/testbundle.h"

void kivtest_no_such_function(void);

TESTBUNDLE_EXPORT void ext_main(void *bundle)
{
    (void)bundle;
    kivtest_no_such_function();
}
