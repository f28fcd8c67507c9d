/*
 * The test bundle "capture.kvo": documents that the program runs in the
 * tests make "capture~" and "mc.capture~" known with "kiv objectfile".
 */
#include "capture.h"

__attribute__((visibility("default"))) void ext_main(void *bundle)
{
    (void)bundle;
    capture_initclasses();
}
