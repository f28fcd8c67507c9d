// The built-in classes' start-up step: every family of built-in classes,
// registered beside its code (KIV_BUILTIN_FAMILY), is set up in the order
// of its place in the built-in table.
//
// Most families are only ever reached by name, so their classes register
// when one of their names is first asked for (class_defer_build); run all
// at once, they register in the table's order. A family stays at start-up
// when its set-up does more than register classes that something may need
// before any of its names is asked for: "kivpcre" (the kernel's regular
// expressions; main thread only), "through" (the relays every send,
// receive, value and MIDI input makes reach its class directly). "dict"
// waits too: its editor comes through its class-registration hook, which
// runs whenever the class registers. Two families are split: the
// operators' class-name table entries (main thread only) and the MIDI
// relays and dispatcher's hooks stay at start-up, their classes wait.
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/regexp.h"
#include "kiv/syslog.h"
#include "objects/keyboard.h"
#include "objects/legacy.h"

namespace {

// The kernel's regular expressions keep their place in the built-in order.
KIV_BUILTIN_FAMILY("kivpcre", 160, kivpcre_init);

// Written once by the start-up step on the main thread.
bool s_done = false;

void kiv_internals_init()
{
    if (s_done)
        return;
    s_done = true;
    long refused = 0;
    const classbuild_family *const *bad = classbuild_refusedfamilies(&refused);
    for (long i = 0; i < refused; ++i)
        cpost("builtin family %s refused (place %ld)\n", bad[i]->name ? bad[i]->name : "", bad[i]->place);
    long count = 0;
    const classbuild_family *const *families = classbuild_families(&count);
    for (long i = 0; i < count; ++i) {
        const classbuild_family &f = *families[i];
        if (!f.names) {
            f.setup();
            continue;
        }
        if (f.eager)
            f.eager();
        class_defer_build(f.name, f.names, f.count, f.setup);
    }
}

// The classes registered right after the table, in the same step: the
// keyboard's and the legacy words'.
void kiv_internals_late_init()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    key_initclass();
    keyup_initclass();
    legacy_words_init();
    pcontrol_initclass();
}

void internals_initclass()
{
    kiv_internals_init();
    kiv_internals_late_init();
}

}  // namespace

// After the kernel, the plug-in part and the patcher layer: the classes
// stand, or wait for their first use, before any start-up folder or
// patcher names them.
KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_OBJECTS, internals_initclass);
