// The style menu shown as a popup menu: the style layer builds its rows
// (sections, items with their ids and checks) and this layer makes the
// popup from them, installed at start-up.
#include "graphics/menu/jpopupmenu_internal.h"
#include "graphics/style/stylemenu.h"
#include "kernel/host.h"

namespace {

t_jpopupmenu *stylepopup_make(const style_menu *rows)
{
    if (!rows)
        return nullptr;
    t_jpopupmenu *menu = jpopupmenu_create();
    if (!menu)
        return nullptr;
    for (const style_menurow &row : rows->rows) {
        switch (row.kind) {
        case style_menurow::Separator:
            jpopupmenu_addseparator(menu);
            break;
        case style_menurow::Header:
            jpopupmenu_addheader(menu, row.text.c_str());
            break;
        case style_menurow::Item:
            jpopupmenu_additem(menu, static_cast<int>(row.id), row.text.c_str(), nullptr, row.checked ? 1 : 0, 0,
                               nullptr);
            break;
        }
    }
    return menu;
}

void stylepopup_install() { style_set_menumaker(stylepopup_make); }

}  // namespace

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_GRAPHICS + 76, stylepopup_install);
