/* A plug-in without an entry point of its own: the library it depends on
 * has "ext_main" and "main", which must not be taken for its own. */
#include "../common/testbundle.h"

TESTBUNDLE_EXPORT int noentry_value(void) { return 1; }
