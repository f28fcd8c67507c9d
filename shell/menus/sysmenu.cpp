// Native menus: plain item lists (text, enabled, checked, header, command
// id, submenu) that the menu-bar model turns into toolkit menus. Positions
// are 1-based.
#include <cctype>
#include <cstring>

#include "shell/shell.h"
#include "shell/menus/jmenu_internal.h"
#include "kernel/base/kiv_assert.h"
#include "kiv/strutil.h"

t_jm *jm_new(const char *title)
{
    auto *menu = new t_jm;
    menu->text = title ? title : "";
    return menu;
}

// The shared bounds check for 1-based positions: position 3 reads items[2], while 0, a negative
// number or one past the end gives null. The functions below rely on this to ignore bad positions
// and null menus.
t_jm *jm_item(t_jm *menu, long position)
{
    if (!menu || position < 1 || position > static_cast<long>(menu->items.size()))
        return nullptr;
    return menu->items[position - 1];
}

namespace {

// A submenu is detached, not freed by this function. Its back pointer must be cleared first, or
// freeing the submenu later would write through the deleted item.
void jm_freeitem(t_jm *item)
{
    if (item->submenu)
        item->submenu->owneritem = nullptr;
    delete item;
}

t_jm *jm_append(t_jm *menu, const char *text)
{
    auto *item = new t_jm;
    item->text = text ? text : "";
    menu->items.push_back(item);
    return item;
}

}  // namespace

void jm_free(t_jm *menu)
{
    if (!menu)
        return;
    for (t_jm *item : menu->items)
        jm_freeitem(item);
    // The parent item outlives this menu, so its submenu pointer is cleared before the delete. The
    // links are cut in both directions: the items above release their submenus, and this releases
    // the owner.
    if (menu->owneritem)
        menu->owneritem->submenu = nullptr;
    jm_forget(menu);
    delete menu;
}

t_jm *sysmenu_new(long, const char *title) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // Shortcuts go to the current model as items are appended.
    jm_makemodel();
    return jm_new(title);
}

void sysmenu_dispose(t_jm *menu) noexcept { jm_free(menu); }

void sysmenu_appendseparator(t_jm *menu) noexcept
{
    if (menu)
        jm_append(menu, "")->separator = true;
}

void sysmenu_appenditem(t_jm *menu, const char *text) noexcept
{
    if (!menu)
        return;
    std::string t = text ? text : "";
    size_t n = t.size();
    // Text ending in a slash and one character is kept exactly as given. Otherwise an empty text
    // becomes one space and a leading dash gets a space before it: "-Cut" becomes " -Cut", while
    // "-Cut/X" and a lone "-" stay unchanged. The separator flag is not set here;
    // sysmenu_appendseparator does that.
    bool raw = n >= 2 && t[n - 2] == '/' && !std::isdigit(static_cast<unsigned char>(t[0]));
    if (!raw) {
        if (t.empty())
            t = " ";
        else if (t[0] == '-' && n > 1)
            t = " " + t;
    }
    jm_append(menu, t.c_str());
}

void sysmenu_appendrawitem(t_jm *menu, const char *text) noexcept
{
    if (menu)
        jm_append(menu, text);
}

long sysmenu_itemcount(t_jm *menu) noexcept { return menu ? static_cast<long>(menu->items.size()) : 0; }

void sysmenu_settext(t_jm *menu, long position, const char *text) noexcept
{
    if (t_jm *item = jm_item(menu, position))
        item->text = text ? text : "";
}

// The copy is bounded at 512 bytes, so the caller's buffer must be that large. A missing item
// gives an empty string, so the buffer is not left with old text.
void sysmenu_gettext(t_jm *menu, long position, char *text) noexcept
{
    if (!text)
        return;
    t_jm *item = jm_item(menu, position);
    strncpy_zero(text, item ? item->text.c_str() : "", 512);
}

void sysmenu_gettitle(t_jm *menu, char *text) noexcept
{
    if (text)
        strncpy_zero(text, menu ? menu->text.c_str() : "", 512);
}

void sysmenu_deleteitem(t_jm *menu, long position) noexcept
{
    if (t_jm *item = jm_item(menu, position)) {
        // The pointer leaves the list before the item is freed, so the list does not hold a
        // deleted item. Later items move down: after deleting position 2 of 3, the old third item
        // is at 2.
        menu->items.erase(menu->items.begin() + (position - 1));
        jm_freeitem(item);
    }
}

void sysmenu_deleteallitems(t_jm *menu) noexcept
{
    if (!menu)
        return;
    for (t_jm *item : menu->items)
        jm_freeitem(item);
    // The menu keeps its title, its reference and its link to an owner item; only the items go.
    menu->items.clear();
}

void sysmenu_setitem(t_jm *menu, long position, long enabled) noexcept
{
    if (t_jm *item = jm_item(menu, position))
        item->enabled = enabled != 0;
}

void sysmenu_checkitem(t_jm *menu, long position, long checked) noexcept
{
    if (t_jm *item = jm_item(menu, position))
        item->checked = checked != 0;
}

long sysmenu_getcheck(t_jm *menu, long position, long *state) noexcept
{
    t_jm *item = jm_item(menu, position);
    long checked = item && item->checked ? 1 : 0;
    if (state)
        *state = checked;
    return checked;
}

void sysmenu_setheader(t_jm *menu, long position, long flag)
{
    if (t_jm *item = jm_item(menu, position))
        item->header = flag != 0;
}

void sysmenu_cmdid_set(t_jm *menu, long position, long id) noexcept
{
    if (t_jm *item = jm_item(menu, position))
        item->cmdid = id;
}

// This reads the command id of the menu itself, not that of one of its items.
short sysmenu_getid(t_jm *menu) noexcept { return menu ? static_cast<short>(menu->cmdid) : 0; }

void sysmenu_assignsubmenu(t_jm *menu, long position, t_jm *submenu) noexcept
{
    t_jm *item = jm_item(menu, position);
    if (!item)
        return;
    // The link runs both ways and jm_free depends on both ends. The previous submenu loses its
    // back pointer before the new one is attached, and a null submenu just detaches the old one.
    if (item->submenu)
        item->submenu->owneritem = nullptr;
    item->submenu = submenu;
    if (submenu)
        submenu->owneritem = item;
}

void sysmenu_setreference(t_jm *menu, long, t_jmenu *owner) noexcept
{
    if (menu)
        menu->reference = owner;
}

t_jmenu *sysmenu_getreference(t_jm *menu) { return menu ? menu->reference : nullptr; }

void sysmenu_setshortcut(t_jm *, long id, long, long kind, t_atom_long key, long modifiers, long fkey) noexcept
{
    // The shortcut belongs to the command id, so the menu and the position play no part. Other
    // kinds are ignored and leave an earlier shortcut in place.
    if (kind == JSHORTCUT_CHAR || kind == JSHORTCUT_FKEY)
        jm_defineshortcut(id, kind, key, modifiers, fkey);
}

void sysmenu_insert(t_jm *menu, long position) noexcept { jm_insertmenu(menu, position); }

// Takes the same path as a top-level insert, with position -1 setting it apart.
void sysmenu_insertsubmenu(t_jm *menu) noexcept { jm_insertmenu(menu, -1); }

long sysmenu_cmdid_popup(t_jm *menu, long, long, long) noexcept { return menu ? jm_popup(menu) : 0; }

long sysmenu_gethelp(void) noexcept { return -1; }

void sysmenu_setcmd(t_jm *, long, long) {}

void sysmenu_copyitems(t_jm *, t_jm *) noexcept {}

void sysmenu_init(void) {}

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_SHELL_SYSMENU, sysmenu_init);

void sysmenu_update(void) { jm_update(); }
