// The object layer's own start: the static message entries, the container
// classes, the class name spaces, the free map and the kernel's classes, in
// the order later steps rely on. Runs once, on the main thread, during
// kernel start-up and before other threads exist.
#include <atomic>

#include "kernel/base/atomarray_internal.h"
#include "kernel/base/dll_internal.h"
#include "kernel/base/hashtab_internal.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/base/kivstring_internal.h"
#include "kernel/base/linklist_internal.h"
#include "kernel/base/quickmap_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/obextester_internal.h"
#include "kernel/object/object_internal.h"
#include "kernel/object/outlet_internal.h"
#include "kernel/object/registry_internal.h"
#include "kernel/sched/graph_internal.h"
#include "kernel/services/kivcore.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/random.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"

namespace {

struct ObexInitState {
    // Set at the start of obex_init (allocation reads it) and at its end
    // (registration's read-only walk reads it); any thread reads them.
    std::atomic<bool> started{false};
    std::atomic<bool> complete{false};
};

ObexInitState s_init;

// The symbols the object layer keeps for the run.
void obex_init_symbols()
{
    static const char *const names[] = {"default", "object_clone", "methods", "stdargs", "all",
                                        "time",    "#S",           "stylenames", "parentstyle",
                                        "##fresh_#B##"};
    for (const char *name : names)
        gensym(name);
}

// The linked-list and hash-table classes, then the name spaces they are
// registered in.
long obex_init_containers()
{
    linklist_initclass();
    hashtab_initclass();
    if (class_namespaces_init() != 0) {
        error("couldn't make class namespace");
        return -1;
    }
    t_symbol *nobox = gensym("nobox");
    class_register(nobox, linklist_class());
    class_register(nobox, hashtab_class());
    class_register(nobox, hashtab_entry_class());
    return 0;
}

void obex_init_classes()
{
    method_object_initclass();
    dll_initclass();
    atomarray_init();
    attr_init();
    scheduler_init();
    reg_object_init();
    outlet_init();
    object_reference_initclass();
    string_initclass();
    dictionary_initclass();
    obex_tester_defer();
    obfile_init();
    quickmap_initclass();
    symobject_initclass();
    multinode_init();
    multigraph_initclass();
    kivcore_dynamiccolor_init();
}

}  // namespace

bool obex_isstarted() { return s_init.started.load(std::memory_order_acquire); }
bool obex_iscomplete() { return s_init.complete.load(std::memory_order_acquire); }

void obex_test_setflags(bool started, bool complete)
{
    s_init.started.store(started, std::memory_order_release);
    s_init.complete.store(complete, std::memory_order_release);
}

extern "C" long obex_init(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (s_init.started.exchange(true, std::memory_order_acq_rel))
        return 0;
    rand_setseed(0);
    rerand();
    dispatch_static_init();
    obex_init_symbols();
    if (obex_init_containers() != 0)
        return -1;
    if (registry_init() != 0) {
        error("couldn't make registered object namespace");
        return -1;
    }
    object_freemap_init();
    obex_init_classes();
    s_init.complete.store(true, std::memory_order_release);
    return 0;
}
