// The MIDI objects' port menus: the popup a double-click opens at the
// pointer and the items an object adds to its context menu. Main thread.
#ifndef KIV_APP_MIDIPORTMENUS_H
#define KIV_APP_MIDIPORTMENUS_H

#include <string>
#include <vector>

#include "kiv/class.h"
#include "kiv/jpopupmenu.h"
#include "kiv/rect.h"
#include "kiv/sysmidi.h"

// The port popup for inputs and outputs. Flags: 1 no all-devices item, 2
// a "None" item, 4 (with 2) "None" is the current choice. 0 when nothing
// was chosen (*port unchanged), 1 for a port (*port) or the all-devices
// item (*port null), -1 for "None" (*port null).
long sysmidi_inputdialog(t_symbol *classname, long flags, t_midiportinfo **port);
long sysmidi_outputdialog(t_symbol *classname, long flags, t_midiportinfo **port);
// The context-menu items of a direction's ports (same flags): a new block
// of *count symbols ("-" separators, "!" before the current choice) that
// the caller frees with sysmem_freeptr. No ports: both outputs untouched.
void sysmidi_listportitems(long flags, t_midiportinfo *current, long isinput, long *count, t_symbol ***items);
// Gives the class the port menus in place of its empty "dblclick",
// "objectspecific_enumerate" and "objectspecific_itemchosen".
void midicommon_ui_initclass(t_kivclass *c);

// The popup as it is about to be shown.
struct PortMenuItem {
    std::string text;
    bool separator = false;
    bool checked = false;
    t_atom_long portid = 0;  // the port the item shows, 0 for the other items
};

struct PortMenu {
    std::vector<PortMenuItem> items;  // item n (from 1) is items[n - 1]
    long first = 1;                   // the position of the first port
    long checked = 0;
    t_pt at = {0, 0};
};

// Builds the popup's items and place: false when there is no sysmidi
// object or no port in the direction.
bool sysmidi_ui_portmenu(t_symbol *classname, long flags, t_midiportinfo *current, long isinput, PortMenu &out);
// The toolkit menu of those items, each numbered by its position; the
// caller destroys it.
t_jpopupmenu *sysmidi_ui_popupmenu(const PortMenu &menu);
// Test-only: shows the menu in place of the toolkit (null: the toolkit
// again) and gives the chosen position, 0 for none; the hook may change
// the ports meanwhile, as a driver may while a menu is up.
void sysmidi_ui_setshowhook(long (*show)(const PortMenu &menu));

#endif
