// The application object's menu messages: the four generic ones the menu
// layer asks ("updatemenu", "refreshmenu", "updatecommand", "dbupdated"),
// "optionsdirty" that toggles send, "about" that shows the About window,
// the key commands and the enumerated lists; and the start-up step that
// reads the interface definitions.
#include <cstring>

#include "app/appfunctions.h"
#include "app/appshell.h"
#include "shell/menus/enumlists.h"
#include "shell/files/fileprefetch.h"
#include "shell/menus/interfacewindows.h"
#include "shell/menus/jmenu_internal.h"
#include "shell/menus/jmenubar.h"
#include "shell/menus/keycommands.h"
#include "graphics/colour/jcolor.h"
#include "graphics/colour/jcolor_deferred.h"
#include "graphics/display/display.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kernel/sched/sched_seams.h"
#include "kiv/symbolobject.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/message.h"
#include "kiv/msgstack.h"
#include "kiv/path.h"
#include "kiv/syslog.h"
#include "kiv/sysmem.h"
#include "patcher/editing/wiretap.h"
#include "plugins/classhooks.h"

// The snap-to-grid flag, published for the patcher views through the name
// "g_kiv_snaptogrid".
char g_kiv_snaptogrid = 0;

namespace {

struct InterfaceState {
    bool optionsdirty = false;
    // Set while a window's title is being changed: the menus wait.
    bool settingtitle = false;
};

InterfaceState s_interface;

using t_kivapp = t_object;

long kivobj_updatemenu(t_kivapp *, t_jm *native)
{
    if (t_jmenu *menu = sysmenu_getreference(native))
        interface_update_enuerated_menus(menu);
    if (!s_interface.settingtitle)
        interface_setmenus_forwindow(interface_gettopwindow(), native);
    return 0;
}

void kivobj_refreshmenu(t_kivapp *, t_symbol *name) { jmenu_command_invalidate(name, nullptr, nullptr); }

// Rule 10: a command named after an attribute of the application object
// shows the attribute's value as its check mark.
t_atom_long check_from_attribute(t_kivapp *x, t_symbol *name)
{
    if (!object_attr_get(x, name))
        return -1;
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(x, name, &ac, &av) == 0 && ac > 0 && atom_gettype(av) == A_LONG)
        jmenu_command_setstate(name, static_cast<long>(atom_getlong(av)));
    if (av)
        sysmem_freeptr(av);
    return -1;
}

// The frontmost patcher view's answer for "reference", 1 without one.
t_atom_long reference_enable(t_symbol *name)
{
    t_object *view = interface_gettopwindow();
    if (!jmenu_hasdirect(view, gensym("reference_enable")))
        return 1;
    return reinterpret_cast<t_atom_long>(object_method(view, gensym("reference_enable"), name));
}

bool named(t_symbol *s, std::initializer_list<const char *> names)
{
    for (const char *n : names)
        if (s == gensym(n))
            return true;
    return false;
}

t_atom_long enable_rule(t_kivapp *x, t_symbol *name)
{
    if (named(name, {"openrecent", "openrecentproject", "subwindow", "subwindow2"})) {
        jmenu_command_invalidate(name, nullptr, nullptr);
        return check_from_attribute(x, name);
    }
    if (named(name, {"tracestep", "tracecontinue", "traceabort"}))
        return msg_debug_canstep() ? 1 : 0;
    if (named(name, {"tracepause"}))
        return msg_debug_canpause() ? 1 : 0;
    if (named(name, {"stopscheduler"}))
        return !g_kiv_disable_schedstop && !sched_getstopped();
    if (named(name, {"resume"}))
        return sched_getstopped();
    if (named(name, {"removeallwiretaps"}))
        return wiretap_count() > 0 ? 1 : 0;
    if (named(name, {"reference"}))
        return reference_enable(name);
    if (named(name, {"newproj"}))
        return 1;
    return check_from_attribute(x, name);
}

void kivobj_updatecommand(t_kivapp *x, t_symbol *name, t_atom_long *answer)
{
    t_atom_long result = name ? enable_rule(x, name) : -1;
    if (answer)
        *answer = result;
}

void kivobj_dbupdated(t_kivapp *) { interface_clearpasteflags(); }

void kivobj_optionsdirty(t_kivapp *) { s_interface.optionsdirty = true; }

void kivobj_about(t_kivapp *, t_symbol *, long, t_atom *) { sysabout_show(); }

void kivobj_register_interface(t_kivclass *c)
{
    classbuild<t_kivapp> b(c);
    b.addmethod<kivobj_updatemenu, A_CANT>("updatemenu");
    b.addmethod<kivobj_refreshmenu, A_CANT>("refreshmenu");
    b.addmethod<kivobj_updatecommand, A_CANT>("updatecommand");
    b.addmethod<kivobj_dbupdated, A_CANT>("dbupdated");
    b.addmethod<kivobj_optionsdirty>("optionsdirty");
    b.addmethod<kivobj_about>("about");
    b.addmethod<kivobj_definecommand>("definecommand");
    b.addmethod<kivobj_lookupcommand>("lookupcommand");
    b.addmethod<kivobj_definecommandinstructions>("definecommandinstructions");
    b.addmethod<kivobj_lookupcommandinstructions>("lookupcommandinstructions");
    b.addmethod<kivobj_listtemplates, A_CANT>("listtemplates");
    b.addmethod<kivobj_listcolors, A_CANT>("listcolors");
    b.addmethod<kivobj_listfonts, A_CANT>("listfonts");
    b.addmethod<kivobj_listeditors, A_CANT>("listeditors");
    b.addmethod<kivobj_listwindows, A_CANT>("listwindows");
    b.addmethod<kivobj_listexamples, A_CANT>("listexamples");
    b.addmethod<kivobj_listextras, A_CANT>("listextras");
    b.addmethod<kivobj_listextras, A_CANT>("listextras_packages");
    b.addmethod<kivobj_listrecent, A_CANT>("listrecent");
    b.addmethod<kivobj_listrecentprojects, A_CANT>("listrecentprojects");
    b.addmethod<kivobj_listclippings_box, A_CANT>("listclippings_box");
    b.addmethod<kivobj_listclippings_dsp, A_CANT>("listclippings_dsp.tyx");
    b.addmethod<kivobj_listclippings_zin, A_CANT>("listclippings_zin.tyx");
}

// Messages only: added with the application's own when its class is
// completed (see app/kivobject.cpp).
[[maybe_unused]] const bool s_hooked = [] {
    register_class_registration_hook("kiv messages", KIV_CLASSHOOK_KIV_INTERFACE, kivobj_register_interface);
    return true;
}();

}  // namespace

// The three commands the system's application menu knows by fixed ids.
void interface_setfixedids(void)
{
    jmenu_command_setid(gensym("quit"), 0x71756974);
    jmenu_command_setid(gensym("about"), 0x61626F75);
    jmenu_command_setid(gensym("preferences"), 0x70726566);
}

// The interface definitions last for the run; at its end they go before
// the objects' classes do.
void interface_shutdown(void)
{
    // Colours never asked for during the run are read now, while their
    // folder still stands: a host started and stopped in one process leaves
    // them defined, as the start-up did when it read them at once.
    jcolor_read_deferred();
    jmenu_reset_for_tests();
    jmenubar_reset_for_tests();
    keycommands_reset_for_tests();
    enumlists_reset_for_tests();
    file_prefetch_reset();
}

// The theme colours every window draws with: each dictionary of the
// file's "colors" makes one (a theme loaded later only changes them). A
// missing or unreadable file leaves them undefined, which draws in
// transparent black: the read posts why.
static void interface_colors_fromfile(const char *name, short folder)
{
    t_dictionary *file = nullptr;
    if (dictionary_read(name, folder, &file) != 0 || !file)
        return;
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(file, gensym("colors"), &ac, &av) == 0)
        for (long i = 0; i < ac; ++i)
            if (atom_gettype(av + i) == A_OBJ && object_classname(atom_getobj(av + i)) == gensym("dictionary"))
                jcolor_fromdictionary(static_cast<t_dictionary *>(atom_getobj(av + i)), 1);
    object_free(file);
}

// The interfaces folder the colour file is read from when first needed.
static short s_colorsfolder = 0;

static void interface_colors_read(void) { interface_colors_fromfile("kivcolors.json", s_colorsfolder); }

void interface_init(void)
{
    KIV_ASSERT_MAIN_THREAD();
    symbol_setnotobject(gensym("g_kiv_snaptogrid"));
    gensym("g_kiv_snaptogrid")->s_thing = reinterpret_cast<t_object *>(&g_kiv_snaptogrid);
    short folder = 0;
    if (path_sysnameinpath("interfaces", &folder) != 0 || !folder) {
        cpost("no interfaces folder, you are in serious trouble!\n");
        return;
    }
    jmenu_init();
    // The colours are read when one is first asked for: a run that draws
    // nothing never asks (the file is about an eighth of the start-up's
    // work).
    s_colorsfolder = folder;
    jcolor_defer_reading(interface_colors_read);
    // The commands and menus are read when first asked for (a run that
    // opens no window may never ask), and the fixed ids then given.
    jmenu_interface_defer("kivinterface.json", folder, interface_setfixedids);
    // With a display they are read now: the windows' key shortcuts
    // (Ctrl+Z, Ctrl+Shift+Z ...) are bound from the menus the start-up
    // makes, and a file read later left the windows without them.
    if (kivapp_displaynamed())
        jmenu_interface_ensure();
    cocoa_utils_init_document_controller();
}
