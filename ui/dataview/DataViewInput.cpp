// The data view's answers to the user: clicks and the columns' menus,
// selection reports, Return and type-ahead, hovering (clues, cell
// messages, the info button), rows dragged out, fitting a column to its
// texts, and the cut, copy and paste of the cell being edited.
#include <algorithm>
#include <cmath>

#include "graphics/menu/popupmenu.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "ui/console/jclue.h"
#include "ui/dataview/DataTableComponent.h"
#include "ui/dataview/DataViewComponent.h"
#include "ui/dataview/DataViewCompanions.h"
#include "ui/dataview/dataviewclue.h"
#include "ui/dataview/jdataview_syms.h"
#include "ui/drag/jdrag_internal.h"

namespace {

// A column menu longer than this is a client's fault: it is cut here.
constexpr long kMaxColumnMenuItems = 4096;

juce::uint32 real_clock() { return juce::Time::getMillisecondCounter(); }

bool real_window_active(const juce::Component *c)
{
    const juce::ComponentPeer *peer = c ? c->getPeer() : nullptr;
    return peer && peer->isFocused();
}

DataViewComponent::KeyClock s_keyclock = real_clock;
DataViewComponent::WindowActiveTest s_windowactive = real_window_active;

t_symbol *sym_getrowobject() { return gensym("getrowobject"); }
t_symbol *sym_candrag() { return gensym("candrag"); }

// A blank for type-ahead: no text at all, a control character or white space.
bool is_blank(juce::juce_wchar c) { return c <= ' ' || juce::CharacterFunctions::isWhitespace(c); }

}  // namespace

void DataViewComponent::setKeyClock(KeyClock clock) { s_keyclock = clock ? clock : real_clock; }

void DataViewComponent::setWindowActiveTest(WindowActiveTest test)
{
    s_windowactive = test ? test : real_window_active;
}

bool DataViewComponent::windowIsActive(const juce::Component *c) { return s_windowactive(c); }

// ---- Clicks ------------------------------------------------------------------------------------------

void DataViewComponent::sectionCellClicked(void *section, int row, int columnId, const juce::MouseEvent &event)
{
    t_jcolumn *col = columnOf(columnId);
    juce::Component::SafePointer<DataViewComponent> self(this);
    if (col && col->menumsg) {
        doColumnCustomMenu(section, row, columnId);
        if (!self || !dv)
            return;
        col = columnOf(columnId);
    }
    const int listrow = listRowOf(static_cast<t_jdv_section *>(section), row);
    const bool selected = list && listrow >= 0 && list->isRowSelected(listrow);
    if (list)
        list->grabKeyboardFocus();
    repaint();
    void *rowid = rowIdOf(section, row);
    if (!selected || !rowid || !col || !col->name || !hasClient())
        return;
    tellClient(dvsyms().selected, col, rowid);
    if (!self || !dv)
        return;
    if (col->cellclickmsg)
        jdataview_callcellmessage(dv, col->cellclickmsg, col->name, rowid, event.position.x, event.position.y);
}

void DataViewComponent::doColumnCustomMenu(void *section, int row, int columnId)
{
    t_jcolumn *col = columnOf(columnId);
    void *rowid = rowIdOf(section, row);
    if (!hasClient() || !col || !col->name || !col->menumsg || !rowid)
        return;
    const t_jrgba header = DataTableComponent::menuHeaderColour();
    DarkStylePopupMenu menu(0, &header);
    long count = 0;
    t_atom *items = nullptr;
    char *enables = nullptr;
    // The client keeps both arrays: nothing here frees them.
    object_method(dv->client, col->menumsg, col->name, rowid, &count, &items, &enables);
    count = items ? std::clamp(count, 0L, kMaxColumnMenuItems) : 0;
    for (long i = 0; i < count; ++i) {
        const juce::String text = DataTableComponent::atomsText(1, items + i);
        if (text == "-")
            menu.addSeparator();
        else
            menu.addItem(static_cast<int>(i + 1), text, enables && enables[i] != 0);
    }
    juce::Component::SafePointer<DataViewComponent> self(this);
    juce::Rectangle<int> area = getScreenBounds();
    const int listrow = listRowOf(static_cast<t_jdv_section *>(section), row);
    if (list && listrow >= 0)
        area = list->getCellPosition(columnId, listrow, true) + list->getScreenPosition();
    columnMenuShowing = true;
    const int chosen = cellmenu_run(menu, area, cellmenu_itemheight());
    if (!self)
        return;
    columnMenuShowing = false;
    // The client, the column or the row may have gone while the menu was up.
    col = columnOf(columnId);
    if (chosen <= 0 || !hasClient() || !col || !col->name || !col->menuresultmsg || rowIdOf(section, row) != rowid)
        return;
    object_method(dv->client, col->menuresultmsg, col->name, rowid, reinterpret_cast<void *>(static_cast<intptr_t>(chosen)));
}

void DataViewComponent::sectionCellDoubleClicked(void *section, int row, int columnId, const juce::MouseEvent &)
{
    tellClient(dvsyms().doubleclick, columnOf(columnId), rowIdOf(section, row));
}

void DataViewComponent::backgroundClicked(const juce::MouseEvent &)
{
    if (list)
        list->deselectAllRows();
}

void DataViewComponent::selectedRowsChangedInSection(void *section, int row)
{
    if (!hasClient() || !jdataview_implements(dv->client, dvsyms().selectedrow))
        return;
    if (void *rowid = rowIdOf(section, row))
        object_method(dv->client, dvsyms().selectedrow, rowid);
}

void DataViewComponent::allRowsUnselected()
{
    if (hasClient() && jdataview_implements(dv->client, dvsyms().unselected))
        object_method(dv->client, dvsyms().unselected);
}

// ---- Keys ----------------------------------------------------------------------------------------------

void DataViewComponent::returnKeyPressedInSection(void *section, int row)
{
    if (!dv || !list)
        return;
    const int listrow = listRowOf(static_cast<t_jdv_section *>(section), row);
    if (listrow < 0 || !list->isRowSelected(listrow))
        return;
    if (dv->returnkeycolumn) {
        if (auto *cell = dynamic_cast<DataTableComponent *>(list->getCellComponent(dv->returnkeycolumn->id, listrow)))
            cell->returnKeyPressed();
        return;
    }
    juce::TableHeaderComponent &h = list->getHeader();
    for (int i = 0; i < h.getNumColumns(true); ++i) {
        auto *cell = dynamic_cast<DataTableComponent *>(list->getCellComponent(h.getColumnIdOfIndex(i, true), listrow));
        if (cell && cell->returnKeyPressed())
            return;
    }
}

// Delete is the client's to offer as a command: the view deletes nothing.
void DataViewComponent::deleteKeyPressedInSection(void *, int) {}

bool DataViewComponent::otherKeyPressedInSection(const juce::KeyPress &key, void *section, int row)
{
    const int listrow = listRowOf(static_cast<t_jdv_section *>(section), row);
    return typeAhead(key, list && listrow >= 0 && list->isRowSelected(listrow));
}

bool DataViewComponent::keyPressedWhenNothingSelected(const juce::KeyPress &key)
{
    if (key.getKeyCode() == juce::KeyPress::returnKey)
        return false;
    return typeAhead(key, false);
}

// Type-ahead: a key after a pause of more than a second starts a new text
// (and a new cache of the rows as they are then). The keys stay unhandled
// so the components around the view see them too.
bool DataViewComponent::typeAhead(const juce::KeyPress &key, bool rowselected)
{
    if (!dv)
        return false;
    const juce::uint32 now = s_keyclock();
    // Unsigned: a counter that wrapped still measures the pause.
    if (now - lastkeytime > 1000) {
        typedtext.clear();
        jdataview_keynavigate(dv, "");
    }
    const juce::juce_wchar c = key.getTextCharacter();
    if ((c == ' ' && rowselected) || key.getKeyCode() == juce::KeyPress::tabKey)
        return true;
    if (is_blank(c) || key.getModifiers().isCommandDown())
        return false;
    typedtext += juce::String::charToString(c);
    lastkeytime = now;
    jdataview_keynavigate(dv, typedtext.toRawUTF8());
    return false;
}

bool DataViewComponent::ignoreAllKeyPresses() { return ignorekeys; }

void DataViewComponent::focusGained(FocusChangeType)
{
    if (hasClient() && dv->keyfocusable && jdataview_implements(dv->client, dvsyms().focusgained))
        object_method(dv->client, dvsyms().focusgained, patcherview);
}

void DataViewComponent::focusLost(FocusChangeType)
{
    if (hasClient() && dv->keyfocusable && jdataview_implements(dv->client, dvsyms().focuslost))
        object_method(dv->client, dvsyms().focuslost, patcherview);
}

// ---- Hover ------------------------------------------------------------------------------------------

void DataViewComponent::mouseEnteredSectionCell(void *section, int row, int columnId, const juce::MouseEvent &event)
{
    t_jcolumn *col = columnOf(columnId);
    void *rowid = rowIdOf(section, row);
    juce::Component::SafePointer<DataViewComponent> self(this);
    if (dv && col && col->name)
        jdataview_cellenter(dv, col->name, rowid, event.position.x, event.position.y);
    if (!self || !dv)
        return;
    hoveredsection = section;
    hoveredrow = row;
    hoveredcolumn = columnId;
    col = columnOf(columnId);
    if (col && col->showinfobutton && windowIsActive(this))
        showInfoButton(section, row, columnId);
}

void DataViewComponent::showInfoButton(void *section, int row, int columnId)
{
    if (infobutton && infobutton->section == section && infobutton->row == row && infobutton->columnid == columnId)
        return;
    removeInfoButton();
    const int listrow = listRowOf(static_cast<t_jdv_section *>(section), row);
    t_jcolumn *col = columnOf(columnId);
    void *rowid = rowIdOf(section, row);
    if (!list || listrow < 0 || !col)
        return;
    const juce::Rectangle<int> cell = list->getCellPosition(columnId, listrow, true);
    const juce::Point<int> origin = list->getScreenPosition();
    const double h = cell.getHeight();
    const int side = static_cast<int>(h / 2);
    const double textwidth = getSectionCellTextWidth(section, row, columnId) + getSectionCellIndent(col, rowid) + 7;
    const int x = std::min(static_cast<int>(textwidth), static_cast<int>(cell.getWidth() - (0.5 * h + 4))) +
                  cell.getX() + origin.x + 2;
    const int y = cell.getY() + static_cast<int>(0.2 * h) + origin.y + 2;
    const juce::Colour fill = getSectionCellTextColour(col, rowid);
    const juce::Colour symbol = rowColour(rowid, parityOf(section, row));
    infobutton = std::make_unique<InfoButtonComponent>(this, juce::Rectangle<int>(x, y, side, side), fill, symbol);
    infobutton->section = section;
    infobutton->row = row;
    infobutton->columnid = columnId;
    infobutton->startTimer(InfoButtonComponent::kShowDelay);
    repaint();
}

void DataViewComponent::removeInfoButton() { infobutton.reset(); }

void DataViewComponent::mouseMovedInSectionCell(void *section, int row, int columnId, const juce::MouseEvent &event)
{
    juce::Component::SafePointer<DataViewComponent> self(this);
    if (section != hoveredsection || row != hoveredrow || columnId != hoveredcolumn) {
        // The list tells of a cell reached from its neighbour in the same
        // row only by this move: the cell is entered as from outside, the
        // info button of the cell left going unless the pointer is on it
        // (and one coming for this cell when its column shows them).
        if (infobutton && !infobutton->getScreenBounds().contains(juce::Desktop::getMousePosition()))
            removeInfoButton();
        mouseEnteredSectionCell(section, row, columnId, event);
        if (!self || !dv)
            return;
    }
    if (t_jcolumn *col = columnOf(columnId))
        jdataview_callcellmessage(dv, col->cellmovedmsg, col->name, rowIdOf(section, row), event.position.x, event.position.y);
}

void DataViewComponent::mouseExitedSectionCell(void *section, int row, int columnId, const juce::MouseEvent &event)
{
    juce::Component::SafePointer<DataViewComponent> self(this);
    jclue_clear();
    if (t_jcolumn *col = columnOf(columnId))
        jdataview_callcellmessage(dv, col->cellexitmsg, col->name, rowIdOf(section, row), event.position.x, event.position.y);
    if (!self)
        return;
    hoveredsection = nullptr;
    hoveredrow = -1;
    hoveredcolumn = -1;
    if (infobutton && !infobutton->getScreenBounds().contains(juce::Desktop::getMousePosition()))
        removeInfoButton();
}

bool DataViewComponent::getCellClue(void *section, int row, int columnId, juce::String &text)
{
    t_jcolumn *col = columnOf(columnId);
    void *rowid = rowIdOf(section, row);
    if (!hasClient() || !col || !col->name || !col->cellcluemsg || !rowid)
        return false;
    char *headline = nullptr, *second = nullptr, ismessage = 0, isuser = 0;
    object_method(dv->client, col->cellcluemsg, col->name, rowid, &headline, &second, &ismessage, &isuser);
    if (!headline || !second)
        return false;
    // A stored clue is named by its class and element: the bubble shows its
    // text, not the element's name.
    const char *shown = second;
    if (ismessage && !dataview_clue_getmessage(headline, second, nullptr, &shown))
        return false;
    text = juce::String::fromUTF8(shown ? shown : "");
    return text.isNotEmpty();
}

juce::String DataViewComponent::getSectionCellTooltip(void *section, int row, int columnId)
{
    t_jcolumn *col = columnOf(columnId);
    void *rowid = rowIdOf(section, row);
    if (!hasClient() || !col || !col->name || !rowid || !list)
        return {};
    char text[2048] = {0};
    const int listrow = listRowOf(static_cast<t_jdv_section *>(section), row);
    const juce::Rectangle<int> cell = listrow >= 0 ? list->getCellPosition(columnId, listrow, true) : juce::Rectangle<int>();
    t_rect r{static_cast<double>(cell.getX()), static_cast<double>(cell.getY()), static_cast<double>(cell.getWidth()),
             static_cast<double>(cell.getHeight())};
    object_method(dv->client, dvsyms().getcelltooltip, col->name, rowid, &r, text, reinterpret_cast<void *>(2048L));
    text[2047] = 0;
    return juce::String::fromUTF8(text);
}

// ---- Drags --------------------------------------------------------------------------------------------

juce::String DataViewComponent::getSectionDragSourceDescription(void *section, const juce::SparseSet<int> &rows)
{
    if (!hasClient() || !dv->dragenabled || rows.isEmpty())
        return {};
    t_jdrag *drag = nullptr;
    for (int i = 0; i < rows.size(); ++i) {
        void *rowid = rowIdOf(section, rows[i]);
        if (!rowid || !dv)
            continue;
        auto *object = static_cast<t_object *>(object_method(dv->client, sym_getrowobject(), rowid));
        if (!object)
            continue;
        if (method candrag = zgetfn(object, sym_candrag())) {
            using Fn = long (*)(t_object *);
            if (!reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(candrag))(object))
                continue;
        }
        // The first row dragged resets the one drag of the program.
        if (!drag)
            drag = jdrag_new();
        if (drag)
            jdrag_addsource(drag, object, nullptr);
    }
    return drag ? juce::String(jdrag_tostring(drag)) : juce::String();
}

t_object *DataViewComponent::getDragReceiver()
{
    if (!hasClient() || !jdataview_implements(dv->client, dvsyms().dragreceiver))
        return nullptr;
    return static_cast<t_object *>(object_method(dv->client, dvsyms().dragreceiver));
}

// ---- Fitting a column ---------------------------------------------------------------------------------

int DataViewComponent::getColumnAutoSizeWidthForSection(void *section, int columnId)
{
    t_jcolumn *col = columnOf(columnId);
    if (!col || !list)
        return 0;
    double width;
    if (col->autosize) {
        width = std::max(32.0, static_cast<double>(font.getStringWidthFloat(list->getHeader().getColumnName(columnId))));
        const int rows = getNumRowsForSection(section);
        for (int r = 0; r < rows && hasClient(); ++r) {
            void *rowid = rowIdOf(section, r);
            if (!rowid || !col->name)
                continue;
            char text[2048] = {0};
            object_method(dv->client, dvsyms().getcelltext, col->name, rowid, text, reinterpret_cast<void *>(2048L));
            text[2047] = 0;
            if (!text[0])
                continue;
            long kind = 0, options = 0;
            t_symbol *arg = nullptr;
            if (col->rowcomponentmsg)
                object_method(dv->client, col->rowcomponentmsg, col->name, rowid, &kind, &options, &arg);
            const double extra = kind == 5 ? 20 : 0;
            width = std::max(width, font.getStringWidthFloat(juce::String::fromUTF8(text)) + extra);
        }
        width += 8;
    } else {
        width = col->width ? static_cast<double>(col->width) : 100.0;
    }
    const double zoom = patcherview ? patcherview_get_zoomfactor(patcherview) : 1.0;
    if (zoom > 0 && std::isfinite(zoom))
        width *= zoom;
    return static_cast<int>(std::lround(width));
}

// ---- The edited cell's text ----------------------------------------------------------------------------

juce::TextEditor *DataViewComponent::editedCellEditor() const
{
    if (!list || editedrow < 0 || editedcolumn < 0)
        return nullptr;
    const int listrow = listRowOf(editedsection, editedrow);
    juce::Component *cell = listrow >= 0 ? list->getCellComponent(static_cast<int>(editedcolumn), listrow) : nullptr;
    auto *editor = dynamic_cast<juce::TextEditor *>(juce::Component::getCurrentlyFocusedComponent());
    return cell && editor && cell->isParentOf(editor) ? editor : nullptr;
}

bool DataViewComponent::enableCellTextMenu(bool paste) const
{
    juce::TextEditor *editor = editedCellEditor();
    if (!editor)
        return false;
    return paste || !editor->getHighlightedRegion().isEmpty();
}

void DataViewComponent::cellCut()
{
    if (juce::TextEditor *editor = editedCellEditor()) {
        editor->copy();
        editor->cut();
    }
}

void DataViewComponent::cellCopy()
{
    if (juce::TextEditor *editor = editedCellEditor())
        editor->copy();
}

void DataViewComponent::cellPaste()
{
    if (juce::TextEditor *editor = editedCellEditor())
        editor->paste();
}

// ---- The click screen ---------------------------------------------------------------------------------

void DataViewComponent::addClickScreen(t_object *target)
{
    clickscreen = std::make_unique<DataViewClickScreenComponent>(this, target);
    clickscreen->setBounds(0, 0, getWidth(), getHeight());
    addAndMakeVisible(*clickscreen);
    clickscreen->toFront(false);
}

void DataViewComponent::deleteClickScreen() { clickscreen.reset(); }
