#include "kernel/files/fileerror.h"

#include <cstdio>
#include <cstring>

const char *fileerror_suffix(long err)
{
    // The reason in the C locale's words whatever the user's language, as
    // the rest of the messages are: strerrordesc_np is never translated.
    thread_local char text[160];
    text[0] = 0;
    const char *reason = err < -1 && err > -4096 ? strerrordesc_np(static_cast<int>(-err)) : nullptr;
    if (reason)
        std::snprintf(text, sizeof text, ": %s", reason);
    return text;
}
