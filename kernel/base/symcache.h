// Constant symbols looked up once at each place that names them: shared
// with the parts above the kernel, whose busy paths name the same texts
// on every call.
#ifndef KIV_KERNEL_BASE_SYMCACHE_H
#define KIV_KERNEL_BASE_SYMCACHE_H

#include <atomic>

#include "kiv/symbol.h"

// The symbol of a constant text, looked up on the first call at each place
// that names it and kept there (records live for the whole run): for texts
// that a busy path would otherwise look up on every call. Not for texts
// that the context substitution changes ("---" at the start). Any thread.
inline t_symbol *symtab_cached(std::atomic<t_symbol *> &slot, const char *text)
{
    t_symbol *s = slot.load(std::memory_order_acquire);
    if (!s && (s = gensym(text)) != nullptr)
        slot.store(s, std::memory_order_release);
    return s;
}
#define KIV_SYM(text)                                                  \
    symtab_cached(                                                     \
        []() -> std::atomic<t_symbol *> & {                            \
            static std::atomic<t_symbol *> slot{nullptr};              \
            return slot;                                               \
        }(),                                                           \
        text)

#endif
