// Binding the matrix/video extension's service functions. The extension is a
// plug-in outside the kernel that binds an object to "zindle"; the kernel asks
// that object by message name for each function it offers and uses them only
// once all of them are there.
#include <atomic>

#include "kernel/object/coreinit.h"
#include "kernel/object/obexzin_internal.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

namespace {

constexpr const char *kFunctionNames[OBEXZIN_COUNT] = {
    "exp_zin_object_getmethod",          "exp_zin_object_findregistered",
    "exp_kiv_zin_obex_zinob_get",        "exp_kiv_zin_method_is_attr",
    "exp_kiv_zin_method_is_undocumented", "exp_kiv_zin_method_is_groupreference",
    "exp_kiv_zin_obex_attrlist_get",     "exp_zin_mop_ioproc_tosym",
    "exp_kiv_zin_classex_get",           "exp_kiv_defer_method",
    "exp_kiv_zin_usurp_method"};

struct ObexZinState {
    // Written by obex_zin_init on the main thread before bound is set; read
    // by any thread once bound is seen set.
    method functions[OBEXZIN_COUNT] = {};
    std::atomic<bool> bound{false};
};

ObexZinState s_zin;

}  // namespace

extern "C" long obex_zin_init(void) noexcept
{
    if (s_zin.bound.load(std::memory_order_acquire))
        return 1;
    t_object *zindle = gensym("zindle")->s_thing;
    // Nothing bound (or a stale binding): nothing is asked.
    if (!zindle || object_isnogood(zindle))
        return 0;
    bool all = true;
    for (long i = 0; i < OBEXZIN_COUNT; i++) {
        s_zin.functions[i] = zgetfn(zindle, gensym(kFunctionNames[i]));
        all = all && s_zin.functions[i] != nullptr;
    }
    if (all)
        s_zin.bound.store(true, std::memory_order_release);
    return all ? 1 : 0;
}

method obex_zin_function(ObexZinFunction which)
{
    // Half a set of functions is never handed out.
    if (which < 0 || which >= OBEXZIN_COUNT || !s_zin.bound.load(std::memory_order_acquire))
        return nullptr;
    return s_zin.functions[which];
}

void obex_zin_test_reset()
{
    s_zin.bound.store(false, std::memory_order_release);
    for (method &fn : s_zin.functions)
        fn = nullptr;
}
