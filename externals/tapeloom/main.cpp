// The tapeloom plug-in's entry point. The recorder object comes with its
// own code; what the plug-in holds so far is its library (the sample ring,
// the conversions, byte order), exported by name, and the cached table of
// common symbols that the library's users read by position.
#include "kiv/commonsyms.h"

extern "C" __attribute__((visibility("default"))) void ext_main(void *)
{
    common_symbols_init();
}
