/*
 * Keeps the menu commands in step with the front window and lists the open windows in the menus.
 * Before a menu is used, interface_setmenus_forwindow sets the command states from the kind of
 * window and lets the menu update itself for the window's associated object. For the window list,
 * the window layer calls interface_addwindow for its windows, which gathers them in the shared
 * s_windows; they are then sorted and stored in the menu items, where
 * interface_selectwindow_fromcmd finds the chosen one. An edit override, also kept in s_windows,
 * bypasses the window rules.
 */
#include "shell/menus/interfacewindows.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "shell/menus/jmenu_internal.h"
#include "kernel/base/kiv_assert.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/inputstate.h"
#include "kiv/message.h"
#include "kiv/sysmem.h"

namespace {

// The title is a copy taken at listing time and does not follow later changes. The window is only
// pointed to, not owned.
struct WindowItem {
    t_object *window;
    std::string title;
};

struct WindowsState {
    bool editoverride = false;
    std::vector<WindowItem> windows;  // rebuilt by each listing
    // One flag for each context menu in interface_update_enuerated_menus, in the same order; true
    // means its paste list has already been invalidated.
    bool pasteflags[3] = {false, false, false};
};

WindowsState s_windows;

// Gives null when there is no application object, the attribute is missing or empty, or its value
// is not an object. The atoms fetched are freed here; the window itself stays the property of
// others.
t_object *app_window_attr(const char *name)
{
    t_object *app = gensym("kiv")->s_thing;
    if (!app || !object_attr_get(app, gensym(name)))
        return nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    t_object *window = nullptr;
    if (object_attr_getvalueof(app, gensym(name), &ac, &av) == 0 && ac > 0 && atom_gettype(av) == A_OBJ)
        window = static_cast<t_object *>(atom_getobj(av));
    if (av)
        sysmem_freeptr(av);
    return window;
}

// A null window, a missing title and an empty one all become "<untitled>", so a menu item always
// has text. Longer titles are cut to 511 bytes.
std::string window_title(t_object *window)
{
    t_symbol *title = window ? object_attr_getsym(window, gensym("title")) : nullptr;
    std::string text = title && title->s_name[0] ? title->s_name : "<untitled>";
    return text.substr(0, 511);
}

// Byte by byte as unsigned bytes, so "Z" sorts before "a".
bool titles_before(const WindowItem &a, const WindowItem &b)
{
    return std::strcmp(a.title.c_str(), b.title.c_str()) < 0;
}

void enable_edit_commands()
{
    for (const char *name : {"cut", "copy", "paste", "undo", "redo", "selectall"})
        jmenu_command_enable(gensym(name), 1);
}

bool has_method(t_object *x, const char *name) { return jmenu_hasdirect(x, gensym(name)); }

// An object registered as "closetarget" decides for the window if it has "enableclose"; otherwise
// the window is asked itself. Any non-null answer enables the command.
void enable_close(t_object *window)
{
    t_object *closetarget = gensym("closetarget")->s_thing;
    long enable = 0;
    if (has_method(closetarget, "enableclose"))
        enable = object_method(closetarget, gensym("enableclose"), window) != nullptr;
    else
        enable = object_method(window, gensym("canclose")) != nullptr;
    jmenu_command_enable(gensym("close"), enable);
}

// The window's part of the menu state; its associated object.
t_object *window_rules(t_object *window)
{
    // The changes for whole targets come first, so that the single settings of "close" and
    // "selectwindow" below are not overwritten by them.
    if (object_classname(window) == gensym("jwind"))
        jmenu_command_enableall_fortarget(gensym("window"), 1);
    else
        interface_setmenus_default();
    t_object *assoc = static_cast<t_object *>(object_method(window, gensym("getassoc")));
    enable_close(window);
    // The front window is already where "selectwindow" would bring it.
    jmenu_command_enable(gensym("selectwindow"), window != interface_gettopwindow());
    return assoc;
}

}  // namespace

t_object *interface_gettopwindow(void) { return app_window_attr("activewindow"); }

t_object *interface_gettopnonfloatingwindow(void) { return app_window_attr("activenonfloatingwindow"); }

// The result is kept aside so that the menus can be refreshed after the command has run, when its
// effects are in place.
long interface_process(long id, t_object *window)
{
    long result = jmenu_process(id, window);
    jm_update();
    return result;
}

void interface_setmenus_default(void)
{
    jmenu_command_enableall_fortarget(gensym("owner"), 0);
    jmenu_command_enableall_fortarget(gensym("window"), 0);
    // Must follow the two bulk disables, which could otherwise switch the edit commands off again.
    if (s_windows.editoverride)
        enable_edit_commands();
}

// Only stores the flag; the commands change the next time the menu states are set.
void interface_editmenuoverride_enable(long flag) { s_windows.editoverride = flag != 0; }

long interface_editmenuoverride(void) { return s_windows.editoverride ? 1 : 0; }

void interface_setmenus_forwindow(t_object *window, t_jm *native)
{
    KIV_ASSERT_MAIN_THREAD();
    // With the override on, neither the window nor the menu is looked at, and the menu's own
    // update is skipped.
    if (s_windows.editoverride) {
        interface_setmenus_default();
        return;
    }
    // A target window set in the menu layer takes precedence over the caller's.
    if (t_object *target = jmenu_gettargetwind())
        window = target;
    t_jmenu *menu = nullptr;
    // Without a native menu only the command states are set. A native menu that has no menu of
    // ours ends the call before any state is touched.
    if (native) {
        menu = sysmenu_getreference(native);
        if (!menu)
            return;
    }
    t_object *assoc = nullptr;
    if (window)
        assoc = window_rules(window);
    else
        interface_setmenus_default();
    // The associated object is null when there is no window, so an "update" method must cope with
    // that.
    if (menu && zgetfn(&menu->ob, gensym("update")))
        jmenu_update(menu, assoc);
    if (menu && (menu->id == gensym("windowmenu") || menu->id == gensym("windowsubmenu")))
        jmenu_command_invalidate(gensym("window"), nullptr, nullptr);
    jmenu_command_setstate(gensym("showmatrixprobe"), gensym("__zin_matrix_probe_receive")->s_thing ? 1 : 0);
}

// Callback for the window layer's walk: takes only windows that are visible and ask to be listed.
// It appends to the shared list, which interface_listwindows must have emptied beforehand.
long interface_addwindow(t_object *window)
{
    if (window && object_attr_getlong(window, gensym("listwindow")) && object_attr_getlong(window, gensym("visible")))
        s_windows.windows.push_back({window, window_title(window)});
    return 0;
}

// Looks the class up by name among those already loaded, so null means either that the class is
// not there or that it lacks the method.
method interface_windowlayer_method(const char *name)
{
    t_kivclass *c = class_getifloaded(gensym("nobox"), gensym("jwind"));
    return c ? class_method(c, gensym(name)) : nullptr;
}

void interface_listwindows(t_jmenu *menu, t_jcommand *cmd)
{
    s_windows.windows.clear();
    jmenu_clearenums(menu, cmd);
    // The window layer's class walks its windows; without it there are
    // none to list.
    if (method iterate = interface_windowlayer_method("iterate")) {
        using t_iterate = void (*)(long (*)(t_object *));
        // The step through a plain function pointer avoids a compiler warning about mismatched
        // function types. The "iterate" method must really have the t_iterate signature.
        reinterpret_cast<t_iterate>(reinterpret_cast<void (*)()>(iterate))(interface_addwindow);
    }
    // Being stable, the sort leaves windows of equal title, such as several "<untitled>" ones, in
    // the order of the walk.
    std::stable_sort(s_windows.windows.begin(), s_windows.windows.end(), titles_before);
    for (const WindowItem &w : s_windows.windows) {
        t_jmenuitem *item = nullptr;
        jmenu_addenum2(menu, cmd, gensym(w.title.c_str()), &item);
        // interface_selectwindow_fromcmd reads this pointer back from the chosen item. It does not
        // keep the window alive.
        if (item)
            item->data = w.window;
    }
}

void interface_menubar_process(long id)
{
    t_jmenuitem *item = jmenuitem_fromid(id);
    t_object *menubar = gensym("menubar")->s_thing;
    if (item && menubar)
        object_method_long(menubar, gensym("windowmenuindex"), item->position, nullptr);
}

// The stored object is asked for its window through "getwind", and a null at any step ends the
// call quietly. With the option key down the window is moved to the main screen before it comes to
// the front.
void interface_selectwindow_fromcmd(long id)
{
    t_jmenuitem *item = jmenuitem_fromid(id);
    t_object *owner = item ? static_cast<t_object *>(item->data) : nullptr;
    t_object *window = owner ? static_cast<t_object *>(object_method(owner, gensym("getwind"))) : nullptr;
    if (!window)
        return;
    if (OptionKeyDown())
        object_method(window, gensym("movetomainscreen"));
    object_method(window, gensym("bringtofront"));
    interface_menubar_process(id);
}

void interface_update_enuerated_menus(t_jmenu *menu)
{
    static const char *const menus[] = {"patchercontextmenu_box", "patchercontextmenu_dsp.tyx",
                                        "patchercontextmenu_zin.tyx"};
    static const char *const commands[] = {"pastefrom_box", "pastefrom_dsp.tyx", "pastefrom_zin.tyx"};
    // Each paste list is invalidated once until interface_clearpasteflags is called. The first
    // pass with "patchercontextmenu_box" invalidates "pastefrom_box" and sets flag 0; a second
    // pass does nothing. The two name tables and the flags share the index, so they must be
    // changed together.
    for (int i = 0; i < 3; ++i)
        if (menu->id == gensym(menus[i]) && !s_windows.pasteflags[i]) {
            s_windows.pasteflags[i] = true;
            jmenu_command_invalidate(gensym(commands[i]), nullptr, gensym("kiv")->s_thing);
        }
}

// To be called when the paste lists may have changed: the next pass of each context menu then
// invalidates its command again.
void interface_clearpasteflags(void)
{
    for (bool &flag : s_windows.pasteflags)
        flag = false;
}
