/*
 * Replaces the application's menu bar with one described by a small script of messages, and sends
 * the number of a chosen item out of the outlet of its menu. The script messages fill the menu
 * records and their item lists; an install builds menu commands from those lists and enters each
 * built item in a table by its id. The commands reach one receiver shared by all the objects,
 * which passes them on as notifications to the attached, installed object, and that object looks
 * the id up in its table. The same records are written back as script lines for saving and for the
 * script editor. Reading a script tears all the records down and starts from the defaults, so an
 * installed bar is taken down first. The application's own bar is remembered in shared state and
 * put back at the first removal.
 */
#include "app/menubar.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "shell/menus/jmenu_internal.h"
#include "shell/menus/jmenubar.h"
#include "shell/menus/kivmenumodel.h"
#include "app/kivobject.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/binbuf.h"
#include "kiv/dictionary.h"
#include "kiv/jdialog.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

constexpr long kMenus = 64;
constexpr size_t kTextBytes = 256;  // titles, item texts and the About text, with their 0 byte

// One item of a menu.
struct t_mbitem {
    long menu = 0;  // 1 File, 2 Edit, else the menu number less one: the outlet it sends from
    // The value sent out of the outlet when the item is chosen. It is not checked for duplicates,
    // and it is not the item's position in the menu.
    long number = 0;
    std::string text;
    char shortcut = 0;
    bool enabled = true;
    bool temporary = false;  // made by "append": never saved, not built again
    bool pending = false;    // made by "append" while not installed: built at the next install
};

// One menu record. Menus 1 and 4 and those above the object's count have no item list, so items is
// null there; outlet is null above the count. The record owns its items, while defined tells
// whether the menu exists: 1 to 4 from the start, 5 and up after "menutitle".
struct t_mbmenu {
    std::vector<t_mbitem *> *items = nullptr;
    t_symbol *ident = nullptr;
    bool defined = false;
    void *outlet = nullptr;
    std::vector<t_jcommand *> commands;  // made for the items of the last build
    t_symbol *name = nullptr;            // its name in the menu system
    std::string title;
};

struct t_menubar {
    t_object ob;
    t_symbol *about;
    // For this and the next two numbers 0 means not set: the command then goes to the application
    // or the front window instead of an outlet.
    t_atom_long opennumber;
    t_atom_long newnumber;
    t_atom_long saveasnumber;
    // Either 1, Close enabled, or -1, Close disabled.
    long closestate;
    t_mbmenu *menus;  // kMenus records, menu k at index k - 1
    long count;
    // Built menu item ids to items, for item_chosen. The pointers are borrowed from the menus'
    // lists, and the table is made anew at each build.
    std::map<long, t_mbitem *> *itemtable;
    // The second creation argument. It is kept just to be written back in the "#N" line.
    t_atom_long flags;
    // The bar of the last build. It outlives a removal and is freed at the next build that finds a
    // definition, or with the object.
    t_jmenubar *bar;
    char installed;
    // Set while script_text calls menubar_save, which then leaves out the "#N" line that would
    // create another object.
    char saving;
    // Set by "about" and cleared by "end". The messages "file", "edit", "menutitle" and "item" are
    // refused while it is 0.
    char reading;
    t_object *patcher;
};

// Shared by all menubar objects: one receiver for their commands, and one remembered bar however
// many objects install in turn. A null remembered bar means there is nothing to bring back.
struct MenubarState {
    t_kivclass *klass = nullptr;
    t_kivclass *receiverclass = nullptr;
    t_object *receiver = nullptr;
    KivMenuModel *remembered = nullptr;  // the application's bar while a custom one is up
};

MenubarState s_menubar;  // main thread

t_symbol *sym(const char *s) { return gensym(s); }
t_symbol *X() { return gensym("#X"); }

// ---- Texts --------------------------------------------------------------------------------

// Cuts the text to fit a 256-byte buffer, never inside a UTF-8 character.
std::string cut_text(std::string text)
{
    // 255 bytes is the longest text kept whole, as the 256th holds the 0 byte.
    if (text.size() < kTextBytes)
        return text;
    // text[end] is the first byte dropped; while it is a continuation byte the cut would split a
    // character, so it moves back. With a two-byte character at bytes 254 and 255, end goes from
    // 255 to 254 and the whole character is dropped.
    size_t end = kTextBytes - 1;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

std::string atoms_text(long ac, t_atom *av)
{
    if (ac <= 0)
        return {};
    long size = 0;
    char *text = nullptr;
    std::string out;
    if (atom_gettext(ac, av, &size, &text, ATOMTEXT_NOQUOTE) == 0 && text)
        out = text;
    sysmem_freeptr(text);
    return cut_text(out);
}

// The item's text as the script holds it: "(" when disabled, "/" and the
// shortcut when it has one.
std::string item_scripttext(const t_mbitem &item)
{
    // The reverse of item_readtext: a disabled item "Cut" with shortcut X gives "(Cut/X".
    std::string text = item.enabled ? item.text : "(" + item.text;
    if (item.shortcut) {
        text += '/';
        text += item.shortcut;
    }
    return text;
}

// Reads an item's text: "(" in front disables it; a last character that is
// printable after a "/" is the shortcut.
void item_readtext(t_mbitem &item, std::string text)
{
    // The "(" goes first, so the shortcut test below sees the bare text.
    if (!text.empty() && text[0] == '(') {
        item.enabled = false;
        text.erase(0, 1);
    }
    size_t n = text.size();
    // At least one character must stand before the slash. "Cut/X" has n = 5, a slash at index 3
    // and X at index 4, and is cut to "Cut"; "/X" has n = 2 and stays plain text. The cast keeps
    // bytes above 127 from reaching isprint as negative values.
    if (n > 2 && text[n - 2] == '/' && std::isprint(static_cast<unsigned char>(text[n - 1]))) {
        item.shortcut = text[n - 1];
        text.resize(n - 2);
    }
    item.text = text;
}

// Takes the atoms of the text alone, without the numbers before it. The caller puts the item in a
// menu's list, which then owns it.
t_mbitem *mbitem_new(long menu, long number, long ac, t_atom *av)
{
    auto *item = new t_mbitem;
    item->menu = menu;
    item->number = number;
    item_readtext(*item, atoms_text(ac, av));
    return item;
}

// ---- Menus ---------------------------------------------------------------------------------

t_mbmenu &menu_of(t_menubar *x, long number) { return x->menus[number - 1]; }

// The menus that hold script items: File, Edit and the object's own. With a count of 4 there are
// no own menus.
bool has_list(t_menubar *x, long number) { return number == 2 || number == 3 || (number >= 5 && number <= x->count); }

// Sets the script's defaults. It allocates the lists and the table without freeing earlier ones,
// so it needs fresh records or a menubar_destroy before it. The count, the flags, the outlets and
// the bar are left alone, which lets menubar_readscript run it on a living object.
void menubar_init(t_menubar *x)
{
    static const char *const titles[] = {"Application", "File", "Edit", "Window"};
    x->about = sym("About Kiv");
    x->opennumber = x->newnumber = x->saveasnumber = 0;
    x->closestate = 1;
    for (long k = 1; k <= kMenus; ++k) {
        t_mbmenu &m = menu_of(x, k);
        m.defined = k <= 4;
        m.title = k <= 4 ? titles[k - 1] : "";
        m.ident = k == 2 ? sym("customfile") : k == 3 ? sym("customedit") : nullptr;
        // File and Edit carry the fixed names build_bar looks up. The others get unique names, so
        // the menus of two objects do not meet in the menu system.
        m.name = k == 2 ? sym("customfilemenu") : k == 3 ? sym("customeditmenu") : symbol_unique();
        if (has_list(x, k))
            m.items = new std::vector<t_mbitem *>;
    }
    x->itemtable = new std::map<long, t_mbitem *>;
}

// The menus this object made itself: 5 and up.
t_jmenu *own_menu(t_menubar *x, long number)
{
    return number >= 5 && menu_of(x, number).defined ? jmenu_lookup(menu_of(x, number).name) : nullptr;
}

// Takes the last build's commands out of the menu, without which a second build would show each
// item twice. The list is emptied even when the menu no longer exists.
void clear_commands(t_mbmenu &m)
{
    t_jmenu *menu = jmenu_lookup(m.name);
    if (menu)
        for (t_jcommand *cmd : m.commands)
            jmenu_clearcommands(menu, cmd);
    m.commands.clear();
}

// Leaves the records empty but allocated, so the caller must go on with menubar_init or with
// freeing them. File and Edit lose just their commands; menus from 5 up were made by "menutitle"
// and are freed here. The commands go before the menu, since clearing them looks the menu up by
// name.
void menubar_destroy(t_menubar *x)
{
    for (long k = 1; k <= kMenus; ++k) {
        t_mbmenu &m = menu_of(x, k);
        if (m.defined)
            clear_commands(m);
        if (k >= 5 && m.defined)
            if (t_jmenu *menu = jmenu_lookup(m.name))
                jmenu_free(menu);
        if (m.items) {
            for (t_mbitem *item : *m.items)
                delete item;
            delete m.items;
            m.items = nullptr;
        }
        m.defined = false;
    }
    delete x->itemtable;
    x->itemtable = nullptr;
}

// ---- Building ------------------------------------------------------------------------------

t_symbol *empty() { return gensym(""); }

// An item's enabled state, in its native menu too.
void item_enable(t_jmenuitem *item, bool on)
{
    // The menu system's item and its native twin both hold the state. The native one is skipped
    // while the item has no parent or no position above 0.
    item->enabled = on;
    if (item->parent && item->position > 0)
        if (t_jm *native = jm_item(item->parent->native, item->position))
            native->enabled = on;
}

// now: an item appended while the bar is up, shown at once whatever it is.
void build_item(t_menubar *x, t_mbmenu &m, t_jmenu *menu, t_mbitem *item, bool now = false)
{
    // An item appended while the bar is down is built by the next install, which clears pending;
    // the install after that finds it temporary and leaves it out. One appended while the bar is
    // up comes with now set and is likewise gone at the next install.
    if (item->pending)
        item->pending = false;
    else if (item->temporary && !now)
        return;
    // The shortcut becomes a lower-case string: 'X' gives "x". Without a shortcut the empty symbol
    // is passed instead.
    char key[2] = {static_cast<char>(std::tolower(static_cast<unsigned char>(item->shortcut))), 0};
    // Each command has a unique name, so items with equal texts stay apart. The "menubar" symbol
    // is the one mbreceiver_initclass binds to the shared receiver.
    t_jcommand *cmd = jcommand_new(symbol_unique(), gensym(item->text.c_str()), sym("menubar"), empty(), empty(),
                                   empty(), empty(), item->shortcut ? gensym(key) : empty(), 0, 0, empty(),
                                   empty(), empty(), empty(), empty(), empty(), 0, nullptr);
    if (!cmd)
        return;
    t_jmenuitem *made = jmenu_add(menu, cmd);
    // Recorded before the test of made, so clear_commands also covers a command that gave no menu
    // item.
    m.commands.push_back(cmd);
    if (!made)
        return;
    // From here the item exists in the menu; it is entered in the table under its id, which is
    // what a choice reports.
    if (!item->enabled)
        item_enable(made, false);
    (*x->itemtable)[made->id] = item;
}

// The menu's shortcuts reach the bar again, through its submenus too.
void reapply_shortcuts(t_jmenu *menu, int depth = 0)
{
    // The depth limit ends the descent even if a menu were to contain itself.
    if (!menu || depth > 16)
        return;
    for (t_jmenuitem *item : *menu->items) {
        if (item->kind == JMENUITEM_COMMAND && item->shortcut.kind != JSHORTCUT_NONE && item->position > 0)
            sysmenu_setshortcut(menu->native, item->id, item->position, item->shortcut.kind, item->shortcut.key,
                                item->shortcut.modifiers, item->shortcut.fkey);
        if (item->submenu)
            reapply_shortcuts(item->submenu, depth + 1);
    }
}

// Clears the commands of the last build before adding the items in list order. A menu without a
// list just gets its shortcuts again.
void build_menu(t_menubar *x, long number, t_jmenu *menu)
{
    t_mbmenu &m = menu_of(x, number);
    clear_commands(m);
    reapply_shortcuts(menu);
    if (m.items)
        for (t_mbitem *item : *m.items)
            build_item(x, m, menu, item);
}

void build_bar(t_menubar *x)
{
    t_object *defs = jmenu_interface_getdictionary();
    t_object *bardict = nullptr;
    if (defs && dictionary_getdictionary(reinterpret_cast<t_dictionary *>(defs), sym("menubar"), &bardict) == 0 &&
        bardict) {
        // The old bar is freed only once a definition is at hand; without one x->bar stays as it
        // was, but is not used below.
        if (x->bar)
            jmenubar_free(x->bar);
        x->bar = jmenubar_fromdictionary(bardict, symbol_unique(), "menus_menubar");
    }
    // A bar is built only from the definitions: without one, the custom
    // menus stay out of every bar.
    t_jmenubar *bar = bardict ? x->bar : nullptr;
    // The ids of the last build go with its commands, so the table starts empty before the menus
    // are built.
    delete x->itemtable;
    x->itemtable = new std::map<long, t_mbitem *>;
    if (t_jmenu *file = jmenu_lookup(sym("customfilemenu"))) {
        jmenu_command_enable(sym("close"), x->closestate == 1);
        build_menu(x, 2, file);
    }
    if (t_jmenu *edit = jmenu_lookup(sym("customeditmenu")))
        build_menu(x, 3, edit);
    // Runs over all the records, since own_menu gives null for those without a title. The bar
    // receives the own menus in number order, then Window, then Help.
    for (long k = 5; k <= kMenus; ++k) {
        t_jmenu *menu = own_menu(x, k);
        if (!menu)
            continue;
        build_menu(x, k, menu);
        if (bar)
            jmenubar_addmenu(bar, menu, 0);
    }
    // The item lists have been built by now even without a bar; what is left out is adding menus
    // to one.
    if (!bar)
        return;
    if (t_jmenu *window = jmenu_lookup(sym("windowmenu"))) {
        reapply_shortcuts(window);
        jmenubar_addmenu(bar, window, 0);
        if (g_kiv_nostatusitem)
            if (t_jcommand *console = jcommand_lookup(sym("kivwindow")))
                jmenu_clearcommands(window, console);
    }
    if (t_jmenu *help = jmenu_lookup(sym("customhelpmenu"))) {
        reapply_shortcuts(help);
        jmenubar_addmenu(bar, help, 0);
    }
}

void menubar_build(t_menubar *x)
{
    if (jcommand_lookup(sym("customabout")))
        jmenu_command_settext(sym("customabout"), x->about->s_name);
    build_bar(x);
    // The label set above lasts until the next update of its menu: the
    // command keeps it from now on.
    if (t_jcommand *about = jcommand_lookup(sym("customabout")))
        about->label = x->about;
}

// ---- Installing and removing ---------------------------------------------------------------

void menubar_insertmenus(t_menubar *x, t_symbol *, long, t_atom *)
{
    KIV_ASSERT_MAIN_THREAD();
    // The call comes deferred, so two queued requests can both arrive; the second ends here.
    if (x->installed)
        return;
    KivMenuModel *was = sysmenu_getbar();
    // The bar is remembered just for the first custom one. If a second object installs over it,
    // remembering again would store a custom bar and lose the application's.
    if (!s_menubar.remembered) {
        s_menubar.remembered = was;
        sysmenu_clearbar();
    } else {
        // Another object's bar is up: this one replaces it, and the first
        // removal brings the remembered bar back.
        sysmenu_clearbar();
        // The windows move to the new bar before the old one is destroyed. Setting was to null
        // afterwards keeps the move further down from using the destroyed bar.
        kivapp_movemenubars(was, sysmenu_getbar());
        sysmenu_destroybar(was);
        was = nullptr;
    }
    menubar_build(x);
    sym("closetarget")->s_thing = &x->ob;
    KivMenuModel *now = sysmenu_getbar();
    sysmenu_setbar(now);
    if (was)
        kivapp_movemenubars(was, now);
    x->installed = 1;
    // Notifications from the shared receiver reach menubar_notify through this attachment;
    // menubar_stop undoes it.
    object_attach_byptr(&x->ob, s_menubar.receiver);
}

void menubar_stop(t_menubar *x)
{
    KIV_ASSERT_MAIN_THREAD();
    if (x->installed)
        object_detach_byptr(&x->ob, s_menubar.receiver);
    x->installed = 0;
    // Cleared only if it is still this object, as another one may have taken it over since.
    if (sym("closetarget")->s_thing == &x->ob)
        sym("closetarget")->s_thing = nullptr;
    // With no remembered bar, as on a second stop, the current bar is left alone.
    if (KivMenuModel *back = s_menubar.remembered) {
        KivMenuModel *custom = sysmenu_getbar();
        s_menubar.remembered = nullptr;
        // If the remembered bar is already the current one it must not be destroyed. Otherwise the
        // windows move off the custom bar before it goes.
        if (custom != back) {
            kivapp_movemenubars(custom, back);
            sysmenu_destroybar(custom);
        }
        sysmenu_setbar(back);
    }
}

void menubar_stop_deferred(t_menubar *x, t_symbol *, long, t_atom *) { menubar_stop(x); }

// Acts on a change of state only. Installing and removing assert the main thread, so they are
// deferred, and the state tested here may have changed by the time they run.
void menubar_int(t_menubar *x, t_atom_long n)
{
    if (n && !x->installed)
        defer_typed<menubar_insertmenus>(x, nullptr, 0, nullptr);
    else if (!n && x->installed)
        defer_typed<menubar_stop_deferred>(x, nullptr, 0, nullptr);
}

// ---- The script ----------------------------------------------------------------------------

bool is_long(t_atom *a) { return atom_gettype(a) == A_LONG; }

bool reading_or_error(t_menubar *x, t_symbol *s)
{
    if (x->reading)
        return true;
    object_error(&x->ob, "%s: not reading a script", s->s_name);
    return false;
}

void bad_arguments(t_menubar *x, t_symbol *s) { object_error(&x->ob, "%s: bad or missing arguments", s->s_name); }

void menubar_about(t_menubar *x, t_symbol *s, long ac, t_atom *av)
{
    // Opens the script even when the name is missing; the error then leaves the old name in place.
    // A new name shows in the menu at the next build.
    x->reading = 1;
    if (ac < 1) {
        bad_arguments(x, s);
        return;
    }
    x->about = gensym(atoms_text(ac, av).c_str());
}

// These numbers need no open script, so they can be changed at any time, and menubar_notify uses
// the new value at once.
void set_number(t_atom_long &slot, t_atom_long n) { slot = n; }
void menubar_open(t_menubar *x, t_atom_long n) { set_number(x->opennumber, n); }
void menubar_newitem(t_menubar *x, t_atom_long n) { set_number(x->newnumber, n); }
void menubar_saveas(t_menubar *x, t_atom_long n) { set_number(x->saveasnumber, n); }

void menubar_closeitem(t_menubar *x, t_symbol *, long ac, t_atom *av)
{
    // No argument or a non-zero one enables Close, 0 disables it. menubar_enableclose answers from
    // the new state at once, while the "close" command itself follows at the next build.
    x->closestate = ac < 1 || atom_getlong(av) != 0 ? 1 : -1;
}

void add_fileedit(t_menubar *x, t_symbol *s, long ac, t_atom *av, long menu)
{
    if (!reading_or_error(x, s))
        return;
    // The item number must be a long and at least one atom of text must follow. "file 3 Revert/R"
    // makes an item with menu 1 and number 3, text "Revert" and shortcut R, stored in record 2.
    // Records 2 and 3 have a list from menubar_init on.
    if (ac < 2 || !is_long(av)) {
        bad_arguments(x, s);
        return;
    }
    menu_of(x, menu + 1).items->push_back(mbitem_new(menu, static_cast<long>(atom_getlong(av)), ac - 1, av + 1));
}

void menubar_file(t_menubar *x, t_symbol *s, long ac, t_atom *av) { add_fileedit(x, s, ac, av, 1); }
void menubar_edit(t_menubar *x, t_symbol *s, long ac, t_atom *av) { add_fileedit(x, s, ac, av, 2); }

void menubar_menutitle(t_menubar *x, t_symbol *s, long ac, t_atom *av)
{
    if (!reading_or_error(x, s))
        return;
    if (ac < 2 || !is_long(av)) {
        bad_arguments(x, s);
        return;
    }
    t_atom_long n = atom_getlong(av);
    if (n < 5) {
        object_error(&x->ob, "menutitle: index must be >= 5 (was %ld)", static_cast<long>(n));
        return;
    }
    // With a count of 4 no index passes both tests, so such an object has no menus of its own.
    if (n > x->count) {
        object_error(&x->ob, "menutitle: index must be <= %ld (was %ld)", x->count, static_cast<long>(n));
        return;
    }
    t_mbmenu &m = menu_of(x, static_cast<long>(n));
    std::string title = atoms_text(ac - 1, av + 1);
    // A second title for the menu replaces its menu in the menu system.
    if (m.defined) {
        // The commands must go while the old name still finds the menu. The items stay in the
        // record and are built into the new menu at the next install.
        clear_commands(m);
        if (t_jmenu *old = jmenu_lookup(m.name))
            jmenu_free(old);
        m.name = symbol_unique();
    }
    m.defined = true;
    m.title = title;
    m.ident = gensym(title.c_str());
    // The menu exists in the menu system from now on, but joins a bar only in build_bar.
    jmenu_new(m.name, m.ident, empty(), empty(), empty(), empty(), empty(), nullptr, 0, 0, 0, nullptr);
}

// "item" and the run-time "append": the menu and item numbers, then the text.
bool menu_item_args(t_menubar *x, t_symbol *s, long ac, t_atom *av)
{
    if (ac < 3 || !is_long(av) || !is_long(av + 1)) {
        bad_arguments(x, s);
        return false;
    }
    return true;
}

void menubar_item(t_menubar *x, t_symbol *s, long ac, t_atom *av)
{
    if (!reading_or_error(x, s) || !menu_item_args(x, s, ac, av))
        return;
    t_atom_long n = atom_getlong(av);
    if (n < 5 || n > x->count) {
        object_error(&x->ob, "item: %ld illegal as item number", static_cast<long>(n));
        return;
    }
    t_mbmenu &m = menu_of(x, static_cast<long>(n));
    // The item needs its "menutitle" first. For "item 5 2 Zoom" record 5 gets an item with menu 4
    // and number 2, so choosing it sends 2 from outlet 4, counted from 0.
    if (!m.defined) {
        object_error(&x->ob, "item: menu %ld not initialized with menutitle message", static_cast<long>(n));
        return;
    }
    m.items->push_back(mbitem_new(static_cast<long>(n) - 1, static_cast<long>(atom_getlong(av + 1)), ac - 2, av + 2));
}

void menubar_end(t_menubar *x)
{
    x->reading = 0;
    // "#X" is released only if still bound here, so another object's binding survives.
    if (X()->s_thing == &x->ob)
        X()->s_thing = nullptr;
}

// Works without an open script. The item goes into the record's list either way; it is shown at
// once only when the bar is up and the menu has a title.
void append_item(t_menubar *x, t_symbol *s, long ac, t_atom *av, bool temporary)
{
    if (!menu_item_args(x, s, ac, av))
        return;
    t_atom_long n = atom_getlong(av);
    if (n < 5 || n > x->count) {
        object_error(&x->ob, "append: %d illegal as item number", static_cast<int>(n));
        return;
    }
    t_mbmenu &m = menu_of(x, static_cast<long>(n));
    // Tests for the list, not the title: menus from 5 up to the count have one from the start, so
    // items can be kept before the menu is titled.
    if (!m.items) {
        object_error(&x->ob, "append: menu %d not initialized", static_cast<int>(n));
        return;
    }
    t_mbitem *item = mbitem_new(static_cast<long>(n) - 1, static_cast<long>(atom_getlong(av + 1)), ac - 2, av + 2);
    item->temporary = temporary;
    // Only a temporary item needs the mark; a permanent one is built at each install anyway.
    item->pending = temporary && !x->installed;
    m.items->push_back(item);
    t_jmenu *menu = x->installed ? own_menu(x, static_cast<long>(n)) : nullptr;
    if (!menu)
        return;
    build_item(x, m, menu, item, true);
    sysmenu_update();
}

void menubar_append(t_menubar *x, t_symbol *s, long ac, t_atom *av) { append_item(x, s, ac, av, true); }
void menubar_appendpermanent(t_menubar *x, t_symbol *s, long ac, t_atom *av) { append_item(x, s, ac, av, false); }

// Menus 1 and 2 name "customfile" and "customedit"; 5 and up their own.
t_jmenu *state_menu(t_menubar *x, t_atom_long n)
{
    // The numbering here is that of the outlets for File and Edit, but of "menutitle" for the own
    // menus. Any other number gives null, and the message is dropped without an error.
    if (n == 1)
        return jmenu_lookup(sym("customfile"));
    if (n == 2)
        return jmenu_lookup(sym("customedit"));
    if (n >= 5 && n <= x->count)
        return own_menu(x, static_cast<long>(n));
    return nullptr;
}

// The item is given by its place in the menu, counted from 1, not by the number it sends. The
// change is made to the built menu alone: the script item keeps its own enabled state, which is
// what gets saved and built next time.
void set_itemstate(t_menubar *x, t_atom_long menu, t_atom_long item, t_atom_long state, bool check)
{
    t_jmenu *m = state_menu(x, menu);
    if (!m)
        return;
    if (check)
        sysmenu_checkitem(m->native, static_cast<long>(item), state != 0);
    else if (item >= 1 && item <= static_cast<t_atom_long>(m->items->size()) &&
             (*m->items)[static_cast<size_t>(item - 1)]->kind != JMENUITEM_SEPARATOR)
        item_enable((*m->items)[static_cast<size_t>(item - 1)], state != 0);
    if (x->installed)
        sysmenu_update();
}

void menubar_checkitem(t_menubar *x, t_atom_long menu, t_atom_long item, t_atom_long state)
{
    set_itemstate(x, menu, item, state, true);
}

void menubar_enableitem(t_menubar *x, t_atom_long menu, t_atom_long item, t_atom_long state)
{
    set_itemstate(x, menu, item, state, false);
}

void menubar_markitem(t_menubar *x, t_atom_long, t_atom_long, t_atom_long)
{
    object_error(&x->ob, "markitem no longer supported");
}

// The text split into atoms as a line of the script: separators inside it
// stay words, so one item never becomes two messages.
void insert_line(void *b, std::vector<t_atom> head, const std::string &text)
{
    // The head comes by value, so the text's atoms are added to a copy.
    long ac = 0;
    t_atom *av = nullptr;
    atom_setparse(&ac, &av, text.c_str());
    for (long i = 0; i < ac; ++i) {
        t_atom a = av[i];
        // A text "a ; b" would otherwise end the message after a, and b would begin another.
        if (atom_gettype(&a) == A_SEMI)
            atom_setsym(&a, gensym(";"));
        else if (atom_gettype(&a) == A_COMMA)
            atom_setsym(&a, gensym(","));
        head.push_back(a);
    }
    sysmem_freeptr(av);
    // An empty text still takes its place, or the line would not read back.
    if (ac == 0) {
        t_atom a;
        atom_setsym(&a, gensym(""));
        head.push_back(a);
    }
    binbuf_insert(b, nullptr, static_cast<long>(head.size()), head.data());
}

// Words first, then numbers, in the order of a script line. Where callers pass .data() of the
// result straight on, the temporary vector lives until that statement ends; the atom count they
// write beside it must equal words plus numbers.
std::vector<t_atom> head(std::initializer_list<t_symbol *> words, std::initializer_list<t_atom_long> numbers = {})
{
    std::vector<t_atom> out;
    for (t_symbol *s : words) {
        t_atom a;
        atom_setsym(&a, s);
        out.push_back(a);
    }
    for (t_atom_long n : numbers) {
        t_atom a;
        atom_setlong(&a, n);
        out.push_back(a);
    }
    return out;
}

void save_items(t_menubar *x, void *b, long number, t_symbol *word, t_atom_long menunumber)
{
    for (t_mbitem *item : *menu_of(x, number).items) {
        if (item->temporary)
            continue;
        // Lines of File and Edit have only the item number, "#X file 3 Revert/R"; a menu number of
        // 0 asks for that form. Own menus put theirs first, "#X item 5 2 Zoom".
        std::vector<t_atom> h = menunumber ? head({X(), word}, {menunumber, item->number})
                                           : head({X(), word}, {item->number});
        insert_line(b, h, item_scripttext(*item));
    }
}

// The order is what reading needs: "about" opens the script, each "menutitle" comes before its
// items, and "end" closes it.
void menubar_save(t_menubar *x, void *b)
{
    if (!b)
        return;
    if (!x->saving)
        binbuf_insert(b, nullptr, 4, head({gensym("#N"), sym("menubar")}, {x->count, x->flags}).data());
    insert_line(b, head({X(), sym("about")}), x->about->s_name);
    const std::pair<const char *, t_atom_long> numbers[] = {
        {"open", x->opennumber}, {"newitem", x->newnumber}, {"saveas", x->saveasnumber}};
    for (const auto &[word, n] : numbers)
        if (n)
            binbuf_insert(b, nullptr, 3, head({X(), sym(word)}, {n}).data());
    // A bare "closeitem" reads back as 1, "closeitem 0" as -1.
    if (x->closestate == 1)
        binbuf_insert(b, nullptr, 2, head({X(), sym("closeitem")}).data());
    else
        binbuf_insert(b, nullptr, 3, head({X(), sym("closeitem")}, {0}).data());
    save_items(x, b, 2, sym("file"), 0);
    save_items(x, b, 3, sym("edit"), 0);
    for (long k = 5; k <= x->count; ++k) {
        t_mbmenu &m = menu_of(x, k);
        // Items kept for a menu without a title are not written, since "item" would refuse them on
        // reading.
        if (!m.defined)
            continue;
        insert_line(b, head({X(), sym("menutitle")}, {k}), m.title);
        save_items(x, b, k, sym("item"), k);
    }
    binbuf_insert(b, nullptr, 2, head({X(), sym("end")}).data());
}

// ---- The script editor ---------------------------------------------------------------------

std::string script_text(t_menubar *x)
{
    void *b = binbuf_new();
    // The object already exists when its script is edited, so the text must not hold the line that
    // creates one.
    x->saving = 1;
    menubar_save(x, b);
    x->saving = 0;
    t_handle h = sysmem_newhandle(0);
    t_atom_long size = 0;
    std::string text;
    if (h && binbuf_totext(b, h, &size) == 0 && size > 0)
        text.assign(*h, static_cast<size_t>(size));
    sysmem_freehandle(h);
    object_free(b);
    return text;
}

// Reads a script into the object, as loading it would.
void menubar_readscript(t_menubar *x, const char *text)
{
    void *b = binbuf_new();
    char *t = const_cast<char *>(text);
    binbuf_text(b, &t, -1);
    // The script's lines are addressed to "#X", which is bound to this object for the evaluation
    // and given back below.
    t_object *was = X()->s_thing;
    X()->s_thing = &x->ob;
    // Whatever the script does not mention returns to its default. The count is not part of the
    // text, so lines for menus above it are refused.
    menubar_destroy(x);
    menubar_init(x);
    x->reading = 0;
    binbuf_eval(b, 0, nullptr, nullptr);
    // Closes the script even if the text has no "end".
    x->reading = 0;
    // If this object held the binding before, it is released, as "end" would do.
    X()->s_thing = was == &x->ob ? nullptr : was;
    object_free(b);
}

void menubar_edittext(t_menubar *x, const std::string &before, const char *after)
{
    // Compares the contents; the script is read again even when nothing changed.
    if (before != after && x->patcher)
        jpatcher_set_dirty(x->patcher, 1);
    bool was = x->installed;
    // Reading frees the menus and items the bar shows, so the bar comes down first and is
    // installed again afterwards.
    if (was)
        menubar_stop(x);
    menubar_readscript(x, after);
    if (was && !x->installed)
        defer_typed<menubar_insertmenus>(x, nullptr, 0, nullptr);
}

void menubar_dblclick(t_menubar *x)
{
    std::string before = script_text(x);
    t_object *box = nullptr;
    object_obex_lookup(x, gensym("#B"), &box);
    char *after = nullptr;
    // No box, a failing dialog or no text leaves the object as it was. The returned text belongs
    // to this function and is freed on both ways out.
    if (!box || jdialog_boxeditorwindow(box, nullptr, "menubar script", before.c_str(), 0, &after) != 0 || !after) {
        sysmem_freeptr(after);
        return;
    }
    menubar_edittext(x, before, after);
    sysmem_freeptr(after);
}

// ---- Choices -------------------------------------------------------------------------------

void out_of(t_menubar *x, long outlet, t_atom_long n)
{
    // Outlets count from 0, so outlet k belongs to menu k + 1. Numbers outside the count are
    // ignored.
    if (outlet >= 0 && outlet < x->count && menu_of(x, outlet + 1).outlet)
        outlet_int(menu_of(x, outlet + 1).outlet, n);
}

void item_chosen(t_menubar *x, long id)
{
    // An id missing from the table was not built by this object's last build and is ignored.
    auto found = x->itemtable->find(id);
    if (found == x->itemtable->end())
        return;
    t_mbitem *item = found->second;
    if (item->menu > 63 || !menu_of(x, item->menu + 1).defined)
        return;
    out_of(x, item->menu, item->number);
}

// A message without arguments, as a direct call to a receiver that takes
// it so, else as a typed message.
void tell(t_object *receiver, const char *message)
{
    // A null receiver comes up when there is no target window, and the message is then dropped.
    if (!receiver)
        return;
    if (jmenu_hasdirect(receiver, sym(message)))
        object_method(receiver, sym(message));
    else
        object_method_typed(receiver, sym(message), 0, nullptr, nullptr);
}

void to_window(const char *message)
{
    t_object *window = jmenu_gettargetwind();
    tell(window ? static_cast<t_object *>(object_method(window, sym("getassoc"))) : nullptr, message);
}

void to_application(const char *message) { tell(sym("kiv")->s_thing, message); }

void menubar_notify(t_menubar *x, t_symbol *, t_symbol *msg, void *, void *data)
{
    // Notifications that arrive while the object is not installed are ignored.
    if (!x->installed)
        return;
    // The data is a number carried in the pointer, not an address. "itemchosen" and
    // "windowmenuindex" use it. With a saveas number of 5, Save As sends 5 and Save sends 4, both
    // from outlet 1.
    auto number = static_cast<long>(reinterpret_cast<intptr_t>(data));
    if (msg == sym("itemchosen"))
        item_chosen(x, number);
    else if (msg == sym("customabout"))
        out_of(x, 0, 1);
    else if (msg == sym("customnew"))
        x->newnumber ? out_of(x, 1, x->newnumber) : to_application("newjpatcher");
    else if (msg == sym("customopen"))
        x->opennumber ? out_of(x, 1, x->opennumber) : to_application("jopen");
    else if (msg == sym("customsaveas"))
        x->saveasnumber ? out_of(x, 1, x->saveasnumber) : to_window("windsaveas");
    else if (msg == sym("customsave"))
        x->saveasnumber ? out_of(x, 1, x->saveasnumber - 1) : to_window("windsave");
    else if (msg == sym("backtokiv"))
        defer_low_typed<menubar_stop_deferred>(x, nullptr, 0, nullptr);
    else if (msg == sym("windowmenuindex"))
        out_of(x, 3, number);
}

void *menubar_enableclose(t_menubar *x, t_object *)
{
    return reinterpret_cast<void *>(static_cast<intptr_t>(x->closestate == 1 ? 1 : 0));
}

void menubar_assist(t_menubar *x, void *, long kind, long index, char *text)
{
    // Kind 1 is the inlet; anything else is taken as an outlet index from 0. The caller's buffer
    // must hold 512 bytes.
    if (kind == 1) {
        std::snprintf(text, 512, "1 Enables Menus, 0 Disables Menus");
        return;
    }
    if (index < 0 || index >= x->count)
        return;
    const std::string &title = menu_of(x, index + 1).title;
    if (!title.empty())
        std::snprintf(text, 512, "%s Menu Item Index Chosen", title.c_str());
    else
        std::snprintf(text, 512, "Menu %ld Item Index Chosen", index + 1);
}

// ---- Life ----------------------------------------------------------------------------------

void *menubar_new(t_symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<t_menubar *>(object_alloc(s_menubar.klass));
    if (!x)
        return nullptr;
    t_atom_long count = ac > 0 ? atom_getlong(av) : 0;
    // No argument gives 4 and 100 gives 64, so the four standard menus have their outlets in each
    // object.
    x->count = static_cast<long>(std::clamp<t_atom_long>(count, 4, kMenus));
    x->flags = ac > 1 ? atom_getlong(av + 1) : 0;
    // All 64 records are made whatever the count, because menubar_init and menubar_destroy walk
    // them all. The count must be set before menubar_init, which reads it through has_list.
    x->menus = new t_mbmenu[kMenus];
    x->bar = nullptr;
    x->installed = x->saving = x->reading = 0;
    x->patcher = gensym("#P")->s_thing;
    menubar_init(x);
    // Made from the last menu back to the first, so menu 1's outlet, number 0 in out_of, is made
    // last.
    for (long k = x->count; k >= 1; --k)
        menu_of(x, k).outlet = intout(&x->ob);
    // The script lines that follow are addressed to "#X" and reach this object until "end"
    // releases it.
    X()->s_thing = &x->ob;
    return x;
}

void menubar_free(t_menubar *x)
{
    // The bar must come down while its menus and items still exist.
    if (x->installed)
        menubar_stop(x);
    if (sym("closetarget")->s_thing == &x->ob)
        sym("closetarget")->s_thing = nullptr;
    // A damaged script without "end" leaves "#X" bound here.
    if (X()->s_thing == &x->ob)
        X()->s_thing = nullptr;
    // Walks the records, so it has to run before they are deleted.
    menubar_destroy(x);
    if (x->bar)
        jmenubar_free(x->bar);
    delete[] x->menus;
}

// ---- The receiver of the custom commands ---------------------------------------------------

struct t_mbreceiver {
    // Holds no state of its own: it turns commands into notifications, and the attached objects do
    // the work.
    t_object ob;
};

void mbreceiver_anything(t_mbreceiver *x, t_symbol *, long ac, t_atom *av)
{
    // The first argument is the id of the chosen item, the key into the itemtable. The message's
    // own name is not used.
    if (ac > 0)
        object_notify(x, sym("itemchosen"), reinterpret_cast<void *>(static_cast<intptr_t>(atom_getlong(av))));
}

void mbreceiver_customitem(t_mbreceiver *x, t_symbol *s, long ac, t_atom *)
{
    // The command's name goes on as the notification's message. An argument must be present, but
    // its value is not used.
    if (ac > 0)
        object_notify(x, s, nullptr);
}

void mbreceiver_windowmenuindex(t_mbreceiver *x, t_symbol *s, long ac, t_atom *av)
{
    if (ac > 0)
        object_notify(x, s, reinterpret_cast<void *>(static_cast<intptr_t>(atom_getlong(av))));
}

void mbreceiver_initclass()
{
    auto b = classbuild<t_mbreceiver>::make<nullptr, nullptr>("mbreceiver");
    b.addmethod<mbreceiver_anything>("anything");
    for (const char *name :
         {"customabout", "customnew", "customopen", "customclose", "customsaveas", "customsave", "backtokiv"})
        b.addmethod<mbreceiver_customitem>(name);
    b.addmethod<mbreceiver_windowmenuindex>("windowmenuindex");
    b.registerclass("nobox");
    s_menubar.receiverclass = b.klass();
    // The one instance that all menubar objects attach to. Binding it to the "menubar" symbol ties
    // it to the commands build_item makes under that name.
    s_menubar.receiver = static_cast<t_object *>(object_alloc(s_menubar.receiverclass));
    object_register(gensym("nobox"), symbol_unique(), s_menubar.receiver);
    sym("menubar")->s_thing = s_menubar.receiver;
}

void menubar_startup() { menubar_initclass(); }

}  // namespace

void menubar_initclass(void)
{
    // The class is stored only after it registers, so a second call does nothing after a success
    // and tries again after a failure.
    if (s_menubar.klass)
        return;
    auto b = classbuild<t_menubar>::make<menubar_new, menubar_free>("menubar");
    b.addmethod<menubar_int>("int");
    b.addmethod<menubar_about>("about");
    b.addmethod<menubar_about>("apple");
    b.addmethod<menubar_open>("open");
    b.addmethod<menubar_newitem>("newitem");
    b.addmethod<menubar_saveas>("saveas");
    b.addmethod<menubar_closeitem>("closeitem");
    b.addmethod<menubar_file>("file");
    b.addmethod<menubar_edit>("edit");
    b.addmethod<menubar_menutitle>("menutitle");
    b.addmethod<menubar_item>("item");
    b.addmethod<menubar_end>("end");
    b.addmethod<menubar_append>("append");
    b.addmethod<menubar_appendpermanent>("appendpermanent");
    b.addmethod<menubar_checkitem>("checkitem");
    b.addmethod<menubar_enableitem>("enableitem");
    b.addmethod<menubar_markitem>("markitem");
    b.addmethod<menubar_save, A_CANT>("save");
    b.addmethod<menubar_dblclick, A_CANT>("dblclick");
    b.addmethod<menubar_stop, A_CANT>("stop");
    b.addmethod<menubar_notify, A_CANT>("notify");
    b.addmethod<menubar_enableclose, A_CANT>("enableclose");
    b.addmethod<menubar_assist, A_CANT>("assist");
    if (b.registerclass("box") != 0)
        return;
    s_menubar.klass = b.klass();
    mbreceiver_initclass();
}

void menubar_edit_script(t_object *x, const char *text)
{
    // Takes the double-click's path without the dialog: the current script serves as the text
    // before, so the patcher is marked dirty only if the new one differs.
    auto *m = reinterpret_cast<t_menubar *>(x);
    menubar_edittext(m, script_text(m), text);
}

std::string menubar_script(t_object *x) { return script_text(reinterpret_cast<t_menubar *>(x)); }

// Forgets the remembered bar without freeing it or touching the current one.
void menubar_reset_for_tests(void) { s_menubar.remembered = nullptr; }

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_OBJECTS + 133, menubar_startup);
