/* A plug-in that ships with the program ("vtlfactoryexternal" "yes") but is
 * of version 8.1.9. */
#include "../common/testbundle.h"

TESTBUNDLE_EXPORT void ext_main(void *bundle)
{
    (void)bundle;
    testbundle_register("factory");
}
