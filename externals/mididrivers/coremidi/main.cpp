// The bundle's entry: the loader calls it once when the driver is loaded.
#include "coremidi.h"

extern "C" __attribute__((visibility("default"))) void ext_main(void *)
{
    coremidi_classinit();
}
