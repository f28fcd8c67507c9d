// Popup menus made from menus of the menu system.
#include "shell/menus/jpopupmenu_jmenu.h"

#include "shell/menus/jmenu_internal.h"
#include "graphics/menu/jpopupmenu_internal.h"
#include "kernel/base/kiv_assert.h"
#include "kiv/jmenu.h"

// The text colour the last conversion hands to each item; alpha 0 for none.
t_jrgba s_jpopupmenu_ctextcolor = {0, 0, 0, 0};

t_jpopupmenu *jpopupmenu_makefromjmenu(t_jmenu *jmenu, t_jrgba *textcolor, t_jrgba *headercolor)
{
    KIV_ASSERT_MAIN_THREAD();
    t_jpopupmenu *menu = jpopupmenu_create();
    if (!menu)
        return nullptr;
    if (textcolor)
        s_jpopupmenu_ctextcolor = *textcolor;
    else
        s_jpopupmenu_ctextcolor.alpha = 0;
    if (headercolor)
        jpopupmenu_setheadercolor(menu, headercolor);
    if (jmenu && jmenu->items)
        for (t_jmenuitem *item : *jmenu->items)
            jpopupmenu_addjmenuitem(item, menu);
    return menu;
}

void jpopupmenu_addjmenuitem(t_jmenuitem *item, t_jpopupmenu *menu)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!item || !menu)
        return;
    if (item->kind == JMENUITEM_SEPARATOR) {
        jpopupmenu_addseparator(menu);
        return;
    }
    t_jm *native = item->parent ? item->parent->native : nullptr;
    if (!native)
        return;
    char text[512] = "";
    sysmenu_gettext(native, item->position, text);
    const long checked = sysmenu_getcheck(native, item->position, nullptr);
    // A header is marked on the native item (its command's header flag).
    const t_jm *entry = jm_item(native, item->position);
    if ((entry && entry->header) || (item->command && (item->command->flags & JCOMMAND_HEADER))) {
        jpopupmenu_addheader(menu, text);
        return;
    }
    t_jrgba *colour = s_jpopupmenu_ctextcolor.alpha != 0 ? &s_jpopupmenu_ctextcolor : nullptr;
    jpopupmenu_additem(menu, item->position, text, colour, checked, item->enabled ? 0 : 1, nullptr);
}

