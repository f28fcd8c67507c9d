// The start-up of the patcher interface library: its class initialisers,
// called once per run in a fixed order (later ones use classes and symbols
// of earlier ones), each timed in the start-up log when that is on. An
// initialiser whose part is not built yet is a named step that does
// nothing, so the log shows where it stands; when its part lands, the part
// gives the step its function.
#include <atomic>
#include <cstddef>

#include "kernel/base/kiv_assert.h"
#include "kiv/commonsyms.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/jpatchereditor.h"
#include "kiv/syslog.h"
#include "kiv/systimer.h"
#include "patcher/boxgroups.h"
#include "patcher/editing/controller_internal.h"
#include "patcher/editing/indexmap.h"
#include "patcher/editing/jpatchereditor_internal.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/objdata.h"
#include "patcher/parameters/mapping_internal.h"

// The initialisers that live in other files of the patcher part.
void jboxview_init();
void wiretap_startup();
void jpreset_startup();
void objdata_startup_step();
void patchertabimpl_classinit();
// The bpatcher box.
void jbpatcher_initclass();

namespace {

t_symbol *sym(const char *text) { return gensym(text); }

// A part that is not built yet.
void unbuilt() {}

// The patcher's own classes (the patcher, its controller and undo manager,
// cords, text fields, the object, inlet and outlet boxes) are built
// together the first time any of them is asked for, not here: their
// places in the list stand for that deferred build.
void patcher_classes() {}

// ---- Three classes small enough to be made here --------------------------------------------

struct t_qd {
    t_object ob;
};
void *qd_new(t_symbol *, long, t_atom *)
{
    t_kivclass *c = class_findbyname(sym("nobox"), sym("qd"));
    return c ? object_alloc(c) : nullptr;
}
void qd_initclass()
{
    if (class_getifloaded(sym("nobox"), sym("qd")))
        return;
    auto b = classbuild<t_qd>::make<qd_new, nullptr>("qd");
    b.registerclass("nobox");
}

// The browser's model; its queries belong to the browser, which answers
// nothing yet.
struct t_browsermodel {
    t_object ob;
    t_symbol *basequery;
};
void *browsermodel_new(t_symbol *, long, t_atom *)
{
    t_kivclass *c = class_findbyname(sym("nobox"), sym("browsermodel"));
    return c ? object_alloc(c) : nullptr;
}
void browsermodel_basequery(t_browsermodel *x, t_symbol *query) { x->basequery = query; }
void browsermodel_query(t_browsermodel *, t_symbol *, long, t_atom *) {}
void browsermodel_initclass()
{
    if (class_getifloaded(sym("nobox"), sym("browsermodel")))
        return;
    auto b = classbuild<t_browsermodel>::make<browsermodel_new, nullptr>("browsermodel");
    b.addmethod<browsermodel_basequery>("basequery");
    b.addmethod<browsermodel_query>("query");
    b.registerclass("nobox");
}

void objdata() { objdata_startup_step(); }
void syms() { jpatcher_syms_init(); }

struct initialiser {
    const char *name;
    void (*fn)();
};

// In this order; the numbers are their places.
const initialiser kInitialisers[] = {
    {"jboxview_init", jboxview_init},                                  // 1
    {"jpatcher_syms_init", syms},
    {"mgraphics_initclass", unbuilt},
    {"jgraphics_init", unbuilt},
    {"patcherview_initjuce", unbuilt},                                 // 5
    {"patcherview_initclass", unbuilt},
    {"jwind_initclass", unbuilt},
    {"jpatchline_initclass", patcher_classes},
    {"jpatchercontroller_initclass", patcher_classes},
    {"undomanager_initclass", patcher_classes},                        // 10
    {"jsoundfile_initclass", unbuilt},
    {"localize_init", localize_init},
    {"jnewobj_initclass", patcher_classes},
    {"textfield_initclass", patcher_classes},
    {"jinlet_initclass", patcher_classes},                             // 15
    {"joutlet_initclass", patcher_classes},
    {"clipboard_initclass", clipboard_initclass},
    {"kivwindow_initclass", unbuilt},
    {"kivcefbrowser_initclass", unbuilt},
    {"jglbox_initclass", unbuilt},                                     // 20
    {"qd_initclass", qd_initclass},
    {"jbpatcher_initclass", jbpatcher_initclass},
    {"jpatcherholder_initclass", unbuilt},
    {"jpopupholder_initclass", unbuilt},
    {"jgraphics_tester_initclass", unbuilt},                           // 25
    {"jdatatest_initclass", unbuilt},
    {"indexmap_initclass", indexmap_initclass},
    {"jdataview_initclass", unbuilt},
    {"jdatatree_initclass", unbuilt},
    {"jinspector_initclass", unbuilt},                                 // 30
    {"jdrag_initclass", unbuilt},
    {"wiretap_initclass", wiretap_startup},
    {"unibrowser_initclass", unbuilt},
    {"unibrowser_search_initclass", unbuilt},
    {"unibrowser_communicator_initclass", unbuilt},                    // 35
    {"refbarwindow_initclass", unbuilt},
    {"snapshotwindow_initclass", unbuilt},
    {"jed_initclass", unbuilt},
    {"drawercontroller_initclass", unbuilt},
    {"jpreset_initclass", jpreset_startup},                            // 40
    {"boxlayer_initclass", unbuilt},
    {"vellwind_initclass", unbuilt},
    {"dependencylist_initclass", unbuilt},
    {"dependency_initclass", unbuilt},
    {"objdata_init", objdata},                                         // 45
    {"querykind_initclass", unbuilt},
    {"querylist_initclass", unbuilt},
    {"refbar_initclass", unbuilt},
    {"obc_initclass", unbuilt},
    {"parameter_map_init", parameter_map_init},                        // 50
    {"projectview_initclass", unbuilt},
    {"jpluginwrapper_initclass", unbuilt},
    {"jaudiowrapper_initclass", unbuilt},
    {"jipcwrapper_initclass", unbuilt},
    {"colorpanel_initclass", unbuilt},                                 // 55
    {"markup_initclass", unbuilt},
    {"dictionaryview_initclass", unbuilt},
    {"helpover_initclass", unbuilt},
    {"draglist_initclass", unbuilt},
    {"toolbarmeterslider_initclass", unbuilt},                         // 60
    {"toolbarquopstatus_initclass", unbuilt},
    {"toolbarsearchbar_initclass", unbuilt},
    {"toolbartitle_initclass", unbuilt},
    {"viewzoommenu_initclass", unbuilt},
    {"patcherbrowser_initclass", unbuilt},                             // 65
    {"toolbartransport_initclass", unbuilt},
    {"toolbarcalendar_initclass", unbuilt},
    {"browsermodel_initclass", browsermodel_initclass},
    {"results_initclass", unbuilt},
    {"browsercategories_initclass", unbuilt},                          // 70
    {"playcircle_initclass", unbuilt},
    {"photogrid2_initclass", unbuilt},
    {"colorwell_initclass", unbuilt},
    {"favoritesave_initclass", unbuilt},
    {"projectsave_initclass", unbuilt},                                // 75
    {"svgcolor_initclass", unbuilt},
    {"palettepopup_initclass", unbuilt},
    {"collection_initclass", unbuilt},
    {"lesson_initclass", unbuilt},
    {"lessonwindow_initclass", unbuilt},                               // 80
    {"lessonbrowser_initclass", unbuilt},
    {"closebutton_initclass", unbuilt},
    {"calendargrid_initclass", unbuilt},
    {"calendar_init", unbuilt},
    {"calendarstream_initclass", unbuilt},                             // 85
    {"coloreditor_initclass", unbuilt},
    {"colorpopup_initclass", unbuilt},
    {"objectsearch_initclass", unbuilt},
    {"objectcollection_initclass", objectcollection_initclass},
    {"caption_initclass", unbuilt},                                    // 90
    {"rectbar_initclass", unbuilt},
    {"toolbarautosavesnapshot_initclass", unbuilt},
    {"toolbarsnapshotmenu_initclass", unbuilt},
    {"toolbaraudiopower_initclass", unbuilt},
    // The kernel's file-format table already holds the patcher's formats.
    {"jpatcher_registerfileformats", unbuilt},                         // 95
    {"jboxgroup_initclass", jboxgroup_initclass},
    {"tourguide_initclass", unbuilt},
    {"jmidifile_initclass", unbuilt},
    {"chooser_initclass", unbuilt},
};
static_assert(sizeof kInitialisers / sizeof kInitialisers[0] == 99, "the library has 99 initialisers");

// Set by the first call of a run, cleared when the host stops, so that a
// host started again in the same process starts the library again.
std::atomic<bool> s_started{false};
// How long the last run of the whole list took (ms).
double s_lastduration = 0;

void run(const initialiser &init, bool logged)
{
    if (!logged) {
        init.fn();
        return;
    }
    cpost("-> %s(%s)\n", init.name, "");
    double began = systimer_gettime();
    init.fn();
    cpost("<- %s(%s): %0.3f\n", init.name, "", systimer_gettime() - began);
}

void jpatcher_api_stop() { s_started.store(false); }

}  // namespace

extern "C" void jpatcher_api_init(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (s_started.exchange(true))
        return;
    // The entry class of the patcher tabs comes with the library's other
    // internal classes.
    double began = systimer_gettime();
    patchertabimpl_classinit();
    for (const initialiser &init : kInitialisers) {
        // Asked before each one: an initialiser may switch the log.
        bool logged = sym("g_kiv_startuplog")->s_thing != nullptr;
        try {
            run(init, logged);
        } catch (const std::exception &) {
            cpost("%s: out of memory\n", init.name);
        }
    }
    s_lastduration = systimer_gettime() - began;
}

double jpatcher_api_lastduration() { return s_lastduration; }
void jpatcher_api_test_reset() { s_started.store(false); }

namespace {

void api_init_step() { jpatcher_api_init(); }

// Right after the patcher's symbols, objects and services.
[[maybe_unused]] const long s_api_step =
    kiv_host_addstep(KIV_HOST_STARTUP, KIV_HOST_RANK_PATCHER + 100, "jpatcher_api_init", api_init_step);
[[maybe_unused]] const long s_api_stop =
    kiv_host_addstep(KIV_HOST_SHUTDOWN, KIV_HOST_STOP_RELEASE + 27, "jpatcher_api_stop", jpatcher_api_stop);

}  // namespace
