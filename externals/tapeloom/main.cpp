// The tapeloom plug-in's entry point: the recorder class tapeloom~ (also
// reached as mc.tapeloom~), beside the sound-file library the plug-in
// exports by name (the sample ring, the conversions, byte order and the
// streaming reader's opens).
#include "kiv/asyncfile.h"
#include "kiv/commonsyms.h"
#include "tapeloom.h"

extern "C" __attribute__((visibility("default"))) void ext_main(void *)
{
    common_symbols_init();
    asyncfile_callback_new(tapeloom::write_completion);
    tapeloom::tapeloom_makeclass();
}
