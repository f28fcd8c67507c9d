// Fuzz target for the window object's script keywords: any bytes become
// "window" messages (known keywords, and names of any bytes and length up
// to 300 characters) with any atoms (NaN, infinities, huge and tiny
// numbers, symbols), "exec" and "savewindow", sent to the window object of
// a view of a small document. Beside the sanitizers' checks it asserts
// that the view's rectangle stays finite and within 2^31 after every
// "exec", and that the document's boxes are unchanged at the end.
#include <fuzzer/FuzzedDataProvider.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "kernel/host.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/ui/uitest.h"
#include "shell/menus/jmenu.h"
#include "ui/windows/jwind.h"

namespace {

[[noreturn]] void fail(const char *what, const std::string &text = "")
{
    kivfuzz::fail("windowobject_keywords_fuzz", what, text);
}

const char *const kKeywords[] = {"flags",     "title",           "notitle", "menu",   "nomenu",
                                 "zoom",      "size",            "windowrect", "constrain", "constraincontent",
                                 "exec",      "getsize",         "getwindowrect", "getflags", "gettitle"};
const char *const kFlags[] = {"nogrow", "grow",  "nofloat", "float",    "notitle", "title",    "nozoom",
                              "zoom",   "noclose", "close", "minimize", "nominimize", "menu", "nomenu",
                              "maximize", "restore", "hud", "nohud"};

t_atom any_atom(FuzzedDataProvider &in)
{
    t_atom a;
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0: atom_setfloat(&a, std::numeric_limits<double>::quiet_NaN()); break;
    case 1: atom_setfloat(&a, in.ConsumeBool() ? 1e300 : -1e300); break;
    case 2: atom_setfloat(&a, in.ConsumeFloatingPoint<double>()); break;
    case 3: atom_setlong(&a, in.ConsumeIntegral<t_atom_long>()); break;
    case 4: atom_setsym(&a, gensym(kFlags[in.ConsumeIntegralInRange<size_t>(0, std::size(kFlags) - 1)])); break;
    default: atom_setsym(&a, gensym(in.ConsumeRandomLengthString(40).c_str())); break;
    }
    return a;
}

void check_rect(t_object *view)
{
    t_rect r{};
    patcherview_get_rect(view, &r);
    for (double v : {r.x, r.y, r.width, r.height})
        if (!std::isfinite(v) || std::fabs(v) > 2147483648.0)
            fail("the view's rectangle left the range", std::to_string(v));
}

// The run ends as the program's does: the shut-down steps free what the
// start-up and the first inputs made for the process (the menus' interface
// among them), then the toolkit's singletons go. Without it the leak check
// at exit found what only the shut-down frees.
void stop()
{
    kiv_host_stop();
    juce::DeletedAtShutdown::deleteAll();
    juce::MessageManager::deleteInstance();
}

void start()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    juce::MessageManager::getInstance();
    kivfuzz::start_quietly();
    std::atexit(stop);
    patcherview_initclass();
    jwind_initclass();
    // The menus' interface is read once, on first use, and kept for the
    // process: read it here, so the first input is not charged with it.
    jmenu_cleartargetwind(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    start();
    FuzzedDataProvider in(data, size);
    t_object *p = kivtest::ui_patcher(kivtest::ui_document({kivtest::ui_box("obj-1", "t b", 20, 20)}));
    if (!p)
        return 0;
    t_object *view = kivtest::ui_bareview(p);
    t_atom owner;
    atom_setobj(&owner, view);
    auto *wind = view ? static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jwind"), 1, &owner)) : nullptr;
    if (!wind) {
        object_free(p);
        return 0;
    }
    for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
        std::vector<t_atom> atoms;
        const int kind = in.ConsumeIntegralInRange<int>(0, 9);
        if (kind == 0) {
            void *b = binbuf_new();
            object_method(wind, gensym("savewindow"), b, gensym("#P"));
            object_free(b);
            continue;
        }
        t_atom k;
        if (kind < 7)
            atom_setsym(&k, gensym(kKeywords[in.ConsumeIntegralInRange<size_t>(0, std::size(kKeywords) - 1)]));
        else if (kind < 9)
            atom_setsym(&k, gensym(in.ConsumeRandomLengthString(300).c_str()));
        else
            k = any_atom(in);
        atoms.push_back(k);
        const int n = in.ConsumeIntegralInRange<int>(0, 6);
        for (int i = 0; i < n; ++i)
            atoms.push_back(any_atom(in));
        object_method_typed(wind, gensym("window"), static_cast<long>(atoms.size()), atoms.data(), nullptr);
        if (atom_gettype(&k) == A_SYM && atom_getsym(&k) == gensym("exec"))
            check_rect(view);
    }
    t_atom exec;
    atom_setsym(&exec, gensym("exec"));
    object_method_typed(wind, gensym("window"), 1, &exec, nullptr);
    check_rect(view);
    if (!jpatcher_getboxfromid(p, gensym("obj-1")) || jpatcher_get_firstobject(p) != jpatcher_getboxfromid(p, gensym("obj-1")))
        fail("the document changed");
    object_free(wind);
    object_free(view);
    object_free(p);
    return 0;
}
