// The records of the interface definitions (commands, menus, items, native
// menus) and the calls the files of the menu layer make into each other.
// Main thread only: nothing here locks.
#ifndef KIV_APP_JMENU_INTERNAL_H
#define KIV_APP_JMENU_INTERNAL_H

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/jmenu.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "shell/menus/jmenu.h"

// ---- Native menus ------------------------------------------------------------------------

// A native menu, or one item of one. Items own their submenus' attachment
// only: a submenu belongs to its menu of the interface definitions.
struct t_jm {
    std::vector<t_jm *> items;
    std::string text;
    bool separator = false;
    bool enabled = true;
    bool checked = false;
    bool header = false;
    long cmdid = 0;
    t_jm *submenu = nullptr;
    t_jm *owneritem = nullptr;  // the item this menu is the submenu of
    t_jmenu *reference = nullptr;
};

// ---- Command tables (jcommand.cpp) ------------------------------------------------------

// A table from key to value kept as one sorted array: the interface file
// fills each table with a hundred entries at start-up, most in rising key
// order, and a node per entry cost more than the look-ups. Walks go in key
// order, as a tree's would. Adding or taking out an entry moves the
// entries after it: iterators last only until the next change.
template <typename K, typename V>
class JmenuTable {
public:
    using value_type = std::pair<K, V>;
    using iterator = typename std::vector<value_type>::iterator;

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    bool empty() const { return entries_.empty(); }
    size_t size() const { return entries_.size(); }
    void clear() { entries_.clear(); }

    iterator find(K key)
    {
        iterator at = lower(key);
        return at != end() && at->first == key ? at : end();
    }
    size_t count(K key) { return find(key) != end() ? 1 : 0; }

    std::pair<iterator, bool> try_emplace(K key, V value)
    {
        iterator at = lower(key);
        if (at != end() && at->first == key)
            return {at, false};
        if (entries_.size() == entries_.capacity()) {
            size_t offset = static_cast<size_t>(at - begin());
            entries_.reserve(std::max<size_t>(kFirstRoom, entries_.capacity() * 2));
            at = begin() + static_cast<std::ptrdiff_t>(offset);
        }
        return {entries_.insert(at, value_type(key, value)), true};
    }
    V &operator[](K key) { return try_emplace(key, V{}).first->second; }

    iterator erase(iterator at) { return entries_.erase(at); }
    size_t erase(K key)
    {
        iterator at = find(key);
        if (at == end())
            return 0;
        entries_.erase(at);
        return 1;
    }

private:
    static constexpr size_t kFirstRoom = 128;

    iterator lower(K key)
    {
        return std::lower_bound(begin(), end(), key,
                                [](const value_type &e, K k) { return std::less<K>{}(e.first, k); });
    }

    std::vector<value_type> entries_;
};

// The process-wide state of the menu layer.
struct JmenuState {
    bool initialised = false;
    JmenuTable<t_symbol *, t_jcommand *> commands;
    // Commands replaced by a later one of the same name: items may still
    // point at them, so they last for the run.
    std::vector<t_jcommand *> retired;
    // Every menu made and not freed, registered under its id or not (a
    // later menu of the same id takes the registration).
    std::vector<t_jmenu *> allmenus;
    JmenuTable<long, t_jcommand *> idcommands;
    JmenuTable<long, t_jmenuitem *> iditems;
    JmenuTable<t_symbol *, t_jmenu *> menus;
    long idcounter = 0;
    t_jmenuitem separator;  // the one separator item
    long inhibit = 0;
    t_object *popuptarget = nullptr;
    t_object *targetwind = nullptr;
    t_object *interfacedict = nullptr;  // the "interface" dictionary
};
JmenuState &jmenu_state();

t_jcommand *jcommand_new(t_symbol *name, t_symbol *label, t_symbol *target, t_symbol *enumtarget,
                         t_symbol *enummsg, t_symbol *invmsg, t_symbol *invlabel, t_symbol *shortcut, long flags,
                         char navkey, t_symbol *icon, t_symbol *downicon, t_symbol *caption,
                         t_symbol *downcaption, t_symbol *cluename, t_symbol *color, long ac, t_atom *av,
                         const t_jshortcut *parsed = nullptr);
// Builds everything the "interface" dictionary defines: 0.
long jmenu_interface_fromdictionary(t_object *interface_dict);

// ---- The definitions read ahead --------------------------------------------------------
//
// What the interface file's commands and menus say, read out of their
// dictionaries: every field a command or a menu is made with, as the
// readers above take it (symbols interned, a menu's entries as symbols).
// Reading them touches only the dictionary read and the symbol table, so it
// may be done off the main thread, beside the start-up, while the
// dictionary is the reader's alone; making the commands and menus from it
// gives what making them from the dictionary gives.

struct JmenuCommandFields {
    t_symbol *name = nullptr;
    t_symbol *label = nullptr, *target = nullptr, *enumtarget = nullptr, *enummsg = nullptr;
    t_symbol *invmsg = nullptr, *invlabel = nullptr, *shortcut = nullptr;
    t_jshortcut keys;  // the shortcut parsed
    long flags = 0;
    char navkey = 0;
    t_symbol *icon = nullptr, *downicon = nullptr, *caption = nullptr, *downcaption = nullptr;
    t_symbol *cluename = nullptr, *color = nullptr;
    long ac = 0;  // the "attributes" atoms, the dictionary's own
    t_atom *av = nullptr;
};

struct JmenuMenuFields {
    t_symbol *id = nullptr, *label = nullptr, *enabler = nullptr, *icon = nullptr, *downicon = nullptr;
    t_symbol *caption = nullptr, *downcaption = nullptr, *defaultcommand = nullptr;
    char navkey = 0;
    long flags = 0;
    std::vector<t_symbol *> entries;  // the entries that name something, in order
};

struct JmenuDigest {
    t_object *source = nullptr;  // the "interface" dictionary read
    std::vector<JmenuCommandFields> commands;
    std::vector<JmenuMenuFields> menus;
};

// Reads the commands and menus of the "interface" dictionary. Any thread,
// while no other thread changes the dictionary. Throws std::bad_alloc.
void jmenu_interface_digest(t_object *interface_dict, JmenuDigest &out);
// Builds everything the dictionary defines, its commands and menus from
// what was read of it: 0. Main thread.
long jmenu_interface_fromdigest(t_object *interface_dict, const JmenuDigest &digest);
// The reading of the interface file beside the start-up (app/fileprefetch.h):
// the file's "interface" dictionary read, or null; and its release.
void *jmenu_interface_digestfile(t_dictionary *file);
void jmenu_interface_digestrelease(void *digest);
// The kept "interface" dictionary of the file read, or null.
t_object *jmenu_interface_getdictionary(void);

// ---- The interface file read on first use ------------------------------------------
//
// The start-up names the program's interface file; it is read (as
// jmenu_interface_fromfile reads it, then `after` runs) when its commands,
// menus or bars are first asked for, or a command, menu or bar is first made
// otherwise (so what others make still comes after the file's): a run that
// opens no window may never ask. Every way into the tables below goes
// through jmenu_interface_ensure. Main thread.
void jmenu_interface_defer(const char *name, short path, void (*after)());
// Reads the file named, if still unread (not while it is being read).
void jmenu_interface_ensure();
// Forgets an unread file: the tables' reset, which must not read it.
void jmenu_interface_forget();
// Whether a file named is still unread (tests of the start-up).
bool jmenu_interface_unread();
t_jcommand *jcommand_fromid(long id);
// True when the object has the message as a direct-call method: the menu
// layer calls receivers with pointers, which only such a method takes (a
// typed method of that name, from a patch or a plug-in, is not called).
bool jmenu_hasdirect(t_object *x, t_symbol *message);
t_jmenuitem *jmenuitem_fromid(long id);
// The next command id of an item of the command (the edit commands' fixed
// ids, else the counter's next value).
long jmenu_nextid(t_jcommand *cmd);
// The toolkit's standard command number of an editing command ("cut"
// 0x1003, "copy" 0x1004, "paste" 0x1005, "selectall" 0x1006, "undo"
// 0x1008, "redo" 0x1009), 0 for any other name. Main thread only.
int jmenu_jucecommandid(t_symbol *name);
void jcommand_setshortcut(t_jcommand *cmd, const char *text);
void jmenu_parseshortcut(const char *text, t_jshortcut *out);
// The first present of the key's platform forms: 0 and its atoms as they
// stand (strings are string objects: read them with jmenu_entrysym), else -1.
long jmenu_platform_getatomarray(t_object *dict, const char *key, long *ac, t_atom **av);
// The symbol of a list entry (a string object counts as its text), or null.
t_symbol *jmenu_entrysym(t_atom *a);
// Calls the reader for every dictionary in the array under the key (other
// entries are skipped).
void jmenu_each_dictionary(t_object *d, const char *key, void (*reader)(t_object *entry));
// A dictionary's symbol value, or its "%s_mac" form, or the default.
t_symbol *jmenu_dictsym(t_object *dict, const char *key, t_symbol *def, bool mac);

// The classes of the menus and of the menu bar's helpers (jmenu_init).
void jmenu_registerclasses(void);
void jmenubar_registerclasses(void);
// The application's menu bar and the four array sections after it.
void jmenubar_fromdictionary_app(t_object *d);
void jmenubar_sections_fromdictionary(t_object *interface_dict);
// Test-only: frees every menu and command, and the bar's helpers.
void jmenu_reset_for_tests(void);
void jmenubar_reset_for_tests(void);

// ---- Menus (jmenu.cpp) ---------------------------------------------------------------------

void jmenu_free(t_jmenu *menu);
t_jmenuitem *jmenu_add(t_jmenu *menu, t_jcommand *cmd);
bool jmenu_contains(t_jmenu *menu, t_jmenu *other);
// Detaches a command item's own submenu (an enumeration into a submenu of
// its own), clearing the command's items from it, and frees it.
void jmenuitem_dropsubmenu(t_jmenuitem *item, t_jcommand *cmd);
t_jmenu *jmenu_fromdictionary(t_object *d);
t_jmenu *jmenu_fromfields(const JmenuMenuFields &f);
// A menu's fields read from its dictionary. Any thread (see above).
void jmenu_fields(t_object *d, JmenuMenuFields &out);
long jmenuitem_process(t_jcommand *cmd, t_jmenuitem *item, long id, t_object *window);
void jcommand_enable(t_jcommand *cmd, long flag);
long jcommand_getenable(t_jcommand *cmd, t_object *target);
// The receiver of a command: the target for "owner", else the object bound
// to the target name.
t_object *jcommand_receiver(t_jcommand *cmd, t_object *target);
void jmenu_showcmdclue(long id);
t_object *jmenu_gettargetwind(void);

// ---- Enumerations (jmenuenum.cpp) ----------------------------------------------------------

void jmenu_enumerate(t_jmenu *menu, t_jcommand *cmd);
long jmenu_addenum3(t_jmenu *menu, t_jcommand *cmd, t_symbol *name, t_jmenuitem **item, long enabled);
long jmenu_enumerate_getfilebyname(t_jmenu_filetable *table, t_symbol *name, t_fourcc *type, char *out,
                                   short *path, long *data);
void jcommand_watchpath(t_jcommand *cmd, short path, long data);
long jcommand_iswatchingpath(t_jcommand *cmd, short path);
void jcommand_freewatchers(t_jcommand *cmd);
// Removes the command's items from every menu of its menus list, then
// enumerates it again into every menu of its enumeration-menus list.
void jcommand_reenumerate(t_jcommand *cmd);

// ---- Native menus (sysmenu.cpp, KivMenuModel.cpp) -------------------------------------

// The application's own native-menu calls (not exported): the menu of the
// interface definitions behind a native menu, and a command key that
// native menus here do not keep.
// The older plug-in framework is handed the first two by name.
extern "C" {
t_jmenu *sysmenu_getreference(t_jm *menu);
void sysmenu_setcmd(t_jm *menu, long position, long cmd);
}
void sysmenu_setheader(t_jm *menu, long position, long flag);

t_jm *jm_new(const char *title);
void jm_free(t_jm *menu);
void jm_update(void);
t_jm *jm_item(t_jm *menu, long position);  // 1-based; null when out of range
void jm_insertmenu(t_jm *menu, long position);
// Makes the current model when there is none.
void jm_makemodel(void);
// A native menu going away leaves the bar.
void jm_forget(t_jm *menu);
void jm_defineshortcut(long id, long kind, t_atom_long key, long modifiers, long fkey);
long jm_popup(t_jm *menu);
// The model's updating flag (a menu being prepared).
bool jm_updating(void);
// Tests choose from popups without a display: the hook answers the chosen
// command id (0: none) in place of the toolkit's popup. Null restores.
typedef long (*t_jm_popuphook)(t_jm *menu);
void jm_setpopuphook(t_jm_popuphook hook);

// ---- Front window (interfacewindows.cpp) -----------------------------------------------

void interface_setmenus_forwindow(t_object *window, t_jm *native);
void interface_update_enuerated_menus(t_jmenu *menu);
void interface_listwindows(t_jmenu *menu, t_jcommand *cmd);
void interface_selectwindow_fromcmd(long id);
// Gives "quit", "about" and "preferences" the ids the system's application
// menu knows them by.
void interface_setfixedids(void);
// Clears the three paste-from flags ("dbupdated").
void interface_clearpasteflags(void);

#endif
