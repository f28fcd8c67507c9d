// The data view's side of its cell components: building them for the
// cells the client asks for, the values they read and send, and the
// selection a click in one of them makes.
#include <cstring>

#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/inputstate.h"
#include "kiv/kivstring.h"
#include "kiv/message.h"
#include "kiv/sysmem.h"
#include "ui/dataview/ColorCustomComponent.h"
#include "ui/dataview/DataTableComponent.h"
#include "ui/dataview/DataViewComponent.h"
#include "ui/dataview/jdataview_syms.h"

namespace {

t_symbol *sym_getcelltextlength() { return gensym("getcelltextlength"); }

}  // namespace

// The new component belongs to the caller. An unknown kind gives null, and the kind is stored on
// the component because refreshComponentForSectionCell compares it before moving a component to
// another row.
DataTableComponent *DataViewComponent::newCustomComponent(long kind, long options, t_symbol *optionsym)
{
    DataTableComponent *c = nullptr;
    switch (kind) {
    case 1:
        c = new CheckBoxCustomComponent(this, options, optionsym);
        break;
    case 2:
        c = new LabelCustomComponent(this, options, optionsym);
        break;
    case 3:
        c = new SliderCustomComponent(this, options, optionsym);
        break;
    case 4:
        c = new ColorCustomComponent(this, options, optionsym);
        break;
    case 5:
        c = new MenuCustomComponent(this, options, optionsym);
        break;
    default:
        return nullptr;
    }
    c->setKind(kind);
    // Bit 0x1000 of the options means disabled; the reuse path in refreshComponentForSectionCell
    // applies the same bit.
    if (options & 0x1000)
        c->setEnabled(false);
    return c;
}

// Follows the table's contract for existing: it is either returned or deleted here. A component
// already showing this row id is kept, one that can move is given the new row, and otherwise a new
// one is built.
juce::Component *DataViewComponent::refreshComponentForSectionCell(void *section, int row, int columnId, bool,
                                                                   juce::Component *existing)
{
    t_jcolumn *col = columnOf(columnId);
    void *rowid = rowIdOf(section, row);
    long kind = 0, options = 0;
    t_symbol *arg = gensym("");
    // A column with a component message leaves the choice to the client, and its checkbox flag is
    // then not looked at. If the message can't be sent or leaves kind at 0, the cell has no
    // component.
    if (col && col->rowcomponentmsg) {
        if (col->name && rowid && hasClient())
            object_method(dv->client, col->rowcomponentmsg, col->name, rowid, &kind, &options, &arg);
    } else if (col && col->checkbox) {
        kind = 1;
    }
    auto *cell = dynamic_cast<DataTableComponent *>(existing);
    // A component of a foreign type can't be reused, so it is deleted even when the cell still
    // needs one.
    if (kind == 0 || (existing && !cell)) {
        delete existing;
        if (kind == 0)
            return nullptr;
        existing = cell = nullptr;
    }
    const bool wasediting = cell && cell->isEditing();
    // The client may have written null through the pointer, so the default is put back before it
    // is compared and passed on.
    if (!arg)
        arg = gensym("");
    if (cell && cell->getRowRef() != rowid && cell->getKind() == kind && cell->getOptions() == options &&
        cell->getOptionSymbol() == arg && cell->canTakeAnotherRow()) {
        // A row coming into view as the table scrolls takes the component
        // its row component had, set as a new one is: making one per cell
        // was most of a scroll step's cost.
        cell->setEnabled((options & 0x1000) == 0);
        cell->resetCreatedTime();
    } else if (!cell || cell->getRowRef() != rowid) {
        delete cell;
        cell = newCustomComponent(kind, options, arg);
        if (!cell)
            return nullptr;
    }
    if (list)
        if (juce::Component *rowcomponent = list->getComponentForRowNumber(listRowOf(
                static_cast<t_jdv_section *>(section), row)))
            rowcomponent->setMouseClickGrabsKeyboardFocus(false);
    cell->place(static_cast<t_jdv_section *>(section), row, columnId);
    cell->setState();
    // The next refresh compares this with the row id to tell whether the component still shows the
    // same row.
    cell->setRowRef(rowid);
    cell->initialize();
    // The list adds the new component to the row only after this returns:
    // its editor opens once it is in place, or it could not take the focus.
    if (wasediting)
        juce::MessageManager::callAsync([safe = juce::Component::SafePointer<DataTableComponent>(cell)] {
            if (safe)
                safe->edit();
        });
    return cell;
}

// count goes in as the room in av and comes back as the number of atoms written. With room 16, an
// answer of 20 gives 16 and an answer of -3 gives 0; a cell that cannot be asked gives 0 as well.
long DataViewComponent::getSectionCellValues(void *section, int row, int columnId, long room, t_atom *av)
{
    t_jcolumn *col = columnOf(columnId);
    void *rowid = rowIdOf(section, row);
    if (!hasClient() || !col || !col->name || !rowid || room <= 0)
        return 0;
    long count = room;
    object_method(dv->client, dvsyms().getcellvalue, col->name, rowid, &count, av);
    // A client may answer more than the room it was given, or a negative
    // count: neither is read past the array.
    return std::max(0L, std::min(count, room));
}

long DataViewComponent::getSectionCellIntegerValue(void *section, int row, int columnId)
{
    t_atom av[16];
    // Preset because a client that does not touch count leaves it at 16, and the first atom is
    // then read all the same.
    atom_setlong(av, 0);
    return getSectionCellValues(section, row, columnId, 16, av) > 0 ? static_cast<long>(atom_getlong(av)) : 0;
}

double DataViewComponent::getSectionCellDoubleValue(void *section, int row, int columnId)
{
    t_atom av[16];
    atom_setlong(av, 0);
    return getSectionCellValues(section, row, columnId, 16, av) > 0 ? atom_getfloat(av) : 0.0;
}

void DataViewComponent::setSectionCellValues(void *section, int row, int columnId, long ac, t_atom *av)
{
    t_jcolumn *col = columnOf(columnId);
    void *rowid = rowIdOf(section, row);
    if (!hasClient() || !col || !col->name || !col->valuemsg || !rowid)
        return;
    object_method(dv->client, col->valuemsg, col->name, rowid, reinterpret_cast<void *>(ac), av);
}

void DataViewComponent::setSectionCellIntegerValue(void *section, int row, int columnId, long value)
{
    t_atom a;
    atom_setlong(&a, value);
    setSectionCellValues(section, row, columnId, 1, &a);
}

void DataViewComponent::setSectionCellDoubleValue(void *section, int row, int columnId, double value)
{
    t_atom a;
    atom_setfloat(&a, value);
    setSectionCellValues(section, row, columnId, 1, &a);
}

// Sends the text in one of three shapes: a string object, which wins if both flags are set, one
// symbol holding the whole text, or the atoms that atom_setparse makes of it.
void DataViewComponent::setSectionCellTextValue(void *section, int row, int columnId, const char *text,
                                                bool onesymbol, bool stringobject)
{
    t_atom a;
    if (stringobject) {
        // The client keeps the string: the view does not free it.
        t_string *s = string_new(text);
        if (!s)
            return;
        atom_setobj(&a, s);
        setSectionCellValues(section, row, columnId, 1, &a);
        return;
    }
    if (onesymbol) {
        atom_setsym(&a, gensym(text));
        setSectionCellValues(section, row, columnId, 1, &a);
        return;
    }
    long ac = 0;
    t_atom *av = nullptr;
    atom_setparse(&ac, &av, text);
    setSectionCellValues(section, row, columnId, ac, av);
    // The parsed atoms live only until the message returns, so the client must copy what it wants
    // to keep.
    sysmem_freeptr(av);
}

void DataViewComponent::notifyBeginChange(void *section, int row, int columnId)
{
    t_jcolumn *col = columnOf(columnId);
    void *rowid = rowIdOf(section, row);
    if (!hasClient() || !col || !col->name || !rowid)
        return;
    // Set even when the column has no begin message, so the flag covers the edit until
    // notifyEndChange clears it.
    dv->inchange = 1;
    if (col->beginchangemsg)
        object_method(dv->client, col->beginchangemsg, col->name, rowid);
}

void DataViewComponent::notifyEndChange(void *section, int row, int columnId)
{
    t_jcolumn *col = columnOf(columnId);
    void *rowid = rowIdOf(section, row);
    if (!dv)
        return;
    // Cleared before the other checks, so a row or column that vanished during the edit cannot
    // leave the view marked as changing.
    dv->inchange = 0;
    // A view told its model is going sends no end of change to it.
    if (wantfree || !hasClient() || !col || !col->name || !rowid)
        return;
    if (col->endchangemsg)
        object_method(dv->client, col->endchangemsg, col->name, rowid);
}

// Returns 0 when the client was asked and -1 when it could not be, which tells an empty text from
// no answer.
long DataViewComponent::getSectionCellTextLength(void *section, int row, int columnId, long *length)
{
    *length = 0;
    t_jcolumn *col = columnOf(columnId);
    void *rowid = rowIdOf(section, row);
    if (!hasClient() || !col || !col->name || !rowid || !jdataview_implements(dv->client, sym_getcelltextlength()))
        return -1;
    object_method(dv->client, sym_getcelltextlength(), col->name, rowid, length);
    // A negative length reads as no text.
    if (*length < 0)
        *length = 0;
    return 0;
}

juce::String DataViewComponent::getSectionCellFilterVal(void *section, int row, int columnId)
{
    t_jcolumn *col = columnOf(columnId);
    void *rowid = rowIdOf(section, row);
    static t_symbol *const msg = gensym("getcellfilterval");
    if (!hasClient() || !col || !col->name || !rowid || !jdataview_implements(dv->client, msg))
        return {};
    auto *s = static_cast<t_symbol *>(object_method(dv->client, msg, col->name, rowid));
    return s && s->s_name ? juce::String::fromUTF8(s->s_name) : juce::String();
}

// Cells are editable unless the client says otherwise: a missing client, row, column or
// getcelleditable method gives true, and only an answer of 0 gives false.
bool DataViewComponent::isSectionCellEditable(void *section, int row, int columnId)
{
    t_jcolumn *col = columnOf(columnId);
    void *rowid = rowIdOf(section, row);
    if (!hasClient() || !col || !col->name || !rowid)
        return true;
    method fn = my_object_getmethod(dv->client, gensym("getcelleditable"));
    if (!fn)
        return true;
    using Fn = long (*)(t_object *, t_symbol *, void *);
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(fn))(dv->client, col->name, rowid) != 0;
}

// Selects first and tells the client afterwards, so the selection is already up to date when the
// selected message arrives. A negative list row selects nothing, but the client is still told
// unless command is held in a view that allows several rows.
void DataViewComponent::notifySectionCellClicked(void *section, int row, int columnId)
{
    if (!dv || !list)
        return;
    const int listrow = listRowOf(static_cast<t_jdv_section *>(section), row);
    // The keyboard's state now, not the event's: the click may have come
    // through a child that swallowed its modifiers.
    const bool command = CmdKeyDown() != 0;
    if (dv->canselectmultiple) {
        if (command) {
            if (listrow < 0)
                return;
            list->flipRowSelection(listrow);
            // Flipping may have switched the row off, and a row just deselected is not reported as
            // selected.
            if (!list->isRowSelected(listrow))
                return;
        } else if (listrow >= 0) {
            // Shift held makes the last argument false, so the row is added to the selection
            // instead of replacing it.
            list->selectRow(listrow, false, ShiftKeyDown() == 0);
        }
    } else if (listrow >= 0) {
        list->selectRow(listrow, false, true);
    }
    if (jdataview_implements(dv->client, dvsyms().selected))
        tellClient(dvsyms().selected, columnOf(columnId), rowIdOf(section, row));
}

void DataViewComponent::notifySectionCellContextualClicked(void *section, int row, int columnId)
{
    if (!dv || !list)
        return;
    const int listrow = listRowOf(static_cast<t_jdv_section *>(section), row);
    // Selects this row alone, even in a view that allows several, before the client hears of the
    // click.
    if (listrow >= 0)
        list->selectRow(listrow, false, true);
    tellClient(gensym("contextualclick"), columnOf(columnId), rowIdOf(section, row));
}

void DataViewComponent::customPaintCell(juce::Graphics &g, void *section, int row, int columnId, int width,
                                        int height, bool selected)
{
    t_jcolumn *col = columnOf(columnId);
    if (col && col->custompaint)
        customPaint(col->custompaint, g, col, rowIdOf(section, row), row, width, height, selected);
}

// Opens the editor of the cell's component, when it has one.
void DataViewComponent::editCell(t_jdv_section *section, long row, long columnId)
{
    const int listrow = listRowOf(section, row);
    if (listrow < 0 || !list)
        return;
    // The cell may have no component, or one of another type; the cast then gives null and nothing
    // opens.
    if (auto *cell = dynamic_cast<DataTableComponent *>(list->getCellComponent(static_cast<int>(columnId), listrow)))
        cell->edit();
}
