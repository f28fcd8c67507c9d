// Process-wide run-mode settings that the application owns and the kernel
// reads. They live in the kernel so that kernel code and tests can run
// without the application; the application writes them during early
// start-up and from the application object's messages.
#ifndef KIV_KERNEL_SERVICES_APPFLAGS_H
#define KIV_KERNEL_SERVICES_APPFLAGS_H

#include "kernel/host.h"  // the target flag bits
#include "kiv/types.h"

extern "C" {
// Run-mode bits (KIV_TARGET_*); kiv_host_start ORs the host's in before
// any start-up step runs.
KIV_EXPORT extern long g_kiv_target_flags;
// Set from "--log" (kiv_host_args) before the start: time the start-up
// steps.
KIV_EXPORT extern long g_kiv_startuplog;
// The "dbug" switch of the application object: extra kernel diagnostics.
KIV_EXPORT extern short g_kiv_debug;
// The trace switch: non-zero while message tracing (the message debugger)
// is on. Written on the main thread, read by the senders of every thread.
KIV_EXPORT extern char g_kiv_trace;
// The quitting flag: set once the application has decided to quit; never
// cleared. Main thread writes, any thread reads.
KIV_EXPORT extern char g_kiv_quit;

// The same two words under names of the library's own, for the kernel's
// senders, which test them at every send: read through these they cost one
// load each (the exported names are reached through an indirection in
// position-independent code). Never exported.
extern char kiv_trace_word __attribute__((visibility("hidden")));
extern long kiv_target_flags_word __attribute__((visibility("hidden")));

// The mirror setting ("setmirrortoconsole"): post and error also write to
// the system log. Any thread may read it.
KIV_EXPORT void kiv_setmirrortoconsole(long on) KIV_NOEXCEPT;
KIV_EXPORT long kiv_getmirrortoconsole(void) KIV_NOEXCEPT;
}

#endif
