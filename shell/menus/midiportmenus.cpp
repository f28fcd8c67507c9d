/*
 * Lets a MIDI object choose its port from a popup at the pointer or from items in its context
 * menu. For the popup, sysmidi_ui_portmenu builds a plain PortMenu, show() displays it, and
 * portdialog turns the chosen position back into a port, "None" or the all-devices choice. The
 * context-menu path builds a symbol list instead, and the chosen index is decoded by the matching
 * layout rule, so the two functions must change together. The object's port fields are written
 * inside a PortChange. The start-up step at the end hands the class initializer to the MIDI
 * objects' code.
 */
#include "shell/menus/midiportmenus.h"

#include <algorithm>
#include <cstring>

#include "kernel/base/kiv_assert.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/desktop.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "kiv/translate.h"
#include "objects/midi/midicommon.h"
#include "objects/midi/sysmidi.h"

namespace {

constexpr size_t kItemBytes = 512;  // an item's text with its 0 byte
constexpr long kItemMask = 0x7FFF;

long (*s_showhook)(const PortMenu &) = nullptr;  // main thread

// The unmarked ports of the direction, in order; the block is the caller's.
struct Ports {
    // The array comes from sysmidi_getindexedports and is freed once by the destructor, which is
    // why copying is disabled. The port records it points to are not freed here.
    t_midiportinfo **ports = nullptr;
    long count = 0;
    explicit Ports(long isinput) { count = sysmidi_getindexedports(isinput, &ports); }
    ~Ports() { sysmem_freeptr(ports); }
    Ports(const Ports &) = delete;
    Ports &operator=(const Ports &) = delete;
};

std::string port_text(const t_midiportinfo *port)
{
    std::string text = port->name ? port->name->s_name : "";
    if (!port->enabled)
        text += " (disabled)";
    // A text of 512 bytes or more is cut to at most 511, leaving room for the 0 byte. The cut
    // moves back over UTF-8 continuation bytes so no character is split: if byte 511 is the second
    // byte of a character starting at 510, the text ends before 510.
    if (text.size() >= kItemBytes) {
        size_t end = kItemBytes - 1;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        text.resize(end);
    }
    return text;
}

void add(PortMenu &m, const std::string &text, t_atom_long portid = 0)
{
    PortMenuItem item;
    item.text = text;
    item.separator = text == "-";
    item.portid = portid;
    m.items.push_back(item);
}

bool is_sysexclass(t_symbol *classname)
{
    return classname && (classname == gensym("sysexin") || classname == gensym("xmidiin"));
}

// The port shown at a position, looked up again by its id: the ports may
// have changed while the menu was up. Null when it has gone.
t_midiportinfo *shown_port(const PortMenu &m, long position, long isinput)
{
    // Positions before m.first are "None", the all-devices item or separators, and have no port to
    // look up.
    if (position < m.first || position > static_cast<long>(m.items.size()))
        return nullptr;
    t_atom_long id = m.items[static_cast<size_t>(position - 1)].portid;
    Ports now(isinput);
    for (long i = 0; i < now.count; ++i)
        if (now.ports[i]->id == id && !now.ports[i]->deletemarked)
            return now.ports[i];
    return nullptr;
}

long show(const PortMenu &m)
{
    // An installed hook replaces the toolkit completely, so no popup menu is created in that case.
    if (s_showhook)
        return s_showhook(m);
    t_jpopupmenu *menu = sysmidi_ui_popupmenu(m);
    if (!menu)
        return 0;
    long chosen = jpopupmenu_popup(menu, m.at, static_cast<int>(m.checked));
    jpopupmenu_destroy(menu);
    return chosen;
}

long portdialog(t_symbol *classname, long flags, t_midiportinfo **port, long isinput)
{
    KIV_ASSERT_MAIN_THREAD();
    PortMenu m;
    if (!port || !sysmidi_ui_portmenu(classname, flags, *port, isinput, m))
        return 0;
    // Only the low 15 bits count as the position; 0 means the menu was dismissed.
    long chosen = show(m) & kItemMask;
    if (chosen == 0)
        return 0;
    // "None" is tested before the all-devices item because in an output menu with flag 2 m.first
    // is 3, so m.first - 2 is also 1.
    if ((flags & 2) && chosen == 1) {
        *port = nullptr;
        return -1;
    }
    // The all-devices item sits two places before the first port, with a separator between. With
    // "None" present in an input menu, "None" is 1, all devices 3 and the first port 5.
    if (chosen == m.first - 2 && !(flags & 1)) {
        *port = nullptr;
        return 1;
    }
    t_midiportinfo *p = shown_port(m, chosen, isinput);
    if (!p)
        return 0;
    *port = p;
    return 1;
}

// ---- The MIDI objects' methods ---------------------------------------------------------

// Port changes are made as the port messages make them: inside the
// scheduler's critical region, so an input never sees half of one.
struct PortChange {
    PortChange() { critical_enter(nullptr); }
    ~PortChange() { critical_exit(nullptr); }
    PortChange(const PortChange &) = delete;
    PortChange &operator=(const PortChange &) = delete;
};

long object_flags(t_midicommon *x)
{
    // "None" is offered for any object, and a raw class gets no all-devices item. Having no port
    // is ambiguous by itself, so flag 4 uses the port mode to tell "None" from all devices.
    long flags = 2;
    if (x->rawclass)
        flags |= 1;
    if (!x->port && x->portmode == MIDI_PORTMODE_ONE)
        flags |= 4;
    return flags;
}

void midicommon_ui_dblclick(t_midicommon *x)
{
    if (x->host)
        return;
    // The dialog works on a local copy, so a dismissed menu leaves the object as it was.
    t_midiportinfo *port = x->port;
    t_symbol *classname = object_classname(&x->ob);
    long result = x->direction ? sysmidi_inputdialog(classname, object_flags(x), &port)
                               : sysmidi_outputdialog(classname, object_flags(x), &port);
    if (result == 0)
        return;
    // The critical region is entered only after the dialog has returned, so the scheduler is not
    // held up while the menu is open.
    PortChange change;
    if (port) {
        x->port = port;
        x->abbrev = port->abbrev;
        // Port numbers are stored one above the id, which leaves 0 to mean no port: id 0 is stored
        // as 1.
        x->portnumber = port->id + 1;
        x->portmode = MIDI_PORTMODE_ONE;
        return;
    }
    x->port = nullptr;
    x->portnumber = 0;
    x->abbrev = 0;
    // Both choices without a port clear the same fields; only the mode separates them. A result of
    // -1, or a raw class, gives the single-port mode, and the all-devices choice gives the other.
    x->portmode = result == -1 || x->rawclass ? MIDI_PORTMODE_ONE : MIDI_PORTMODE_ALL;
}

void midicommon_ui_objectspecific_enumerate(t_midicommon *x, long *count, t_symbol ***items)
{
    if (x->host)
        return;
    sysmidi_listportitems(object_flags(x), x->port, x->direction, count, items);
}

void midicommon_ui_objectspecific_itemchosen(t_midicommon *x, long index)
{
    if (x->host)
        return;
    PortChange change;
    if (index == 1 || (index == 3 && !x->rawclass)) {
        x->port = nullptr;
        x->portnumber = 0;
        x->abbrev = 0;
        x->portmode = index == 1 ? MIDI_PORTMODE_ONE : MIDI_PORTMODE_ALL;
    }
    // The index follows the layout of sysmidi_listportitems, whose entry 0 is a separator. "None"
    // is 1 and ports start at 3 for a raw class; otherwise all devices is 3 and ports start at 5,
    // so index 6 is the second port. "None" and all devices give a negative offset and so a null
    // port.
    long at = index - (x->rawclass ? 3 : 5);
    t_midiportinfo *port = at >= 0 ? sysmidi_indextoport(at, x->direction) : nullptr;
    x->port = port;
    x->portnumber = port ? port->id + 1 : 0;
}

}  // namespace

bool sysmidi_ui_portmenu(t_symbol *classname, long flags, t_midiportinfo *current, long isinput, PortMenu &m)
{
    if (!sysmidi_getinstance())
        return false;
    Ports ports(isinput);
    if (ports.count <= 0)
        return false;
    int mx = 0, my = 0;
    jmouse_getposition_global(&mx, &my);
    m = PortMenu{};
    // m.first moves along with the leading items as they are added; portdialog relies on it to
    // tell ports from the rest.
    m.first = 1;
    if (flags & 2) {
        add(m, str_tr("None"));
        add(m, "-");
        m.first = 3;
    }
    if (isinput && !(flags & 1)) {
        add(m, str_tr(is_sysexclass(classname) ? "All Devices" : "All Devices by Channel"));
        add(m, "-");
        m.first += 2;
    }
    for (long i = 0; i < ports.count; ++i)
        add(m, port_text(ports.ports[i]), ports.ports[i]->id);
    // A current port that is no longer listed gives -1, as does having no current port.
    long h = current ? sysmidi_porttoindex(current, isinput) : -1;
    if ((flags & 2) && (flags & 4))
        m.checked = 1;
    else if (h == -1)
        m.checked = m.first - 2;
    else
        m.checked = m.first + h;
    // The computed position can lie outside the list: an output menu without "None" and without a
    // current port gives 1 - 2 = -1, and then no item is marked.
    if (m.checked >= 1 && m.checked <= static_cast<long>(m.items.size()))
        m.items[static_cast<size_t>(m.checked - 1)].checked = true;
    // The menu is moved up by 12 per port ahead of the current one, which brings that port near
    // the pointer. With the pointer at 300 and the third port current (h = 2), y is 276 with flag
    // 1 and 264 without it.
    double y = my;
    if (flags & 1)
        y = my - 12.0 * static_cast<double>(h);
    else if (h != -1)
        y = my - (12.0 * static_cast<double>(h) + 12.0);
    m.at = t_pt{static_cast<double>(mx - 50), y};
    return true;
}

t_jpopupmenu *sysmidi_ui_popupmenu(const PortMenu &m)
{
    t_jpopupmenu *menu = jpopupmenu_create();
    if (!menu)
        return nullptr;
    // Separators use up a number too, so the position the toolkit returns matches the index in
    // m.items plus one.
    int position = 0;
    for (const PortMenuItem &item : m.items) {
        ++position;
        if (item.separator)
            jpopupmenu_addseperator(menu);
        else
            jpopupmenu_additem(menu, position, item.text.c_str(), nullptr, item.checked ? 1 : 0, 0, nullptr);
    }
    return menu;
}

void sysmidi_ui_setshowhook(long (*hook)(const PortMenu &)) { s_showhook = hook; }

long sysmidi_inputdialog(t_symbol *classname, long flags, t_midiportinfo **port)
{
    return portdialog(classname, flags, port, 1);
}

long sysmidi_outputdialog(t_symbol *classname, long flags, t_midiportinfo **port)
{
    return portdialog(classname, flags, port, 0);
}

void sysmidi_listportitems(long flags, t_midiportinfo *current, long isinput, long *count, t_symbol ***items)
{
    Ports ports(isinput);
    if (ports.count <= 0 || !count || !items)
        return;
    // The list starts with a separator, which puts it apart from what precedes it and makes "None"
    // index 1.
    std::vector<std::string> texts{"-"};
    long mark = -1;
    if (flags & 2) {
        if (!current && (flags & 4))
            mark = static_cast<long>(texts.size());
        texts.emplace_back(str_tr("None"));
        texts.emplace_back("-");
    }
    if (!(flags & 1)) {
        if (!current && !(flags & 4))
            mark = static_cast<long>(texts.size());
        texts.emplace_back(str_tr("All Devices by Channel"));
        texts.emplace_back("-");
    }
    for (long i = 0; i < ports.count; ++i) {
        if (ports.ports[i] == current)
            mark = static_cast<long>(texts.size());
        texts.push_back(port_text(ports.ports[i]));
    }
    // The mark is added after the list is complete, and goes in front of the text of the one
    // current entry, if there is one.
    if (mark >= 0)
        texts[static_cast<size_t>(mark)].insert(0, "!");
    // The outputs are assigned only once the block exists, so a failed allocation leaves them
    // untouched.
    auto *block = reinterpret_cast<t_symbol **>(sysmem_newptr(static_cast<long>(sizeof(t_symbol *) * texts.size())));
    if (!block)
        return;
    for (size_t i = 0; i < texts.size(); ++i)
        block[i] = gensym(texts[i].c_str());
    *count = static_cast<long>(texts.size());
    *items = block;
}

void midicommon_ui_initclass(t_kivclass *c)
{
    using b = classbuild<t_midicommon>;
    const classbuild_method methods[] = {b::entry<midicommon_ui_dblclick, A_CANT>(),
                                         b::entry<midicommon_ui_objectspecific_enumerate, A_CANT>(),
                                         b::entry<midicommon_ui_objectspecific_itemchosen, A_CANT>()};
    // Names and methods are paired by index, so both arrays must keep the same order and length.
    const char *names[] = {"dblclick", "objectspecific_enumerate", "objectspecific_itemchosen"};
    for (size_t i = 0; i < 3; ++i)
        class_replacemethod(c, methods[i].fn, names[i], A_CANT, 0);
}

namespace {

void midiportmenus_startup() { midicommon_setclasshook(midicommon_ui_initclass); }

}  // namespace

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_SHELL_MIDIPORTMENUS, midiportmenus_startup);
