// The hand-over to the older plug-in framework. What the framework does
// with the addresses is its own business: the program only looks for it,
// loads it and calls its entry points, and uses none of their results.
#include "plugins/machoglue.h"

#include <dlfcn.h>
#include <new>
#include <string>
#include <utility>

#include "kernel/base/kiv_assert.h"
#include "kernel/files/bundle.h"
#include "kernel/host.h"
#include "kiv/path.h"
#include "plugins/plugins_internal.h"

// Carries the program's functions over to a separately loaded framework at start-up and lets it go
// at shut-down. machoglue_init runs the hand-over once: machoglue_get finds the bundle, dlopen
// loads its executable, and the functions in kLinks each send one family of the registered table
// through link_family to the framework's setters. The state they share sits in s_glue, so the
// table must be registered before machoglue_init runs. A bundle that is not found or does not load
// ends the hand-over early, and the caller is not told.
struct machoglue_bundle {
    bundle_info bundle;
    void *code = nullptr;  // the executable, once loaded
};

namespace {

struct GlueState {
    // Main thread, all of them.
    const machoglue_family *table = nullptr;  // the program's, registered at start-up
    machoglue_bundle *framework = nullptr;    // what machoglue_init found, loaded or not
    bool done = false;                        // machoglue_init ran
    bool testfolders = false;                 // the folders below replace the real ones
    std::string privatefolder;
    std::string systemfolder;
};

GlueState s_glue;

// The program's own "Frameworks" folder, beside its executable; empty when
// the program's folder is unknown.
std::string private_folder()
{
    // An empty test folder is returned as it is, so a test can switch off this place without
    // falling back to the real one.
    if (s_glue.testfolders)
        return s_glue.privatefolder;
    char native[KIV_PATH_CHARS];
    short app = path_getapppath();
    if (!app || path_toabsolutesystempath(app, "Frameworks", native) != 0)
        return "";
    return native;
}

std::string system_folder() { return s_glue.testfolders ? s_glue.systemfolder : kMachoglueSystemFolder; }

// Hands each function of the family to its setter, when the framework has
// one.
void link_family(size_t index)
{
    // Null covers both no framework and one found but not loaded, so a link function called before
    // machoglue_init or after machoglue_close does nothing.
    void *code = s_glue.framework ? s_glue.framework->code : nullptr;
    if (!code || !s_glue.table)
        return;
    const machoglue_family &family = s_glue.table[index];
    std::string setter;
    for (size_t i = 0; i < family.count; ++i) {
        setter.assign("fset_").append(family.names[i].name);
        // Only setters defined in the framework's own file count; one found in a library it
        // depends on is not called.
        if (void *fn = plugins_own_symbol(code, setter.c_str()))
            reinterpret_cast<void (*)(void *)>(fn)(reinterpret_cast<void *>(family.names[i].fn));
    }
}

}  // namespace

// Families are numbered from 1 and the table from 0: machoglue_link7_path passes 7 - 1 and hands
// over s_glue.table[6]. The number alone picks the family, not the function's name.
#define KIV_MACHOGLUE_LINK(number, name) \
    extern "C" void name(void) { link_family(number - 1); }
KIV_MACHOGLUE_LINK(1, machoglue_link1_basic)
KIV_MACHOGLUE_LINK(2, machoglue_link2_scheduler)
KIV_MACHOGLUE_LINK(3, machoglue_link3_binbuf)
KIV_MACHOGLUE_LINK(4, machoglue_link4_loading)
KIV_MACHOGLUE_LINK(5, machoglue_link5_patcher)
KIV_MACHOGLUE_LINK(6, machoglue_link6_windows)
KIV_MACHOGLUE_LINK(7, machoglue_link7_path)
KIV_MACHOGLUE_LINK(8, machoglue_link8_timeqtimage)
KIV_MACHOGLUE_LINK(9, machoglue_link9_systhread)
KIV_MACHOGLUE_LINK(10, machoglue_link10_linklist)
KIV_MACHOGLUE_LINK(11, machoglue_link11_sysmenu)
KIV_MACHOGLUE_LINK(12, machoglue_link12_obex)
KIV_MACHOGLUE_LINK(13, machoglue_link13_attribute)
KIV_MACHOGLUE_LINK(14, machoglue_link14_systhread)
KIV_MACHOGLUE_LINK(15, machoglue_link15_bitwrap)
KIV_MACHOGLUE_LINK(16, machoglue_link16_timeline)
KIV_MACHOGLUE_LINK(17, machoglue_link17_plugins)
KIV_MACHOGLUE_LINK(18, machoglue_link18_menus)
KIV_MACHOGLUE_LINK(19, machoglue_link19_obex_utils)
KIV_MACHOGLUE_LINK(20, machoglue_link20_xmltree)
KIV_MACHOGLUE_LINK(21, machoglue_link21_miscdict)
KIV_MACHOGLUE_LINK(22, machoglue_link22_jpatcherlib1)
KIV_MACHOGLUE_LINK(23, machoglue_link23_jpatcherlib2)
KIV_MACHOGLUE_LINK(24, machoglue_link24_jgraphics)
KIV_MACHOGLUE_LINK(25, machoglue_link25_jpatcherlib_misc1)
KIV_MACHOGLUE_LINK(26, machoglue_link26_jdataview)
KIV_MACHOGLUE_LINK(27, machoglue_link27_itm)
KIV_MACHOGLUE_LINK(28, machoglue_link28_parameter)
KIV_MACHOGLUE_LINK(29, machoglue_link29_usergesture)
KIV_MACHOGLUE_LINK(30, machoglue_link30_obsolete)
KIV_MACHOGLUE_LINK(31, machoglue_link31_addmissing)
KIV_MACHOGLUE_LINK(32, machoglue_link32_eventcontext)
#undef KIV_MACHOGLUE_LINK

namespace {

// The order here is the order of the hand-over. A new family needs a KIV_MACHOGLUE_LINK line and
// an entry here; an entry left out would leave a null pointer at the end, which machoglue_handover
// would call.
constexpr void (*kLinks[kMachoglueFamilies])(void) = {
    machoglue_link1_basic,       machoglue_link2_scheduler,   machoglue_link3_binbuf,
    machoglue_link4_loading,     machoglue_link5_patcher,     machoglue_link6_windows,
    machoglue_link7_path,        machoglue_link8_timeqtimage, machoglue_link9_systhread,
    machoglue_link10_linklist,   machoglue_link11_sysmenu,    machoglue_link12_obex,
    machoglue_link13_attribute,  machoglue_link14_systhread,  machoglue_link15_bitwrap,
    machoglue_link16_timeline,   machoglue_link17_plugins,    machoglue_link18_menus,
    machoglue_link19_obex_utils, machoglue_link20_xmltree,    machoglue_link21_miscdict,
    machoglue_link22_jpatcherlib1, machoglue_link23_jpatcherlib2, machoglue_link24_jgraphics,
    machoglue_link25_jpatcherlib_misc1, machoglue_link26_jdataview, machoglue_link27_itm,
    machoglue_link28_parameter,  machoglue_link29_usergesture, machoglue_link30_obsolete,
    machoglue_link31_addmissing, machoglue_link32_eventcontext};

}  // namespace

// Keeps the pointer, not a copy, so the table must stay in place until the hand-over is done. With
// no table the framework is still loaded and told its "abi_set" value, but gets no functions.
void machoglue_settable(const machoglue_family *families) { s_glue.table = families; }

machoglue_bundle *machoglue_get(const char *name)
{
    // An empty name would make the path the frameworks folder itself.
    if (!name || !name[0])
        return nullptr;
    // The first bundle that opens wins, so a private copy hides the system-wide one. An empty
    // folder is skipped, as joining it would give "/KivAPI.framework" at the root of the file
    // system.
    for (const std::string &folder : {private_folder(), system_folder()}) {
        bundle_info bundle;
        if (!folder.empty() && bundle_open((folder + "/" + name).c_str(), bundle))
            return new (std::nothrow) machoglue_bundle{std::move(bundle), nullptr};
    }
    return nullptr;
}

void machoglue_release(machoglue_bundle *bundle)
{
    if (!bundle)
        return;
    // Null when the bundle was found but never loaded; then there is only the record to free.
    if (bundle->code)
        dlclose(bundle->code);
    delete bundle;
}

namespace {

void machoglue_handover()
{
    // Stored before the load is tried, so machoglue_close frees the record even when dlopen fails
    // or memory runs out later.
    s_glue.framework = machoglue_get("KivAPI.framework");
    if (!s_glue.framework)
        return;
    // RTLD_NOW makes a framework with unresolved functions fail here instead of at a later call;
    // RTLD_LOCAL keeps its symbols from resolving names in libraries loaded afterwards.
    s_glue.framework->code = dlopen(s_glue.framework->bundle.executable.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!s_glue.framework->code) {
        dlerror();  // read, so a later caller does not see it
        return;
    }
    if (void *abi = plugins_own_symbol(s_glue.framework->code, "abi_set"))
        reinterpret_cast<void (*)(int)>(abi)(1);
    for (void (*link)(void) : kLinks)
        link();
}

}  // namespace

extern "C" void machoglue_init(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (s_glue.done)
        return;
    // Set before the attempt, so a failed hand-over is not tried again.
    s_glue.done = true;
    // The function is noexcept: an exception other than std::bad_alloc would end the program.
    try {
        machoglue_handover();
    } catch (const std::bad_alloc &) {
        // Start-up goes on without the framework, as when it is missing.
    }
}

extern "C" void machoglue_close(void)
{
    machoglue_release(s_glue.framework);
    // Cleared so that a second close releases nothing. The done mark stays, so machoglue_init does
    // not load the framework again after a close.
    s_glue.framework = nullptr;
}

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_HANDOVER, machoglue_init);
KIV_HOST_SHUTDOWN_STEP(KIV_HOST_STOP_HANDOVER, machoglue_close);

void machoglue_test_setfolders(const std::string &privatefolder, const std::string &systemfolder)
{
    s_glue.testfolders = true;
    s_glue.privatefolder = privatefolder;
    s_glue.systemfolder = systemfolder;
}

// The registered table and the test folders stay set, so the next machoglue_init uses them again.
void machoglue_test_reset()
{
    machoglue_close();
    s_glue.done = false;
}
