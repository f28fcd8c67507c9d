// The MIDI Setup window: the [deviceviewer] table box, its rows (one
// "devdisplay" per shown port) and the "midisetup" window object, and the
// MIDI layer's window messages.
#include "app/panels/midisetup.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "app/appfunctions.h"
#include "app/panels/tablewindow.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "kiv/sysmidi.h"
#include "kiv/translate.h"
#include "objects/midi/sysmidi.h"
#include "objects/midi/sysmidi_internal.h"
#include "patcher/attrdecl.h"

namespace {

// Lists the MIDI ports in a table box and turns cell edits back into port settings. midisetup_show
// makes the one window object, which builds a patcher holding the viewer box; the viewer makes a
// heap row per port and gives those row pointers to the data view as ids. The data view calls back
// by message name for texts, values, menus and edits, and callbacks that read a row look its id up
// among the current rows first. Port messages redraw or remove single rows, while
// "sysmidi_changed" makes the window object clear and refill the viewer. The static s_setup links
// these parts: the classes, the open window and its last rectangle.
struct t_deviceviewer;

// One row: the row id the data view holds is the record itself.
struct t_devdisplay {
    // Must stay first: rows come from object_alloc and go back through object_free by the same
    // pointer.
    t_object ob;
    // Borrowed from the MIDI layer. retire_rows sets it to null, so code that uses a row's port
    // tests it first.
    t_midiportinfo *port;
    t_deviceviewer *viewer;
    // Kept in the row so that an edit can tell the MIDI layer the direction without searching both
    // lists.
    char isinput;
    char styled;  // bit 2 of the port's data2 when the row was made
};

using RowList = std::vector<t_devdisplay *>;

struct t_deviceviewer {
    // Must stay first: midisetup_build casts the plain object pointer it gets to this struct, and
    // the box functions are given the address of this member.
    t_jbox box;
    // Null when the view could not be made. The rows are still built then, so code that talks to
    // the view tests this first.
    t_jdataview *dv;
    t_jdv_section *insection;
    t_jdv_section *outsection;
    RowList *inrows;  // own their rows
    RowList *outrows;
    // Rows taken out of the view, kept a while so that no new row gets the
    // address of one the view may still name (a cell's menu is modal, and
    // a driver change rebuilds the rows while it is up).
    RowList *retired;
    // Copied into the view's spec once, while the box is being made.
    double rowheight;
    // The viewer uses it just as a sign that the MIDI layer exists: when it is null,
    // deviceviewer_initialize leaves both lists empty.
    t_object *sysmidi;
    // This and brgba are exposed by offset as four float64 values in the attribute table, so their
    // layout must keep matching that.
    t_jrgba frgba;
    t_jrgba brgba;
};

struct t_midisetup {
    t_tablewindow w;
    // Null until the table box is made and again once the window has closed, so a null test here
    // answers whether there is a table to redraw or refill.
    t_deviceviewer *viewer;
    t_object *sysmidi;  // attached while the window is open
};

constexpr t_rect kFirstRect = {300, 100, 386, 400};

// The class pointers double as "registered" marks: each is set only after registerclass succeeded,
// and midisetup_initclass skips the ones that are set.
struct MidiSetupState {
    t_kivclass *rowclass = nullptr;
    t_kivclass *viewerclass = nullptr;
    t_kivclass *setupclass = nullptr;
    // Cleared as soon as the window closes, before the deferred free of the object, so that a show
    // arriving in between makes a new window and does not pick up the dying one.
    t_midisetup *instance = nullptr;  // the open window's object
    t_rect rect = kFirstRect;         // where the next window opens, for this run
};

MidiSetupState s_setup;

t_symbol *S(const char *text) { return gensym(text); }

// ---- Rows ---------------------------------------------------------------------------------------

RowList *rows_of(t_deviceviewer *x, bool isinput) { return isinput ? x->inrows : x->outrows; }

// Sections are made together with the view, so this is null without one; callers test dv before
// passing it on.
t_jdv_section *section_of(t_deviceviewer *x, bool isinput) { return isinput ? x->insection : x->outsection; }

// The row the data view answers about, when it is still one of ours. A
// rebuild (a driver change) may free rows while the view still holds one
// of their ids, as a cell menu left open does: such an id is only compared,
// never read.
t_devdisplay *listed(t_deviceviewer *x, void *rowid)
{
    if (!rowid)
        return nullptr;
    for (RowList *rows : {x->inrows, x->outrows})
        if (rows && std::find(rows->begin(), rows->end(), rowid) != rows->end())
            return static_cast<t_devdisplay *>(rowid);
    return nullptr;
}

// The port must not be null, since its data2 is read here; the callback in
// deviceviewer_filldirection checks that. Returns null when the allocation fails.
t_devdisplay *row_new(t_midiportinfo *port, t_deviceviewer *viewer, bool isinput)
{
    // The row class is ready by now because midisetup_initclass registers it before the viewer
    // class.
    auto *row = static_cast<t_devdisplay *>(object_alloc(s_setup.rowclass));
    if (!row)
        return nullptr;
    row->port = port;
    row->viewer = viewer;
    row->isinput = isinput ? 1 : 0;
    // The mask picks bit 2: a data2 of 6 (binary 110) gives 1, a data2 of 3 (binary 011) gives 0.
    // Later changes of data2 do not reach the row.
    row->styled = (port->data2 & 0x4) ? 1 : 0;
    return row;
}

// Appends one row per live port, then gives the whole list to the section. The list must be empty
// on entry, or rows already shown would be added to the view a second time; deviceviewer_clear
// sees to that before a rebuild.
void deviceviewer_filldirection(t_deviceviewer *x, bool isinput)
{
    RowList *rows = rows_of(x, isinput);
    // The callback is a plain function with one untyped argument and can capture nothing, so what
    // it needs travels in this struct. It lives on the stack, which is enough because it is used
    // just during the iteration.
    struct Fill {
        t_deviceviewer *x;
        RowList *rows;
        bool isinput;
    } fill{x, rows, isinput};
    sysmidi_iterate(
        [](t_midiportinfo *port, void *arg) {
            auto *f = static_cast<Fill *>(arg);
            // A port on its way out gets no row, though letters_taken still counts its letter.
            if (!port || port->deletemarked)
                return;
            // A row that cannot be allocated is left out and the remaining ports are still listed.
            if (t_devdisplay *row = row_new(port, f->x, f->isinput))
                f->rows->push_back(row);
        },
        &fill, isinput ? 1 : 0);
    // The rows are handed over after the iteration, not one by one: the vector may move its
    // storage while it grows, so its data pointer is settled only now.
    if (x->dv && !rows->empty())
        jdataview_addrowstosection(x->dv, section_of(x, isinput), static_cast<long>(rows->size()),
                                   reinterpret_cast<void **>(rows->data()));
}

// Makes the two lists on the first call and keeps them on later ones. They are made before the
// sysmidi test so that the rest of the viewer finds empty lists, not null ones, when there is no
// MIDI layer. To rebuild, call deviceviewer_clear first.
void deviceviewer_initialize(t_deviceviewer *x)
{
    if (!x->inrows)
        x->inrows = new RowList;
    if (!x->outrows)
        x->outrows = new RowList;
    if (!x->sysmidi)
        return;
    deviceviewer_filldirection(x, true);
    deviceviewer_filldirection(x, false);
}

// Destroys the rows at once, without the retired list, so it is for the end of the viewer. The
// vector itself stays and is deleted by the caller.
void free_rows(RowList *rows)
{
    if (!rows)
        return;
    for (t_devdisplay *row : *rows)
        object_free(row);
    rows->clear();
}

// The retired list may hold this many rows. One more and its older half is freed: at 4097 rows,
// 4097 / 2 = 2048 go and 2049 stay.
constexpr size_t kRetiredRows = 4096;

// Takes the rows out of service: they answer nothing any more.
void retire_rows(t_deviceviewer *x, RowList &rows)
{
    if (!x->retired)
        x->retired = new RowList;
    for (t_devdisplay *row : rows) {
        // The port record may be about to disappear. With null here, anything that still holds the
        // row finds no port to read.
        row->port = nullptr;
        x->retired->push_back(row);
    }
    rows.clear();
    // New arrivals go to the back, so the front half holds the rows retired longest ago, which the
    // view is least likely to name still.
    if (x->retired->size() > kRetiredRows) {
        const auto half = x->retired->begin() + static_cast<long>(x->retired->size() / 2);
        for (auto it = x->retired->begin(); it != half; ++it)
            object_free(*it);
        x->retired->erase(x->retired->begin(), half);
    }
}

// Empties both directions but keeps the lists, sections and view, so that deviceviewer_initialize
// can fill them again.
void deviceviewer_clear(t_deviceviewer *x)
{
    for (bool isinput : {true, false}) {
        RowList *rows = rows_of(x, isinput);
        if (!rows)
            continue;
        // The view must be told before retire_rows runs, because the ids it needs are read from
        // the very vector that retire_rows empties.
        if (x->dv && !rows->empty())
            jdataview_deleterowsfromsection(x->dv, section_of(x, isinput), static_cast<long>(rows->size()),
                                            reinterpret_cast<void **>(rows->data()));
        retire_rows(x, *rows);
    }
}

// Redraws without rebuilding any row. The names must match those in kColumns; a column added there
// needs adding here as well.
void deviceviewer_redrawall(t_deviceviewer *x)
{
    jbox_redraw(&x->box);
    if (x->dv)
        for (const char *col : {"enable", "mappingenable", "name", "abbrev", "offset"})
            jdataview_redrawcolumn(x->dv, S(col));
}

// ---- Cells --------------------------------------------------------------------------------------

void deviceviewer_getcelltext(t_deviceviewer *x, t_symbol *col, void *rowid, char *text, long size)
{
    // Written first so that the early returns below, and columns without a text, leave an empty
    // string in the caller's buffer.
    tablebox_copytext(text, size, "");
    t_devdisplay *row = listed(x, rowid);
    if (!row || !row->port)
        return;
    // "enable" and "mappingenable" match no branch below and keep the empty text; their state goes
    // out through deviceviewer_getcellvalue.
    const t_midiportinfo *port = row->port;
    char buf[32];
    // Adding 96 turns a letter number into lower-case ASCII: 1 gives 97, "a", and 26 gives 122,
    // "z".
    if (col == S("abbrev")) {
        // Letters are 1 to 26; anything else stored shows as none.
        if (port->abbrev >= 1 && port->abbrev <= 26)
            std::snprintf(buf, sizeof buf, "%c", static_cast<char>(port->abbrev + 96));
        else
            std::snprintf(buf, sizeof buf, "-");
        tablebox_copytext(text, size, buf);
    } else if (col == S("offset")) {
        std::snprintf(buf, sizeof buf, "%d", static_cast<int>(port->chanoffset));
        tablebox_copytext(text, size, buf);
    } else if (col == S("name")) {
        tablebox_copytext(text, size, port->name ? port->name->s_name : "");
    }
}

// On entry count is the room in av, on return the number of atoms written: 1, or 0 for a stale row
// or an unknown column.
void deviceviewer_getcellvalue(t_deviceviewer *x, t_symbol *col, void *rowid, long *count, t_atom *av)
{
    if (!count)
        return;
    t_devdisplay *row = listed(x, rowid);
    if (*count < 1 || !av || !row || !row->port) {
        *count = 0;
        return;
    }
    const t_midiportinfo *port = row->port;
    *count = 1;
    // The value is the menu position, not the channel offset: an offset of 32 gives 2.
    // deviceviewer_offset_setvalue multiplies by 16 to come back.
    if (col == S("offset"))
        atom_setlong(av, port->chanoffset / 16);
    else if (col == S("abbrev"))
        atom_setlong(av, port->abbrev);
    else if (col == S("enable"))
        atom_setlong(av, sysmidi_loadflag(port->enabled));
    else if (col == S("mappingenable"))
        atom_setlong(av, port->mapping);
    else
        *count = 0;
}

// Which letters some port of the direction has (ports marked for deletion
// included: they keep their letter until they go); bit n for letter n.
uint32_t letters_taken(bool isinput)
{
    // Letters 1 to 26 fit in the 32 bits, with bit 0 left unused. Ports with "a" and "c" give
    // binary 1010.
    uint32_t taken = 0;
    sysmidi_iterate(
        [](t_midiportinfo *port, void *arg) {
            // The range test also keeps the shift within the width of the word, whatever number
            // the port holds.
            if (port && port->abbrev >= 1 && port->abbrev <= 26)
                *static_cast<uint32_t *>(arg) |= 1u << port->abbrev;
        },
        &taken, isinput ? 1 : 0);
    return taken;
}

// Builds the menus of the two menu columns. A count of 0 tells the caller there is no menu, which
// is also the answer for a stale row.
void deviceviewer_getcellmenu(t_deviceviewer *x, t_symbol *col, void *rowid, long *count, t_atom *items,
                              char **enables, long *current)
{
    t_devdisplay *row = listed(x, rowid);
    if (!count)
        return;
    if (!row || !row->port || !items) {
        *count = 0;
        return;
    }
    if (col == S("abbrev")) {
        const char *texts[27];
        char enabled[27];
        static const char *const kLetters[27] = {"_", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m",
                                                 "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z"};
        // The row's own port is among those counted, so its present letter is marked unavailable
        // too, while still being passed as the current item.
        const uint32_t taken = letters_taken(row->isinput != 0);
        for (long i = 0; i < 27; ++i) {
            texts[i] = kLetters[i];
            // Position 0, "_", stays available because any number of ports may go without a
            // letter.
            enabled[i] = i == 0 || !(taken & (1u << i));
        }
        tablebox_setmenu(count, items, enables, current, texts, enabled, 27, row->port->abbrev);
    } else if (col == S("offset")) {
        // The longest text is "304", from 16 * 19, so eight characters leave room for the
        // terminator.
        char numbers[20][8];
        const char *texts[20];
        for (int i = 0; i < 20; ++i) {
            std::snprintf(numbers[i], sizeof numbers[i], "%d", 16 * i);
            texts[i] = numbers[i];
        }
        // The current item is found by dividing: an offset of 48 is position 3. No enable list is
        // passed because offsets, unlike letters, may be shared between ports.
        tablebox_setmenu(count, items, enables, current, texts, nullptr, 20, row->port->chanoffset / 16);
        // The items are numbers.
        for (long i = 0; i < *count; ++i)
            atom_setlong(items + i, 16 * i);
    } else {
        *count = 0;
    }
}

// Shared by the two on/off columns. The kind 1 is what paramwindow.cpp calls CHECK, and the 5 of
// deviceviewer_menucomponent is its MENU.
void deviceviewer_checkcomponent(t_deviceviewer *, t_symbol *, void *, long *kind, long *options, t_symbol **)
{
    if (kind)
        *kind = 1;
    if (options)
        *options = 0;
}

void deviceviewer_menucomponent(t_deviceviewer *, t_symbol *, void *, long *kind, long *options, t_symbol **)
{
    if (kind)
        *kind = 5;
    if (options)
        *options = 9;
}

// The port a cell edit is for: a listed row with its port, and an atom.
t_devdisplay *edited_row(t_deviceviewer *x, void *rowid, long ac, t_atom *av)
{
    // The one gate for the four setters: null covers a stale id, a row without its port and an
    // edit that brings no atom.
    t_devdisplay *row = listed(x, rowid);
    return row && row->port && ac >= 1 && av ? row : nullptr;
}

// Every edit ends by telling the port's users and redrawing the row.
void edit_done(t_deviceviewer *x, t_devdisplay *row)
{
    // Must come after the setter has changed the port, so that users read the new setting. Both
    // row fields are read before the call; after it just the row's address is used.
    sysmidi_updateobjects(row->port, row->isinput);
    // Telling the users may have rebuilt the rows.
    if (x->dv && listed(x, row))
        jdataview_redrawrow(x->dv, row);
}

void deviceviewer_enable_setvalue(t_deviceviewer *x, t_symbol *, void *rowid, long ac, t_atom *av)
{
    if (t_devdisplay *row = edited_row(x, rowid, ac, av)) {
        // Any non-zero number counts as on.
        sysmidi_doportenable(row->port, atom_getlong(av) != 0);
        edit_done(x, row);
    }
}

void deviceviewer_mapping_setvalue(t_deviceviewer *x, t_symbol *, void *rowid, long ac, t_atom *av)
{
    if (t_devdisplay *row = edited_row(x, rowid, ac, av)) {
        // Mapping is switched for one direction, so the row's own isinput goes along; switching
        // the port itself needs no direction.
        sysmidi_domappingenable(row->port, atom_getlong(av) != 0, row->isinput);
        edit_done(x, row);
    }
}

void deviceviewer_abbrev_setvalue(t_deviceviewer *x, t_symbol *, void *rowid, long ac, t_atom *av)
{
    t_devdisplay *row = edited_row(x, rowid, ac, av);
    // The -1 stands for an edit that edited_row refused, so the range test below covers that case
    // as well, and row is not null once it has passed.
    const t_atom_long letter = row ? atom_getlong(av) : -1;
    // The menu's positions: 0 for "_", then the letters.
    if (letter < 0 || letter > 26)
        return;
    row->port->abbrev = static_cast<short>(letter);
    edit_done(x, row);
}

void deviceviewer_offset_setvalue(t_deviceviewer *x, t_symbol *, void *rowid, long ac, t_atom *av)
{
    t_devdisplay *row = edited_row(x, rowid, ac, av);
    const t_atom_long step = row ? atom_getlong(av) : -1;
    // Offsets are whole groups of 16 channels that a channel number holds.
    if (step < 0 || step > 2047)
        return;
    // The step is a menu position, so 3 stores 48. The limit keeps the product within a short:
    // 2047 * 16 is 32752, while 2048 * 16 would be 32768, one past the largest value.
    row->port->chanoffset = static_cast<short>(step * 16);
    edit_done(x, row);
}

// Named in kColumns by the three text columns. An unstyled row leaves the caller's style
// untouched.
void deviceviewer_textstyle(t_deviceviewer *x, t_symbol *, void *rowid, long *style, long *)
{
    t_devdisplay *row = listed(x, rowid);
    if (row && row->styled && style)
        *style = 2;
}

t_atom_long deviceviewer_getcellindentlevel(t_deviceviewer *, t_symbol *, void *) { return 1; }

// ---- What the MIDI layer tells ------------------------------------------------------------------

void remove_row(t_deviceviewer *x, t_midiportinfo *port, bool isinput)
{
    RowList *rows = rows_of(x, isinput);
    if (!rows)
        return;
    // Matches by address, because the port being deleted is the same record the row borrowed.
    auto it = std::find_if(rows->begin(), rows->end(), [&](t_devdisplay *r) { return r->port == port; });
    // Normal for a port that was already marked for deletion when the rows were built: it has no
    // row.
    if (it == rows->end())
        return;
    t_devdisplay *row = *it;
    // Taken off the list before the view is told, so if the view asks about this id while deleting
    // it, listed no longer finds it and the cell answers empty.
    rows->erase(it);
    if (x->dv)
        jdataview_deleterowfromsection(x->dv, section_of(x, isinput), row);
    // A list of one lets retire_rows do the rest: clear the port pointer and keep the row's
    // address in use for a while.
    RowList gone{row};
    retire_rows(x, gone);
}

void deviceviewer_inportdeleted(t_deviceviewer *x, t_midiportinfo *port, void *) { remove_row(x, port, true); }
void deviceviewer_outportdeleted(t_deviceviewer *x, t_midiportinfo *port, void *) { remove_row(x, port, false); }

// Compares id and name, not the address, so a different record that describes the same port also
// finds its row. Names are symbols, so comparing pointers is enough.
void redraw_port(t_deviceviewer *x, t_midiportinfo *port, bool isinput)
{
    RowList *rows = rows_of(x, isinput);
    if (!port || !rows || !x->dv)
        return;
    for (t_devdisplay *row : *rows)
        if (row->port && row->port->id == port->id && row->port->name == port->name)
            jdataview_redrawrow(x->dv, row);
}

void deviceviewer_inportupdate(t_deviceviewer *x, t_midiportinfo *port, void *) { redraw_port(x, port, true); }
void deviceviewer_outportupdate(t_deviceviewer *x, t_midiportinfo *port, void *) { redraw_port(x, port, false); }

t_kiv_err deviceviewer_notify(t_deviceviewer *x, t_symbol *s, t_symbol *msg, void *sender, void *data)
{
    return jbox_notify(&x->box, s, msg, sender, data);
}

// ---- Making and freeing the viewer ---------------------------------------------------------------

const tablebox_column kColumns[] = {
    {"enable", "On", 40, 21, 50, 0, "enable_setvalue", "enable_rowcomponent", nullptr, 0, nullptr},
    {"mappingenable", "Map", 40, 21, 50, 0, "mapping_setvalue", "mapping_rowcomponent", nullptr, 0, nullptr},
    {"name", "Name", 180, 50, 280, TABLECOLUMN_HIDEABLE, nullptr, nullptr, "textstyle", 5, nullptr},
    {"abbrev", "Abbrev", 60, 30, 140, TABLECOLUMN_HIDEABLE, "abbrev_setvalue", "abbrev_rowcomponent", "textstyle", 5,
     nullptr},
    {"offset", "Offset", 60, 30, 100, 0, "offset_setvalue", "offset_rowcomponent", "textstyle", 5, nullptr},
};

void *deviceviewer_new(t_symbol *, long ac, t_atom *av)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!s_setup.viewerclass)
        return nullptr;
    auto *x = static_cast<t_deviceviewer *>(object_alloc(s_setup.viewerclass));
    if (!x)
        return nullptr;
    // These are cleared before tablebox_new because its failure path calls object_free, and
    // deviceviewer_free then looks at all three lists.
    x->inrows = nullptr;
    x->outrows = nullptr;
    x->retired = nullptr;
    x->insection = x->outsection = nullptr;
    x->sysmidi = nullptr;
    if (tablebox_new(x, 71, ac, av) != KIV_ERR_NONE) {
        object_free(x);
        return nullptr;
    }
    // Must be set before deviceviewer_initialize, which lists nothing while it is null.
    x->sysmidi = sysmidi_getinstance();
    tablebox_viewspec spec;
    // Read after tablebox_new, which was given the box's creation arguments.
    spec.rowheight = x->rowheight;
    spec.solidheader = true;
    x->dv = tablebox_makeview(&x->box, spec);
    // The sections must exist before the rows are filled in, as deviceviewer_filldirection passes
    // them to the view.
    if (x->dv) {
        tablebox_addcolumns(x->dv, kColumns);
        x->insection = jdataview_newsection(x->dv, str_tr("Inputs"), nullptr, nullptr, 1, 1);
        x->outsection = jdataview_newsection(x->dv, str_tr("Outputs"), nullptr, nullptr, 1, 1);
    }
    deviceviewer_initialize(x);
    // The port messages reach the viewer as they reach the MIDI objects.
    sysmidi_attachobject(&x->box.ob);
    jbox_ready(&x->box);
    return x;
}

// Detaches first, so that no port message can reach a viewer that is half gone. The rows are freed
// after tablebox_free, so they outlive the table's own teardown.
void deviceviewer_free(t_deviceviewer *x)
{
    sysmidi_detachobject(&x->box.ob);
    tablebox_free(x);
    // The references let the loop null the fields themselves; a list of plain pointers would hold
    // copies and leave the fields dangling.
    for (RowList *&rows : {std::ref(x->inrows), std::ref(x->outrows), std::ref(x->retired)}) {
        free_rows(rows);
        delete rows;
        rows = nullptr;
    }
}

#define DVOFF(m) static_cast<long>(offsetof(t_deviceviewer, m))

// The class pointer is stored last, after registration, so a failure on the way leaves it null and
// a later midisetup_initclass tries again.
bool deviceviewer_initclass()
{
    auto b = classbuild<t_deviceviewer>::make<deviceviewer_new, deviceviewer_free>("deviceviewer");
    t_kivclass *c = b.klass();
    if (!c)
        return false;
    b.setflags(KIV_CLASS_FLAG_NEWDICTIONARY);
    jbox_initclass(c, 0x42000);
    tablebox_addmethods(b);
    // The data view and the MIDI layer find these methods by name, so the strings must agree with
    // the handler names in kColumns and with the messages the layer sends.
    b.addmethod<deviceviewer_notify, A_CANT>("notify");
    b.addmethod<deviceviewer_getcelltext, A_CANT>("getcelltext");
    b.addmethod<deviceviewer_getcellvalue, A_CANT>("getcellvalue");
    b.addmethod<deviceviewer_getcellmenu, A_CANT>("getcellmenu");
    b.addmethod<deviceviewer_checkcomponent, A_CANT>("enable_rowcomponent");
    b.addmethod<deviceviewer_checkcomponent, A_CANT>("mapping_rowcomponent");
    b.addmethod<deviceviewer_menucomponent, A_CANT>("abbrev_rowcomponent");
    b.addmethod<deviceviewer_menucomponent, A_CANT>("offset_rowcomponent");
    b.addmethod<deviceviewer_enable_setvalue, A_CANT>("enable_setvalue");
    b.addmethod<deviceviewer_mapping_setvalue, A_CANT>("mapping_setvalue");
    b.addmethod<deviceviewer_abbrev_setvalue, A_CANT>("abbrev_setvalue");
    b.addmethod<deviceviewer_offset_setvalue, A_CANT>("offset_setvalue");
    b.addmethod<deviceviewer_textstyle, A_CANT>("textstyle");
    b.addmethod<deviceviewer_getcellindentlevel, A_CANT>("getcellindentlevel");
    b.addmethod<deviceviewer_inportdeleted, A_CANT>("inportdeleted");
    b.addmethod<deviceviewer_outportdeleted, A_CANT>("outportdeleted");
    b.addmethod<deviceviewer_inportupdate, A_CANT>("inportupdate");
    b.addmethod<deviceviewer_outportupdate, A_CANT>("outportupdate");
    // The fields are reached by byte offset, so the type and count given here must match the
    // struct: the two colours are four float64 values each.
    const attrdecl attrs[] = {
        {"dv", "object", ATTRDECL_RO_HIDDEN, DVOFF(dv), 0, nullptr, nullptr, nullptr},
        {"rowheight", "float64", ATTRDECL_RW, DVOFF(rowheight), 0, nullptr, nullptr, "default 18"},
        {"frgba", "float64", ATTRDECL_RW, DVOFF(frgba), 4, nullptr, nullptr, "style rgba"},
        {"brgba", "float64", ATTRDECL_RW, DVOFF(brgba), 4, nullptr, nullptr, "style rgba"},
    };
    for (const attrdecl &a : attrs)
        attrdecl_add(c, a);
    class_attr_addattr_parse(c, "patching_rect", "default", gensym("float64"), 0, "0. 0. 200. 200.");
    if (b.registerclass("box") != KIV_ERR_NONE)
        return false;
    s_setup.viewerclass = c;
    return true;
}

#undef DVOFF

// No new or free function is given: row_new allocates rows straight from the class and they own
// nothing that needs releasing.
bool devdisplay_initclass()
{
    auto b = classbuild<t_devdisplay>::make<nullptr, nullptr>("devdisplay");
    if (!b.klass() || b.registerclass("nobox") != KIV_ERR_NONE)
        return false;
    s_setup.rowclass = b.klass();
    return true;
}

// ---- The window object --------------------------------------------------------------------------

void midisetup_free(t_midisetup *x)
{
    // Null when the attachment failed or the layer's object went first, as midisetup_notify clears
    // it then.
    if (x->sysmidi)
        object_detach_byptr(x, x->sysmidi);
    x->sysmidi = nullptr;
    x->viewer = nullptr;
    tablewindow_free(&x->w);
    // The free is deferred after a close, so a newer window may already be registered here and
    // must not be wiped.
    if (s_setup.instance == x)
        s_setup.instance = nullptr;
}

void midisetup_release(t_midisetup *x, t_symbol *, short, t_atom *) { object_free(x); }

// tablewindow_notify sorts out the messages that belong to the window itself; just the ones it
// calls TABLEWINDOW_OTHER go on to the MIDI checks below.
t_kiv_err midisetup_notify(t_midisetup *x, t_symbol *, t_symbol *msg, void *sender, void *data)
{
    switch (tablewindow_notify(&x->w, msg, sender, data)) {
    case TABLEWINDOW_CLOSED:
        s_setup.rect = tablewindow_lastrect(&x->w, s_setup.rect);
        // The viewer box goes with the patcher, so the pointer is dropped now and not when the
        // object is freed later.
        x->viewer = nullptr;
        if (s_setup.instance == x)
            s_setup.instance = nullptr;
        // Not inside the patcher's own notification of its going.
        defer_low_typed<midisetup_release>(x, nullptr, 0, nullptr);
        return KIV_ERR_NONE;
    case TABLEWINDOW_SEEN:
        return KIV_ERR_NONE;
    case TABLEWINDOW_OTHER:
        break;
    }
    // Clearing has to come first: deviceviewer_initialize appends, and would otherwise list the
    // ports twice.
    if (msg == S("sysmidi_changed") && sender && sender == x->sysmidi && x->viewer) {
        deviceviewer_clear(x->viewer);
        deviceviewer_initialize(x->viewer);
    } else if (msg == S("free") && sender && sender == x->sysmidi) {
        // The layer's object is going before the window. Forgetting it here keeps midisetup_free
        // from detaching from a freed object.
        object_detach_byptr(x, x->sysmidi);
        x->sysmidi = nullptr;
    }
    return KIV_ERR_NONE;
}

void *midisetup_new()
{
    auto *x = static_cast<t_midisetup *>(object_alloc(s_setup.setupclass));
    if (!x)
        return nullptr;
    tablewindow_init(&x->w);
    x->viewer = nullptr;
    x->sysmidi = nullptr;
    return x;
}

bool midisetup_window_initclass()
{
    auto b = classbuild<t_midisetup>::make<midisetup_new, midisetup_free>("midisetup");
    if (!b.klass())
        return false;
    b.addmethod<midisetup_notify, A_CANT>("notify");
    tablewindow_addmethods(b);
    if (b.registerclass("nobox") != KIV_ERR_NONE)
        return false;
    s_setup.setupclass = b.klass();
    return true;
}

// Builds the window's patcher and its viewer.
void midisetup_build(t_midisetup *x)
{
    const t_jrgba white = {1, 1, 1, 1};
    tablewindow_patcherspec spec;
    spec.rect = s_setup.rect;
    spec.title = str_tr("MIDI Setup");
    spec.bgcolor = &white;
    t_object *p = tablewindow_makepatcher(&x->w, spec);
    if (!p)
        return;
    // The pointer is kept only when the attachment succeeded, so a set field means there is
    // something to detach.
    if (t_object *sm = sysmidi_getinstance(); sm && object_attach_byptr_register(x, sm, S("nobox")) == KIV_ERR_NONE)
        x->sysmidi = sm;
    // The two numbers are the window's width and height, so the table fills it from the top left
    // corner: 386 by 400 at first. The row height 21 given here takes the place of the attribute's
    // default 18.
    t_object *viewer = tablewindow_maketable(
        &x->w, "deviceviewer",
        "@kivclass deviceviewer @patching_rect 0. 0. %.6f %.6f @fontname %s @fontsize 14 @rowheight 21 "
        "@frgba .87 .97 .89 1.0 @brgba 1.0 1.0 1.0 1.0",
        spec.rect.width, spec.rect.height, mayquote(systemfontname()));
    // The class is compared before the cast, because the struct's fields may be read only if the
    // object really is a viewer.
    if (viewer && object_class(viewer) == s_setup.viewerclass) {
        x->viewer = reinterpret_cast<t_deviceviewer *>(viewer);
        object_attach_byptr_register(x, viewer, S("nobox"));
    }
}

// Gives midisetup_show the argument list that defer_low_typed expects.
void midisetup_show_deferred(t_object *, t_symbol *, short, t_atom *) { midisetup_show(); }

// The MIDI layer's window messages.
void sysmidi_open(t_sysmidi *x) { defer_low_typed<midisetup_show_deferred>(&x->ob, nullptr, 0, nullptr); }
void sysmidi_midisetup_invalidate(t_sysmidi *) { midisetup_invalidate(); }

}  // namespace

// The row class comes first so that no viewer can exist without it. After a partial failure the
// next call makes just the classes still missing.
bool midisetup_initclass()
{
    KIV_ASSERT_MAIN_THREAD();
    if (!s_setup.rowclass && !devdisplay_initclass())
        return false;
    if (!s_setup.setupclass && !midisetup_window_initclass())
        return false;
    if (!s_setup.viewerclass && !deviceviewer_initclass())
        return false;
    return true;
}

void midisetup_show()
{
    KIV_ASSERT_MAIN_THREAD();
    // A window that can be brought forward ends the call here; otherwise the code below builds
    // one, reusing the instance if there is one without a window.
    if (s_setup.instance && tablewindow_front(&s_setup.instance->w))
        return;
    if (!midisetup_initclass())
        return;
    t_midisetup *x = s_setup.instance;
    if (!x) {
        x = static_cast<t_midisetup *>(object_new(S("nobox"), S("midisetup")));
        if (!x)
            return;
        s_setup.instance = x;
    }
    midisetup_build(x);
    tablewindow_show(&x->w);
    tablewindow_front(&x->w);
}

void midisetup_invalidate()
{
    if (s_setup.instance && s_setup.instance->viewer)
        deviceviewer_redrawall(s_setup.instance->viewer);
}

extern "C" void sysmidi_setup(void) { midisetup_show(); }

// Adds methods to a class that is already registered, so the MIDI layer must have made it by now;
// without it the step does nothing.
void sysmidi_ui_initclass()
{
    t_kivclass *c = class_findbyname(S("nobox"), S("sysmidi"));
    if (!c)
        return;
    classbuild<t_sysmidi> b(c);
    b.addmethod<sysmidi_open>("open");
    b.addmethod<sysmidi_midisetup_invalidate, A_CANT>("midisetup_invalidate");
}

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_UI_SYSMIDI, sysmidi_ui_initclass);

t_object *midisetup_patcher() { return s_setup.instance ? s_setup.instance->w.patcher : nullptr; }

t_object *midisetup_viewer()
{
    return s_setup.instance && s_setup.instance->viewer ? &s_setup.instance->viewer->box.ob : nullptr;
}

t_rect midisetup_defaultrect() { return s_setup.rect; }

void midisetup_test_reset()
{
    if (t_midisetup *x = s_setup.instance) {
        // Forgotten before it is freed, so anything that asks during the teardown finds no open
        // window. The free is immediate here, not deferred as after a user's close.
        s_setup.instance = nullptr;
        object_free(x);
    }
    s_setup.rect = kFirstRect;
}
