/*
 * jmenu.h: the application's commands and menus, as the interface file
 * "kivinterface.json" defines them, and the native menus beneath them.
 *
 * A command is a named message for a named receiver ("kiv", "owner": the
 * object of the window the command acts on, "window": that window) with a
 * label, a shortcut and flags. A menu holds command items, submenus and
 * separators; a command with an enumeration message fills a menu with
 * enumerated items instead (files of a folder, open windows...). Choosing
 * an item sends its command's message to the receiver with one long, the
 * item's id; an enumerated item sends its text, its id and its data.
 * Receivers decide the enabled state of items by answering the direct call
 *     void receiver_updatecommand(t_object *x, t_symbol *command, t_atom_long *answer)
 * where an answer of -1 (the value it starts with) leaves the item as it
 * is, 0 disables it and any other value enables it.
 *
 * Commands and menus read from the interface file last for the run; the
 * pointers handed out are borrowed. Main thread only, every function.
 */
#ifndef KIV_JMENU_H
#define KIV_JMENU_H

#include "kiv/path.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct object;
struct symbol;
struct atom;
struct t_jcommand;
struct t_jmenu;
struct t_jmenuitem;
struct t_jm;
/* A table from item id to the file an enumerated item stands for. */
struct t_jmenu_filetable;

/* Registers the classes of the menu layer and makes its tables; a second
 * call does nothing. */
KIV_EXPORT void jmenu_init(void) KIV_NOEXCEPT;
/* Reads an interface file: -1 when it does not exist; 0 without reading
 * when its type is neither "TEXT" nor "JSON"; 0 after building what its
 * "interface" dictionary defines; -1 when it cannot be read or has no
 * "interface". */
KIV_EXPORT long jmenu_interface_fromfile(const char *name, short path) KIV_NOEXCEPT;

/* ---- Commands ---------------------------------------------------------- */

/* The command of that name, or null. */
KIV_EXPORT struct t_jcommand *jcommand_lookup(struct symbol *name) KIV_NOEXCEPT;
/* Gives the command the id when the command exists and no command holds
 * the id; otherwise nothing. */
KIV_EXPORT void jmenu_command_setid(struct symbol *name, long id) KIV_NOEXCEPT;
/* 0, or -1 when there is no such command. */
KIV_EXPORT long jmenu_command_enable(struct symbol *name, long flag) KIV_NOEXCEPT;
KIV_EXPORT void jmenu_command_enableall_fortarget(struct symbol *target, long flag) KIV_NOEXCEPT;
/* Stores the check state and checks or unchecks the command's items; -1
 * while updates are inhibited or for an unknown command. */
KIV_EXPORT long jmenu_command_setstate(struct symbol *name, long state) KIV_NOEXCEPT;
KIV_EXPORT long jmenu_command_getstate(struct symbol *name, long *state) KIV_NOEXCEPT;
/* Sets the text of the command's items until the next update of their
 * menu, which puts the label back. */
KIV_EXPORT long jmenu_command_settext(struct symbol *name, const char *text) KIV_NOEXCEPT;
/* Shows the inverse label (flag non-zero) or the label. */
KIV_EXPORT long jmenu_command_invert(struct symbol *name, long flag) KIV_NOEXCEPT;
/* Makes the command's enumerated items again (into the menu, or into every
 * menu it enumerates into), with "owner" bound to the owner meanwhile when
 * one is given. */
KIV_EXPORT void jmenu_command_invalidate(struct symbol *name, struct t_jmenu *menu, struct object *owner) KIV_NOEXCEPT;
/* While set, updates, enumerations and check-state changes are skipped. */
KIV_EXPORT void jmenu_inhibitupdates(long flag) KIV_NOEXCEPT;

/* ---- Menus --------------------------------------------------------------- */

/* A menu registered under its id (replacing the registration of an
 * earlier menu of that id), over a new native menu titled by the label,
 * holding the entries: "-" a separator, a command's name its item (or its
 * enumeration), a menu's id that menu as a submenu; any other name posts
 * "jmenu: %s: reference to undefined command or submenu". navkey 0 and
 * null symbols for none. Lasts until freed with its menu class. */
KIV_EXPORT struct t_jmenu *jmenu_new(struct symbol *id, struct symbol *label, struct symbol *enabler,
                                     struct symbol *icon, struct symbol *downicon, struct symbol *caption,
                                     struct symbol *downcaption, struct symbol *defaultcommand, char navkey,
                                     long flags, long ac, struct atom *av) KIV_NOEXCEPT;
KIV_EXPORT struct t_jmenu *jmenu_lookup(struct symbol *name) KIV_NOEXCEPT;
KIV_EXPORT void jmenu_addseparator(struct t_jmenu *menu) KIV_NOEXCEPT;
/* Appends an item showing the submenu (titled by its label); cmd, or null,
 * is the command that enables it. The item, which the menu owns. */
KIV_EXPORT struct t_jmenuitem *jmenu_addsubmenu(struct t_jmenu *menu, struct t_jmenu *submenu,
                                                struct t_jcommand *cmd) KIV_NOEXCEPT;
/* Appends the item (which the menu then owns) with the text taken
 * literally; a text beginning with "-" shows as a separator. */
KIV_EXPORT void jmenu_appenditem(struct t_jmenu *menu, struct t_jmenuitem *item, const char *text) KIV_NOEXCEPT;
/* Updates every item against the target (the popup's target while one is
 * up): labels put back, receivers asked "updatecommand". */
KIV_EXPORT void jmenu_update(struct t_jmenu *menu, struct object *target) KIV_NOEXCEPT;
/* Runs the item of the command id for the window: 0, or -1 for an unknown
 * id or a command without receiver. */
KIV_EXPORT long jmenu_process(long id, struct object *window) KIV_NOEXCEPT;

/* ---- Enumerations ------------------------------------------------------- */

/* Removes the command's items from the menu (null: from every menu of the
 * command). */
KIV_EXPORT void jmenu_clearenums(struct t_jmenu *menu, struct t_jcommand *cmd) KIV_NOEXCEPT;
/* One item per name fn writes (fn(index, arg, name buffer of 512 bytes,
 * data pointer) answers non-zero while there are names); with a table, the
 * data goes under the new item's id. */
typedef long (*t_jmenu_enumfn)(long index, void *arg, char *name, void **data);
KIV_EXPORT void jmenu_enumerate_data(struct t_jmenu *menu, struct t_jcommand *cmd, long unused, t_jmenu_enumfn fn,
                                     void *arg, struct t_jmenu_filetable *table) KIV_NOEXCEPT;
/* File filters answer 0 to keep the file. */
typedef long (*t_jmenu_filefilter)(t_fourcc type, const char *name, short path);
/* Lists the folder into the menu (flags 1: subfolders as submenus, 2: no
 * file-type suffix, 4: "..." appended, 8: earlier items kept). */
KIV_EXPORT void jmenu_enumerate_path(struct t_jmenu *menu, struct t_jcommand *cmd, short path, long flags,
                                     t_jmenu_filefilter filter, long typeflags, struct t_jmenu_filetable *table,
                                     const char *suffix) KIV_NOEXCEPT;
KIV_EXPORT struct t_jmenu_filetable *jmenu_filetable_new(void) KIV_NOEXCEPT;
KIV_EXPORT void jmenu_filetable_free(struct t_jmenu_filetable *table) KIV_NOEXCEPT;
/* The file of an item id: 0 and its type, name (512 bytes), path and data;
 * -1 when the table holds nothing for the id. */
KIV_EXPORT long jmenu_enumerate_getfile(struct t_jmenu_filetable *table, long id, t_fourcc *type, char *name,
                                        short *path, long *data) KIV_NOEXCEPT;

/* Pops up a menu of plain names over the object's window: "-" is a
 * separator, a name beginning with "(" a disabled item. The chosen name's
 * index, or -1 (nothing chosen, or the object has no window). */
KIV_EXPORT long jmenu_proxy_popup(long count, struct symbol **names, struct object *x, long px, long py) KIV_NOEXCEPT;

/* ---- Native menus ------------------------------------------------------ *
 * Positions are 1-based. */
KIV_EXPORT struct t_jm *sysmenu_new(long unused, const char *title) KIV_NOEXCEPT;
KIV_EXPORT void sysmenu_dispose(struct t_jm *menu) KIV_NOEXCEPT;
KIV_EXPORT void sysmenu_appendseparator(struct t_jm *menu) KIV_NOEXCEPT;
/* A text of two or more characters whose last but one is "/" and whose
 * first is not a digit is taken unchanged; any other gets a blank in front
 * when it begins with "-" and is longer than one character, and is one
 * blank when empty. */
KIV_EXPORT void sysmenu_appenditem(struct t_jm *menu, const char *text) KIV_NOEXCEPT;
KIV_EXPORT void sysmenu_appendrawitem(struct t_jm *menu, const char *text) KIV_NOEXCEPT;
KIV_EXPORT long sysmenu_itemcount(struct t_jm *menu) KIV_NOEXCEPT;
KIV_EXPORT void sysmenu_settext(struct t_jm *menu, long position, const char *text) KIV_NOEXCEPT;
/* The text into a buffer of 512 bytes. */
KIV_EXPORT void sysmenu_gettext(struct t_jm *menu, long position, char *text) KIV_NOEXCEPT;
KIV_EXPORT void sysmenu_gettitle(struct t_jm *menu, char *text) KIV_NOEXCEPT;
KIV_EXPORT void sysmenu_deleteitem(struct t_jm *menu, long position) KIV_NOEXCEPT;
KIV_EXPORT void sysmenu_deleteallitems(struct t_jm *menu) KIV_NOEXCEPT;
KIV_EXPORT void sysmenu_setitem(struct t_jm *menu, long position, long enabled) KIV_NOEXCEPT;
KIV_EXPORT void sysmenu_checkitem(struct t_jm *menu, long position, long checked) KIV_NOEXCEPT;
KIV_EXPORT long sysmenu_getcheck(struct t_jm *menu, long position, long *state) KIV_NOEXCEPT;
KIV_EXPORT void sysmenu_cmdid_set(struct t_jm *menu, long position, long id) KIV_NOEXCEPT;
KIV_EXPORT short sysmenu_getid(struct t_jm *menu) KIV_NOEXCEPT;
KIV_EXPORT void sysmenu_assignsubmenu(struct t_jm *menu, long position, struct t_jm *submenu) KIV_NOEXCEPT;
KIV_EXPORT void sysmenu_setreference(struct t_jm *menu, long unused, struct t_jmenu *owner) KIV_NOEXCEPT;
KIV_EXPORT void sysmenu_setshortcut(struct t_jm *menu, long id, long position, long kind, t_atom_long key,
                                    long modifiers, long fkey) KIV_NOEXCEPT;
KIV_EXPORT void sysmenu_insert(struct t_jm *menu, long position) KIV_NOEXCEPT;
KIV_EXPORT void sysmenu_insertsubmenu(struct t_jm *menu) KIV_NOEXCEPT;
/* Pops the menu up at the pointer: the chosen command id, 0 for none. */
KIV_EXPORT long sysmenu_cmdid_popup(struct t_jm *menu, long x, long y, long defaultposition) KIV_NOEXCEPT;
KIV_EXPORT long sysmenu_gethelp(void) KIV_NOEXCEPT;
KIV_EXPORT void sysmenu_copyitems(struct t_jm *from, struct t_jm *to) KIV_NOEXCEPT;

KIV_END_C

#endif
