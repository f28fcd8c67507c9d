// The interface definitions' records that the views read (commands with
// their texts and shortcuts, menus with their items) and the menu calls
// the views make: popping a menu up for a window or making a popup menu
// of it, adding, clearing and renewing enumerated items, running an item,
// bringing the menu bar up to date, and the front windows. Main thread only: nothing here
// locks.
#ifndef KIV_SHELL_MENUS_JMENU_H
#define KIV_SHELL_MENUS_JMENU_H

#include <vector>

#include "kiv/atom.h"
#include "kiv/jmenu.h"
#include "kiv/jpopupmenu.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

struct t_jm;
struct t_jmenu;
struct t_jmenuitem;

// Shortcut kinds and modifier bits of a command.
enum { JSHORTCUT_NONE = 0, JSHORTCUT_CHAR = 1, JSHORTCUT_FKEY = 2 };
enum { JSHORTCUT_SHIFT = 1, JSHORTCUT_OPTION = 2, JSHORTCUT_CONTROL = 4 };

struct t_jshortcut {
    t_atom_long key = 0;
    short kind = 0;
    short fkey = 0;
    short modifiers = 0;
    short glyph = 0;
};

// Command flags.
enum {
    JCOMMAND_TOGGLE = 1,
    JCOMMAND_NODIRTY = 2,
    JCOMMAND_OWNSUBMENU = 8,
    JCOMMAND_CHECKED = 16,
    JCOMMAND_HEADER = 512
};

// Menu flags.
enum { JMENU_STATIC = 1, JMENU_NOPOPUP = 8 };

// Item kinds.
enum { JMENUITEM_COMMAND = 1, JMENUITEM_SUBMENU = 2, JMENUITEM_SEPARATOR = 3 };

struct t_jcommand {
    t_object ob;
    t_symbol *name;
    t_symbol *label;
    t_symbol *target;
    t_symbol *invmsg;
    t_symbol *invlabel;
    t_symbol *enummsg;
    t_symbol *enumtarget;
    t_symbol *icon;
    t_symbol *downicon;
    t_symbol *downcaption;
    t_symbol *caption;
    t_symbol *cluename;
    t_symbol *color;
    long flags;
    t_jshortcut shortcut;
    long state;
    char navkey;
    long id;
    std::vector<t_jmenu *> *menus;
    std::vector<t_jmenu *> *enummenus;
    std::vector<t_object *> *watchers;
    void *obex;
};

struct t_jmenu {
    t_object ob;
    t_symbol *id;
    t_symbol *label;
    t_symbol *enabler;
    t_symbol *icon;
    t_symbol *downicon;
    t_symbol *downcaption;
    t_symbol *caption;
    t_symbol *defaultcommand;
    char navkey;
    std::vector<t_jmenuitem *> *items;
    long flags;
    t_jm *native;
};

struct t_jmenuitem {
    long kind = 0;
    t_jmenu *parent = nullptr;
    t_jmenu *submenu = nullptr;
    t_jcommand *command = nullptr;
    long id = 0;
    long enabled = 1;
    t_jshortcut shortcut;
    short position = 0;
    short textchanged = 0;
    long enumerated = 0;
    void *data = nullptr;
};

// Pops the menu up for the window (the point and default command are
// those of the window's popup, which the toolkit places itself) and runs
// the chosen item: what running it answered, 0 when nothing was chosen.
long jmenu_popup(t_jmenu *menu, t_object *window, long x, long y, t_symbol *defaultcommand);
// Appends an enabled item of that name for the command to the menu (an
// enumerated submenu's entry): the new item's id, the item through item
// when it is not null.
long jmenu_addenum2(t_jmenu *menu, t_jcommand *cmd, t_symbol *name, t_jmenuitem **item);
// Refreshes the current bar after its menus changed.
void sysmenu_update(void);
// Removes the command's items from the menu, numbers the remaining items
// from 1 again and takes the menu off the command's list of menus.
void jmenu_clearcommands(t_jmenu *menu, t_jcommand *cmd);
// Enumerates each enumerated command among the menu's items into it once
// again, with the owner as the "owner" of those whose enumeration target
// it is (null: none); nothing while updates are inhibited.
void jmenu_invalidate(t_jmenu *menu, t_object *owner);
// Appends an enumerated item of the command per file of the folder path,
// skipping names that begin with ".": a file whose type is among the types
// of typeflags (every type when 0) and which the filter (when not null)
// answers 0 for. Flags 2 strip the file-type suffix from the item's text,
// 4 append "...", 1 make each subfolder the folder filter (when not null)
// answers 0 for a submenu of its own items, named after the folder, the
// suffix and the folder's path id. With a table, each item's file (type,
// name, folder) is recorded under its id. Folders are always read
// themselves: usedatabase is not looked at.
void jmenu_enumerate_path_ext(t_jmenu *menu, t_jcommand *cmd, short path, long flags, t_jmenu_filefilter filter,
                              t_jmenu_filefilter folderfilter, long typeflags, t_jmenu_filetable *table,
                              long usedatabase, const char *suffix);
// Runs the command of the item at that place of the menu (from 1) for the
// window, as choosing it with id 0 does; a separator, an item without a
// command or a place outside the menu runs nothing.
void jmenu_processitem(t_jmenu *menu, long position, t_object *window);
// Forgets the window as the window the menu commands act on, when it is
// the one remembered (a closing window calls this).
void jmenu_cleartargetwind(t_object *window);
// A new popup menu (the caller frees it with jpopupmenu_destroy) holding
// the menu's items in order: separators, headers, and items numbered by
// their place in the menu, with its texts and check marks. textcolor (or
// null) colours every item, headercolor (or null) the headers.
t_jpopupmenu *jpopupmenu_makefromjmenu(t_jmenu *jmenu, t_jrgba *textcolor, t_jrgba *headercolor);

// The application object's "activewindow" / "activenonfloatingwindow" (the
// frontmost window that is not floating), or null.
t_object *interface_gettopwindow(void);
t_object *interface_gettopnonfloatingwindow(void);

// Clue window: a highlighted menu item shows the clue of class "commands"
// for its command (its "cluename", else its message) through this hook,
// which the clue window installs; null takes it away. Main thread only.
using t_jmenu_cluehook = void (*)(t_symbol *classname, t_symbol *element);
void jmenu_setcluehook(t_jmenu_cluehook hook);
// What clears the clue window when a menu closes (null: nothing), and the
// clear itself, called as a menu closes.
using t_jmenu_clueclearhook = void (*)();
void jmenu_setclueclearhook(t_jmenu_clueclearhook hook);
void jmenu_clearclue();

#endif
