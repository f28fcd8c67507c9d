// The bundle's entry: the loader calls it once when the driver is loaded.
#include "virtualmidi.h"

extern "C" __attribute__((visibility("default"))) void ext_main(void *)
{
    virtualmidi_classinit();
}
