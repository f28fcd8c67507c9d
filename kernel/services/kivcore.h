// The core service interface: the kernel's road into the application for
// console output (and, as the application grows, class prototypes,
// parameters, dynamic colours and plug-in loading). The application
// registers one static implementation at the start of early start-up; until
// then, and in headless programs and tests, a default implementation writes
// each post as one line to standard output.
#ifndef KIV_KERNEL_SERVICES_KIVCORE_H
#define KIV_KERNEL_SERVICES_KIVCORE_H

#include "kiv/object.h"

class kivcore_interface {
public:
    // Hands one posted line to the console: object (or null), kind (0 info,
    // 1 error, 2 warning, 3 internal fault), row flags, text.
    virtual void object_poststring(t_object *x, long kind, long flags, const char *text) = 0;

protected:
    ~kivcore_interface() = default;
};

extern "C" {
// Registers the application's core service object (null restores the
// default). The kernel never owns or frees it. Main thread, before use.
KIV_EXPORT void kivcore_set_interface(kivcore_interface *core);

// Forwards, arguments unchanged, to the registered core service object.
KIV_EXPORT void kivcore_object_poststring(t_object *x, long kind, long flags, const char *text);
}

#endif
