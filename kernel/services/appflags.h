// Process-wide run-mode settings that the application owns and the kernel
// reads. They live in the kernel so that kernel code and tests can run
// without the application; the application writes them during early
// start-up and from the application object's messages.
#ifndef KIV_KERNEL_SERVICES_APPFLAGS_H
#define KIV_KERNEL_SERVICES_APPFLAGS_H

#include "kiv/types.h"

// Target flag bits.
enum : long {
    KIV_TARGET_RECORD_OUTLETS = 0x1,   // outlet recording, debugger stop loop
    KIV_TARGET_NO_POSTREDIRECT = 0x4,  // no capture of plug-in error output
    KIV_TARGET_VELLWIND = 0x8,         // "vellwind" windows in the patcher walk
    KIV_TARGET_NO_TIMERTHREAD = 0x10   // kernel start-up starts no timer thread
};

extern "C" {
// Run-mode bits; early start-up ORs 0x6 in before the kernel starts.
KIV_EXPORT extern long g_kiv_target_flags;
// Set from "--log" before the kernel starts: time the start-up steps.
KIV_EXPORT extern long g_kiv_startuplog;
// The "dbug" switch of the application object: extra kernel diagnostics.
KIV_EXPORT extern short g_kiv_debug;
// The trace switch: non-zero while message tracing (the message debugger)
// is on. Written on the main thread, read by the senders of every thread.
KIV_EXPORT extern char g_kiv_trace;
// The quitting flag: set once the application has decided to quit; never
// cleared. Main thread writes, any thread reads.
KIV_EXPORT extern char g_kiv_quit;

// The mirror setting ("setmirrortoconsole"): post and error also write to
// the system log. Any thread may read it.
KIV_EXPORT void kiv_setmirrortoconsole(long on) KIV_NOEXCEPT;
KIV_EXPORT long kiv_getmirrortoconsole(void) KIV_NOEXCEPT;
}

#endif
