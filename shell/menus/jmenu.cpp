// Menus and menu items over native menus: building them from the interface
// file, clearing, updating against the front window's objects, and running
// a chosen item's command.
#include <algorithm>
#include <cstring>

#include "shell/menus/jmenu_internal.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/eventcontext.h"
#include "kiv/message.h"
#include "kiv/post.h"

namespace {

// Null until jmenu_registerclasses() stores the built class here; jmenu_make() allocates each menu
// from it, so registration has to come first.
t_kivclass *s_menu_class = nullptr;

// The interned empty symbol. Symbols are compared by address, so "no enabler" or "no enumeration
// message" is tested as == empty(). A null pointer would fail that test, which is why jmenu_make()
// turns null ids, labels and enablers into this symbol.
t_symbol *empty()
{
    static t_symbol *const s = gensym("");
    return s;
}

JmenuState &st() { return jmenu_state(); }

// Removes the first match only, which is enough for lists filled through add_once(). A null list
// or a missing value is left alone.
template <typename T>
void erase_one(std::vector<T> *v, T x)
{
    if (!v)
        return;
    auto it = std::find(v->begin(), v->end(), x);
    if (it != v->end())
        v->erase(it);
}

template <typename T>
void add_once(std::vector<T> *v, T x)
{
    if (v && std::find(v->begin(), v->end(), x) == v->end())
        v->push_back(x);
}

// Positions are native places counted from 1. A separator uses up a place but is not numbered
// itself, since one shared separator record stands in many menus: command, separator, command
// gives the commands positions 1 and 3.
void renumber(t_jmenu *menu)
{
    short position = 1;
    for (t_jmenuitem *item : *menu->items) {
        if (item->kind != JMENUITEM_SEPARATOR)
            item->position = position;
        ++position;
    }
}

// Takes the item out of the menu's list and its native item out of the
// native menu; the item itself is the caller's.
void detach(t_jmenu *menu, t_jmenuitem *item)
{
    auto it = std::find(menu->items->begin(), menu->items->end(), item);
    if (it == menu->items->end())
        return;
    // The place comes from the list and not from item->position, which goes stale while several
    // items are removed in a row. With two items at 1 and 2, removing the first leaves the second
    // still saying 2 though its index now gives 1. The caller renumbers afterwards.
    long position = static_cast<long>(it - menu->items->begin()) + 1;
    menu->items->erase(it);
    sysmenu_deleteitem(menu->native, position);
}

// The shared separator belongs to the menu state, not to a menu, so it is never deleted. An item's
// submenu is not freed with it.
void jmenuitem_free(t_jmenuitem *item)
{
    if (item == &st().separator)
        return;
    if (item->id) {
        // The id may by now be registered to another item, so the entry goes only when it still
        // points at this one.
        auto found = st().iditems.find(item->id);
        if (found != st().iditems.end() && found->second == item)
            st().iditems.erase(found);
    }
    delete item;
}

// A later menu with the same id takes over the entry in jmenu_make(). Comparing the pointer keeps
// the older menu's removal from hiding the newer one.
void menu_unregister(t_jmenu *menu)
{
    auto found = st().menus.find(menu->id);
    if (found != st().menus.end() && found->second == menu)
        st().menus.erase(found);
}

// Clears the command's item from the menu: true when the item left the
// menu (and was freed).
bool jmenuitem_clear(t_jmenuitem *item, t_jcommand *cmd, t_jmenu *menu)
{
    if (item->command != cmd)
        return false;
    // A submenu entry goes as a whole: the submenu can no longer be looked up by id, loses its own
    // items of the command, and is unhooked from the native item before that item is deleted.
    if (item->kind == JMENUITEM_SUBMENU) {
        if (item->submenu) {
            menu_unregister(item->submenu);
            jmenu_clearcommands(item->submenu, cmd);
            if (item->position > 0)
                sysmenu_assignsubmenu(menu->native, item->position, nullptr);
        }
        detach(menu, item);
        jmenuitem_free(item);
        return true;
    }
    if (item->kind != JMENUITEM_COMMAND)
        return false;
    // A command item that carries a submenu loses the submenu but stays in the menu, so the answer
    // is false and the caller has no removal to renumber for.
    if (item->submenu) {
        jmenuitem_dropsubmenu(item, cmd);
        return false;
    }
    // Enumerated items of a command flagged JCOMMAND_OWNSUBMENU survive an ordinary clear.
    // jmenuitem_dropsubmenu() lifts the flag for a moment to get past this test.
    if (item->enumerated && (cmd->flags & JCOMMAND_OWNSUBMENU))
        return false;
    detach(menu, item);
    jmenuitem_free(item);
    return true;
}

// Turns a place counted from 1 into the item there. Places outside the list and separators both
// give null, so callers need only one check.
t_jmenuitem *item_at(t_jmenu *menu, long position)
{
    if (position < 1 || position > static_cast<long>(menu->items->size()))
        return nullptr;
    t_jmenuitem *item = (*menu->items)[position - 1];
    return item->kind == JMENUITEM_SEPARATOR ? nullptr : item;
}

// Null for an item not yet appended to a menu, and for the shared separator, which has no parent.
// Callers must also expect null when jm_item() finds nothing.
t_jm *native_item(t_jmenuitem *item)
{
    if (!item->parent || item->position < 1)
        return nullptr;
    return jm_item(item->parent->native, item->position);
}

// The flag is kept on the item even when there is no native item, and jmenu_appenditem() reads it
// when it builds the native one.
void jmenuitem_enable(t_jmenuitem *item, long flag)
{
    item->enabled = flag != 0;
    if (t_jm *n = native_item(item))
        n->enabled = flag != 0;
}

// The new text is temporary: textchanged makes the next jmenu_updatecommand() put the command's
// label back, unless the menu is static. Without a native item nothing is changed or marked.
void jmenuitem_settext(t_jmenuitem *item, const char *text)
{
    if (t_jm *n = native_item(item)) {
        n->text = text;
        item->textchanged = 1;
    }
}

// Every registered item of the command.
template <typename F>
void each_registered(t_jcommand *cmd, F f)
{
    // This walks the live id map, so f must not add or free items: that would change the map under
    // the loop.
    for (auto &entry : st().iditems)
        if (entry.second->command == cmd)
            f(entry.second);
}

// ---- Updating ------------------------------------------------------------------------------

bool has_updatecommand(t_object *receiver)
{
    return jmenu_hasdirect(receiver, gensym("updatecommand"));
}

// The answer starts at -1 and stays so when the receiver writes nothing. jmenu_updatecommand()
// takes -1 as "leave the item as it is", while update_submenu_item() tests only for non-zero, so
// there -1 enables the item.
t_atom_long ask_updatecommand(t_object *receiver, t_symbol *name)
{
    t_atom_long answer = -1;
    object_method(receiver, gensym("updatecommand"), name, &answer);
    return answer;
}

void jmenu_updatecommand(t_jmenuitem *item, t_object *target);

// Decides how a submenu's entry is refreshed. An "owner" command on the entry settles it alone,
// and the submenu's contents are then not visited. Otherwise a submenu without an enabler is
// updated item by item, and one with an enabler has only its entry enabled or disabled, by asking
// the target about the enabler command.
void update_submenu_item(t_jmenuitem *item, t_object *target)
{
    t_jcommand *cmd = item->command;
    if (cmd && cmd->target == gensym("owner") && target) {
        if (has_updatecommand(target))
            jmenuitem_enable(item, ask_updatecommand(target, cmd->name) != 0);
        return;
    }
    t_jmenu *sub = item->submenu;
    if (!sub)
        return;
    if (sub->enabler == empty()) {
        if (!st().inhibit)
            jmenu_update(sub, st().popuptarget ? st().popuptarget : target);
        return;
    }
    t_jcommand *enabler = jcommand_lookup(sub->enabler);
    if (enabler && enabler->target == gensym("owner") && target && has_updatecommand(target))
        jmenuitem_enable(item, ask_updatecommand(target, enabler->name) != 0);
}

void jmenu_updatecommand(t_jmenuitem *item, t_object *target)
{
    if (!item->parent || item->kind == JMENUITEM_SEPARATOR)
        return;
    if (item->kind == JMENUITEM_SUBMENU) {
        update_submenu_item(item, target);
        return;
    }
    t_jcommand *cmd = item->command;
    if ((item->parent->flags & JMENU_STATIC) || !cmd)
        return;
    // The label is restored before the receiver is asked, so a text the receiver sets from within
    // "updatecommand" outlives this update and lasts until the next one.
    if (item->textchanged) {
        item->textchanged = 0;
        if (t_jm *n = native_item(item))
            n->text = cmd->label->s_name;
    }
    t_object *receiver = jcommand_receiver(cmd, target);
    if (!has_updatecommand(receiver))
        return;
    t_atom_long answer = ask_updatecommand(receiver, cmd->name);
    // Only an explicit answer changes the item: 0 disables it, other values enable it, and -1
    // keeps the present state.
    if (answer != -1)
        jmenuitem_enable(item, answer != 0);
}

// ---- The menu class's methods ------------------------------------------------------------

void jmenu_free_method(t_jmenu *menu);

t_atom_long jmenu_addenum_method(t_jmenu *menu, t_jcommand *cmd, t_symbol *name)
{
    return jmenu_addenum2(menu, cmd, name, nullptr);
}

void jmenu_update_method(t_jmenu *menu, t_object *target) { jmenu_update(menu, target); }

}  // namespace

void jmenu_registerclasses(void)
{
    // jmenu_free_method is handed over as the class's free routine, which is how object_free() in
    // jmenu_free() comes to tear a menu down.
    auto b = classbuild<t_jmenu>::make<nullptr, jmenu_free_method>("menu");
    b.addmethod<jmenu_update_method, A_CANT>("update");
    b.addmethod<jmenu_addenum_method, A_CANT>("addenum");
    b.registerclass("nobox");
    s_menu_class = b.klass();
}

// ---- Menus ------------------------------------------------------------------------------

void jmenuitem_dropsubmenu(t_jmenuitem *item, t_jcommand *cmd)
{
    // The item must have a submenu on entry. Its command stays in place; only the submenu is
    // emptied of the command's items, unhooked and freed.
    t_jmenu *sub = item->submenu;
    long flags = cmd->flags;
    // With JCOMMAND_OWNSUBMENU set, jmenuitem_clear() would keep the enumerated items, so the flag
    // is off just for this clear and the saved flags are put back after it.
    cmd->flags &= ~JCOMMAND_OWNSUBMENU;
    jmenu_clearcommands(sub, cmd);
    cmd->flags = flags;
    // Forgotten before jmenu_free(), so that the free routine, which searches all menus for items
    // holding this submenu, no longer finds it here.
    item->submenu = nullptr;
    if (item->parent && item->position > 0)
        sysmenu_assignsubmenu(item->parent->native, item->position, nullptr);
    jmenu_free(sub);
}

// True when the menu is the other menu or holds it at any depth.
bool jmenu_contains(t_jmenu *menu, t_jmenu *other)
{
    // A work list stands in for recursion, and the list of visited menus makes the search end even
    // when menus share submenus or already form a loop.
    std::vector<t_jmenu *> todo{menu};
    std::vector<t_jmenu *> seen;
    while (!todo.empty()) {
        t_jmenu *m = todo.back();
        todo.pop_back();
        if (m == other)
            return true;
        if (std::find(seen.begin(), seen.end(), m) != seen.end())
            continue;
        seen.push_back(m);
        for (t_jmenuitem *item : *m->items)
            if (item->submenu)
                todo.push_back(item->submenu);
    }
    return false;
}

namespace {

// One entry of a menu's list: a separator, a command, or a submenu.
void jmenu_addentry(t_jmenu *menu, t_symbol *s)
{
    static t_symbol *const separator = gensym("-");
    // The order settles a name clash: "-" is a separator, then commands win over menus of the same
    // name. A submenu must already be registered when its name is read here, or the entry is
    // reported as undefined and skipped.
    if (s == separator) {
        jmenu_addseparator(menu);
    } else if (t_jcommand *cmd = jcommand_lookup(s)) {
        jmenu_add(menu, cmd);
    } else if (t_jmenu *sub = jmenu_lookup(s)) {
        // A menu inside itself would be opened, updated and converted
        // without end.
        if (!jmenu_contains(sub, menu))
            jmenu_addsubmenu(menu, sub, sub->enabler != empty() ? jcommand_lookup(sub->enabler) : nullptr);
    } else {
        error("jmenu: %s: reference to undefined command or submenu", s->s_name);
    }
}

// Atoms for which jmenu_entrysym() gives no symbol are passed over, and a zero or negative count
// adds nothing.
void jmenu_addsymarray(t_jmenu *menu, long ac, t_atom *av)
{
    for (long i = 0; i < ac; ++i)
        if (t_symbol *s = jmenu_entrysym(av + i))
            jmenu_addentry(menu, s);
}

// A menu with no entries yet, room made for `room` of them.
t_jmenu *jmenu_make(t_symbol *id, t_symbol *label, t_symbol *enabler, t_symbol *icon, t_symbol *downicon,
                    t_symbol *caption, t_symbol *downcaption, t_symbol *defaultcommand, char navkey, long flags,
                    size_t room)
{
    jmenu_init();
    auto *menu = static_cast<t_jmenu *>(object_alloc(s_menu_class));
    if (!menu)
        return nullptr;
    // Id, label and enabler are never null in a finished menu, so later code can read
    // label->s_name and compare with empty() directly. The icon, caption and default command
    // symbols may stay null.
    menu->id = id ? id : empty();
    menu->label = label ? label : empty();
    menu->enabler = enabler ? enabler : empty();
    menu->icon = icon;
    menu->downicon = downicon;
    menu->caption = caption;
    menu->downcaption = downcaption;
    menu->defaultcommand = defaultcommand;
    menu->navkey = navkey;
    menu->flags = flags;
    menu->items = new std::vector<t_jmenuitem *>;
    // One item for each entry, most of them: the list grows once at most.
    menu->items->reserve(room);
    menu->native = sysmenu_new(0, menu->label->s_name);
    // The native menu points back at this record; jmenu_free_method() takes the reference away
    // again before disposing of the native menu.
    sysmenu_setreference(menu->native, 0, menu);
    // A second menu with the same id replaces the first for lookups, while both stay in allmenus,
    // where freeing and searching still reach them.
    st().menus[menu->id] = menu;
    st().allmenus.push_back(menu);
    return menu;
}

}  // namespace

t_jmenu *jmenu_new(t_symbol *id, t_symbol *label, t_symbol *enabler, t_symbol *icon, t_symbol *downicon,
                   t_symbol *caption, t_symbol *downcaption, t_symbol *defaultcommand, char navkey, long flags,
                   long ac, t_atom *av) noexcept
{
    // A negative count is raised to 0 before the cast, because -1 as a size_t would ask for an
    // enormous reservation.
    KIV_ASSERT_MAIN_THREAD();
    t_jmenu *menu = jmenu_make(id, label, enabler, icon, downicon, caption, downcaption, defaultcommand, navkey,
                               flags, static_cast<size_t>(std::max(ac, 0L)));
    if (menu)
        jmenu_addsymarray(menu, ac, av);
    return menu;
}

t_jmenu *jmenu_fromfields(const JmenuMenuFields &f)
{
    KIV_ASSERT_MAIN_THREAD();
    t_jmenu *menu = jmenu_make(f.id, f.label, f.enabler, f.icon, f.downicon, f.caption, f.downcaption,
                               f.defaultcommand, f.navkey, f.flags, f.entries.size());
    // Entries are added only after the menu is registered, so a menu that names itself is found by
    // lookup and then turned away by the containment test.
    if (menu)
        for (t_symbol *s : f.entries)
            jmenu_addentry(menu, s);
    return menu;
}

t_jmenu *jmenu_fromdictionary(t_object *d)
{
    JmenuMenuFields f;
    jmenu_fields(d, f);
    return jmenu_fromfields(f);
}

namespace {

void jmenu_free_method(t_jmenu *menu)
{
    // The list pointer doubles as the mark of a live menu: it is set to null at the end, so a
    // second pass does nothing.
    if (!menu->items)
        return;
    // The menu leaves the registries first, so neither lookups by its id nor the search below over
    // the other menus can meet it while it is being taken apart.
    menu_unregister(menu);
    erase_one(&st().allmenus, menu);
    for (auto &entry : st().commands) {
        erase_one(entry.second->menus, menu);
        erase_one(entry.second->enummenus, menu);
    }
    // Items elsewhere that open this menu are kept but lose their pointer to it, which would
    // otherwise dangle after the free.
    for (t_jmenu *other : st().allmenus)
        for (t_jmenuitem *item : *other->items)
            if (item->submenu == menu) {
                item->submenu = nullptr;
                if (item->position > 0)
                    sysmenu_assignsubmenu(other->native, item->position, nullptr);
            }
    for (t_jmenuitem *item : *menu->items)
        jmenuitem_free(item);
    delete menu->items;
    menu->items = nullptr;
    if (menu->native) {
        sysmenu_setreference(menu->native, 0, nullptr);
        sysmenu_dispose(menu->native);
    }
    menu->native = nullptr;
}

}  // namespace

void jmenu_free(t_jmenu *menu)
{
    if (menu)
        object_free(menu);
}

t_jmenu *jmenu_lookup(t_symbol *name) noexcept
{
    auto found = st().menus.find(name);
    return found == st().menus.end() ? nullptr : found->second;
}

void jmenu_appenditem(t_jmenu *menu, t_jmenuitem *item, const char *text) noexcept
{
    // Both lists must grow together: the item goes into the record's list and exactly one native
    // entry is appended on each path below, so list index plus 1 remains the native position.
    menu->items->push_back(item);
    // The shared separator stands in many menus at once, so it can't name one parent.
    if (item != &st().separator)
        item->parent = menu;
    if (item->kind == JMENUITEM_SEPARATOR) {
        sysmenu_appendseparator(menu->native);
        return;
    }
    // An item's text is cut to 511 bytes; most are far shorter and go
    // without a copy.
    char buf[512];
    const char *label = text ? text : "";
    if (std::strlen(label) >= sizeof buf) {
        std::memcpy(buf, label, sizeof buf - 1);
        buf[sizeof buf - 1] = 0;
        label = buf;
    }
    // A text beginning with "-" shows as a native separator, yet the item keeps its kind, position
    // and command.
    if (label[0] == '-')
        sysmenu_appendseparator(menu->native);
    else
        sysmenu_appendrawitem(menu->native, label);
    // The position is read back from the native menu just after the append, and the submenu, id,
    // shortcut, check and enable calls that follow all address the item through it.
    item->position = static_cast<short>(sysmenu_itemcount(menu->native));
    if (item->kind == JMENUITEM_SUBMENU && item->submenu) {
        sysmenu_assignsubmenu(menu->native, item->position, item->submenu->native);
    } else if (item->kind == JMENUITEM_COMMAND) {
        sysmenu_cmdid_set(menu->native, item->position, item->id);
        const t_jshortcut &sc = item->shortcut;
        if (sc.kind == JSHORTCUT_CHAR || sc.kind == JSHORTCUT_FKEY)
            sysmenu_setshortcut(menu->native, item->id, item->position, sc.kind, sc.key, sc.modifiers, sc.fkey);
        if (t_jcommand *cmd = item->command) {
            if (cmd->state)
                sysmenu_checkitem(menu->native, item->position, 1);
            if (cmd->flags & JCOMMAND_HEADER)
                if (t_jm *n = jm_item(menu->native, item->position))
                    n->header = true;
            // From here the id leads to both the command and the item, which is what
            // jmenu_process() relies on when a native choice comes back. The command itself
            // remembers only the id of the item appended last.
            st().idcommands[item->id] = cmd;
            st().iditems[item->id] = item;
            cmd->id = item->id;
        }
    }
    if (!item->enabled)
        sysmenu_setitem(menu->native, item->position, 0);
}

void jmenu_addseparator(t_jmenu *menu) noexcept { jmenu_appenditem(menu, &st().separator, nullptr); }

// The item refers to the submenu without owning it. Its id stays 0 and it is not entered in the id
// map, so updates reach it by walking the menu's list.
t_jmenuitem *jmenu_addsubmenu(t_jmenu *menu, t_jmenu *submenu, t_jcommand *cmd) noexcept
{
    auto *item = new t_jmenuitem;
    item->kind = JMENUITEM_SUBMENU;
    item->submenu = submenu;
    item->command = cmd;
    if (cmd && cmd->enummsg == empty())
        add_once(cmd->menus, submenu);
    jmenu_appenditem(menu, item, submenu->label->s_name);
    return item;
}

t_jmenuitem *jmenu_add(t_jmenu *menu, t_jcommand *cmd)
{
    // A command with an enumeration message has no fixed item: it is noted in enummenus and
    // jmenu_enumerate() is run for it. The result is then null, which doesn't mean failure.
    if (cmd->enummsg == empty()) {
        add_once(cmd->menus, menu);
    } else {
        add_once(cmd->enummenus, menu);
        jmenu_enumerate(menu, cmd);
        return nullptr;
    }
    auto *item = new t_jmenuitem;
    item->kind = JMENUITEM_COMMAND;
    item->command = cmd;
    item->id = jmenu_nextid(cmd);
    // The shortcut is copied, so a later change to the command's shortcut doesn't reach this item.
    item->shortcut = cmd->shortcut;
    // The first plain command added becomes the default when the menu was defined without one.
    if (!menu->defaultcommand)
        menu->defaultcommand = cmd->name;
    jmenu_appenditem(menu, item, cmd->label->s_name);
    return item;
}

void jmenu_clearcommands(t_jmenu *menu, t_jcommand *cmd)
{
    bool removed = false;
    // A copy is walked because jmenuitem_clear() takes items out of the menu's own list.
    std::vector<t_jmenuitem *> items = *menu->items;
    for (t_jmenuitem *item : items)
        removed |= jmenuitem_clear(item, cmd, menu);
    if (removed)
        renumber(menu);
    erase_one(cmd->menus, menu);
}

// With a menu, clears the command from that one; with null, from each menu on the command's list.
// That list is copied first, since jmenu_clearcommands() erases the menu from it.
void jmenu_clearenums(t_jmenu *menu, t_jcommand *cmd) noexcept
{
    if (!cmd)
        return;
    if (menu) {
        jmenu_clearcommands(menu, cmd);
        return;
    }
    std::vector<t_jmenu *> menus = *cmd->menus;
    for (t_jmenu *m : menus)
        jmenu_clearcommands(m, cmd);
}

// ---- Updating and state -----------------------------------------------------------------

t_object *jcommand_receiver(t_jcommand *cmd, t_object *target)
{
    // Targets other than "owner" name an object through their symbol, so the receiver is whatever
    // is bound to the symbol now and may be null.
    if (cmd->target == gensym("owner"))
        return target;
    return cmd->target->s_thing;
}

// Gives -1 both when the receiver has no "updatecommand" and when it leaves the question
// unanswered; otherwise its own answer.
long jcommand_getenable(t_jcommand *cmd, t_object *target)
{
    t_object *receiver = jcommand_receiver(cmd, target);
    if (!has_updatecommand(receiver))
        return -1;
    return static_cast<long>(ask_updatecommand(receiver, cmd->name));
}

void jmenu_update(t_jmenu *menu, t_object *target) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!menu || st().inhibit)
        return;
    // While a popup is up, its window's object takes the place of the target passed in.
    t_object *against = st().popuptarget ? st().popuptarget : target;
    std::vector<t_jmenuitem *> items = *menu->items;
    // One update is one interface event, so what its items ask of the
    // target (a view's selection summary, say) is gathered once for all.
    const bool opens = eventcontext_get() == nullptr;
    if (opens)
        eventcontext_begin(EVENTCONTEXT_KIND_UI, 0, 0, against);
    for (t_jmenuitem *item : items)
        jmenu_updatecommand(item, against);
    if (opens)
        eventcontext_end();
}

// Goes by the command's list of menus instead of the id map, so it also reaches submenu entries
// that carry the command, as these have no id entry.
void jcommand_enable(t_jcommand *cmd, long flag)
{
    for (t_jmenu *menu : *cmd->menus)
        for (t_jmenuitem *item : *menu->items)
            if (item->command == cmd && item->kind != JMENUITEM_SEPARATOR)
                jmenuitem_enable(item, flag);
}

long jmenu_command_enable(t_symbol *name, long flag) noexcept
{
    t_jcommand *cmd = jcommand_lookup(name);
    if (!cmd)
        return -1;
    jcommand_enable(cmd, flag);
    return 0;
}

// Symbols are interned, so comparing pointers compares the target names. Items without a command
// are skipped.
void jmenu_command_enableall_fortarget(t_symbol *target, long flag) noexcept
{
    for (auto &entry : st().iditems)
        if (entry.second->command && entry.second->command->target == target)
            jmenuitem_enable(entry.second, flag);
}

long jmenu_command_setstate(t_symbol *name, long state) noexcept
{
    t_jcommand *cmd = jcommand_lookup(name);
    if (st().inhibit || !cmd)
        return -1;
    // The general refresh runs only when the value really changes and the command is in a menu.
    // The check marks below are set on each call, so repeating the same state still brings the
    // native items into line.
    if (cmd->state != state) {
        cmd->state = state;
        if (!cmd->menus->empty())
            jm_update();
    }
    each_registered(cmd, [state](t_jmenuitem *item) {
        if (t_jm *n = native_item(item))
            n->checked = state != 0;
    });
    return 0;
}

long jmenu_command_getstate(t_symbol *name, long *state) noexcept
{
    t_jcommand *cmd = jcommand_lookup(name);
    if (!cmd)
        return -1;
    // A null state pointer is allowed and turns the call into a test of whether the command
    // exists.
    if (state)
        *state = cmd->state;
    return 0;
}

// Null text counts as empty. The text holds only until the next update of a menu that isn't
// static, so a lasting change has to be set again each time.
long jmenu_command_settext(t_symbol *name, const char *text) noexcept
{
    t_jcommand *cmd = jcommand_lookup(name);
    if (!cmd)
        return -1;
    each_registered(cmd, [text](t_jmenuitem *item) { jmenuitem_settext(item, text ? text : ""); });
    return 0;
}

long jmenu_command_invert(t_symbol *name, long flag) noexcept
{
    t_jcommand *cmd = jcommand_lookup(name);
    if (!cmd)
        return -1;
    // The text shown also steers what is sent: jmenuitem_process() compares it with invlabel to
    // choose between the command's name and its invmsg.
    const char *text = flag ? cmd->invlabel->s_name : cmd->label->s_name;
    each_registered(cmd, [text](t_jmenuitem *item) { jmenuitem_settext(item, text); });
    return 0;
}

// ---- Running commands ------------------------------------------------------------------

t_object *jmenu_gettargetwind(void) { return st().targetwind; }

void jmenu_cleartargetwind(t_object *window)
{
    if (st().targetwind == window)
        st().targetwind = nullptr;
}

namespace {

// Unlike jcommand_receiver(), this starts from a window: "window" means the window itself and
// "owner" the object it answers to "getassoc". With no window, "owner" falls back to whatever is
// bound to that symbol.
t_object *process_receiver(t_jcommand *cmd, t_object *window)
{
    if (cmd->target == gensym("window"))
        return window;
    if (cmd->target == gensym("owner") && window)
        return static_cast<t_object *>(object_method(window, gensym("getassoc")));
    return cmd->target->s_thing;
}

void send_toggle(t_jcommand *cmd, t_jmenuitem *item, t_object *receiver)
{
    t_jm *n = native_item(item);
    // The receiver is sent the opposite of the mark shown: a checked item sends 0, an unchecked
    // one or one without a native item sends 1. The mark itself is not changed here.
    long checked = n && n->checked ? 1 : 0;
    t_atom answer;
    object_method_long(receiver, cmd->name, !checked, &answer);
    if (!(cmd->flags & JCOMMAND_NODIRTY))
        if (t_object *app = gensym("kiv")->s_thing)
            object_method(app, gensym("optionsdirty"));
}

}  // namespace

long jmenuitem_process(t_jcommand *cmd, t_jmenuitem *item, long id, t_object *window)
{
    // The text is copied before anything is sent, because the command may rebuild the menu and
    // take the native item with it.
    std::string text;
    if (item)
        if (t_jm *n = native_item(item))
            text = n->text;
    t_object *receiver = process_receiver(cmd, window);
    if (!receiver)
        return -1;
    t_object *previous = st().targetwind;
    st().targetwind = window;
    // A receiver's command may answer through a returned atom (the views'
    // commands run only when one is given), so one is always given.
    t_atom answer;
    if ((cmd->flags & JCOMMAND_TOGGLE) && item) {
        send_toggle(cmd, item, receiver);
    } else if (cmd->enummsg == empty()) {
        t_symbol *message = cmd->name;
        // An item labelled "Show" with invlabel "Hide" sends its name while it reads "Show", and
        // invmsg, if there is one, while it reads "Hide".
        if (cmd->invmsg != empty() && item && text == cmd->invlabel->s_name)
            message = cmd->invmsg;
        object_method_long(receiver, message, id, &answer);
    } else {
        // Enumerated items share one command, so the message says which was chosen: its text as a
        // symbol, its id, and its data pointer as an integer, 0 without an item.
        t_atom av[3];
        atom_setsym(av, gensym(text.c_str()));
        atom_setlong(av + 1, id);
        atom_setlong(av + 2, item ? reinterpret_cast<t_atom_long>(item->data) : 0);
        object_method_typed(receiver, cmd->name, 3, av, &answer);
    }
    // An outer command's window comes back after a nested run for another window. If the same
    // window was already set, as jmenu_popup() does beforehand, the target is cleared instead.
    st().targetwind = previous == window ? nullptr : previous;
    return 0;
}

// An id without a command gives -1 before the event context is opened, so begin and end stay
// paired. A missing item is passed on as null, which jmenuitem_process() accepts.
long jmenu_process(long id, t_object *window) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_jcommand *cmd = jcommand_fromid(id);
    if (!cmd)
        return -1;
    eventcontext_begin(2, 256, 0, window);
    long result = jmenuitem_process(cmd, jmenuitem_fromid(id), id, window);
    eventcontext_end();
    return result;
}

// Works by place instead of id and, unlike jmenu_process(), opens no event context of its own.
void jmenu_processitem(t_jmenu *menu, long position, t_object *window)
{
    KIV_ASSERT_MAIN_THREAD();
    t_jmenuitem *item = menu ? item_at(menu, position) : nullptr;
    if (item && item->command)
        jmenuitem_process(item->command, item, 0, window);
}

long jmenu_popup(t_jmenu *menu, t_object *window, long, long, t_symbol *)
{
    // Both are set before the popup opens, so updates made while it is up go against this window's
    // object, and they stay set until the chosen command has run. The menu must not be null.
    if (window) {
        st().targetwind = window;
        st().popuptarget = static_cast<t_object *>(object_method(window, gensym("getassoc")));
    }
    long chosen = jm_popup(menu->native);
    long result = chosen ? jmenu_process(chosen, window) : 0;
    st().popuptarget = nullptr;
    st().targetwind = nullptr;
    return result;
}

// Clue window: the hook the window installs (null while none is built).
namespace {
t_jmenu_cluehook s_cluehook = nullptr;
t_jmenu_clueclearhook s_clueclearhook = nullptr;
}

void jmenu_setcluehook(t_jmenu_cluehook hook) { s_cluehook = hook; }
void jmenu_setclueclearhook(t_jmenu_clueclearhook hook) { s_clueclearhook = hook; }

void jmenu_clearclue()
{
    if (s_clueclearhook)
        s_clueclearhook();
}

// Does nothing for an unknown id or while no hook is installed. An empty cluename counts as
// missing, and the command's name is used instead.
void jmenu_showcmdclue(long id)
{
    t_jcommand *cmd = jcommand_fromid(id);
    if (!cmd || !s_cluehook)
        return;
    t_symbol *element = cmd->cluename && cmd->cluename->s_name[0] ? cmd->cluename : cmd->name;
    if (element)
        s_cluehook(gensym("commands"), element);
}

// ---- Test-only reset --------------------------------------------------------------------

void jmenu_reset_for_tests(void)
{
    jmenu_interface_forget();
    // Each free takes the menu out of allmenus, which is what ends this loop. Menus go before
    // commands because freeing a menu still edits the lists held by the commands.
    while (!st().allmenus.empty())
        jmenu_free(st().allmenus.back());
    // Registered and retired commands are gathered in one list and both stores emptied before the
    // first is freed, so no loop runs over a container that still names freed commands.
    std::vector<t_jcommand *> commands = st().retired;
    for (auto &entry : st().commands)
        commands.push_back(entry.second);
    st().commands.clear();
    st().retired.clear();
    for (t_jcommand *c : commands)
        object_free(c);
    st().idcommands.clear();
    st().iditems.clear();
    st().idcounter = 0;
    st().inhibit = 0;
    st().popuptarget = nullptr;
    st().targetwind = nullptr;
}
