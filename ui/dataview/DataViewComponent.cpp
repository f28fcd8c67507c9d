// The data view's component: creation, notifications, following the
// canvas, the header, selection and the table's questions about sections.
// Painting is in DataViewComponentPaint.cpp.
#include "ui/dataview/DataViewComponent.h"
#include "graphics/text/jfont_internal.h"

#include <cmath>

#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "ui/dataview/DataTableComponent.h"
#include "ui/dataview/DataViewCompanions.h"
#include "ui/dataview/jdataview_syms.h"
#include "ui/view/BoxComponent.h"

// Only copies the model values that later steps need. The table does not exist until patchervis
// builds it, so the methods below that may run earlier test list first. A null model is accepted
// and copies nothing.
DataViewComponent::DataViewComponent(t_jdataview *model) : DragRecipient(this), dv(model)
{
    setOpaque(false);
    if (dv) {
        rowheight = dv->rowheight;
        fontsize = static_cast<float>(dv->fontsize);
        context = dv->context;
    }
}

// The order matters: listeners come off while the header they were added to still exists, then the
// open cell popup is closed while this component is still whole. The model is told to forget this
// view before the table goes.
DataViewComponent::~DataViewComponent()
{
    if (canvas)
        canvas->removeComponentListener(this);
    if (list) {
        list->getHeader().removeListener(this);
        // The header holds the tracker by plain pointer, so it must be taken off here, before
        // captiontracker is reset below.
        if (captiontracker)
            list->getHeader().removeMouseListener(captiontracker.get());
    }
    closing(true);
    infobutton.reset();
    clickscreen.reset();
    captiontracker.reset();
    // Still in the model's list when the box's component goes first.
    if (dv)
        jdataview_removeview(dv, this);
    list.reset();
}

// Cuts the view off from its model while the component itself lives on. The table is hidden rather
// than deleted, and goes with the component. The canvas listener can stay, because followCanvas
// returns at once when dv is null, and the destructor then skips jdataview_removeview.
void DataViewComponent::detach()
{
    dv = nullptr;
    if (list) {
        list->getHeader().removeListener(this);
        list->setVisible(false);
    }
    repaint();
}

void DataViewComponent::closing(bool forgood)
{
    if (DataTableComponent *open = openCellComponent.getComponent()) {
        // Cleared before the call, so anything that ownerClosing calls back into here finds no
        // open cell; the local pointer carries the call.
        openCellComponent = nullptr;
        open->ownerClosing(forgood);
    }
    if (juce::Component *modal = juce::Component::getCurrentlyModalComponent())
        if (isParentOf(modal))
            modal->exitModalState(0);
}

// Takes charge of the view on each path: true means a box now holds it, false means it has been
// deleted here. The caller must not touch the pointer after false.
bool DataViewComponent::placeInBox(t_object *patcherview, t_object *box, DataViewComponent *view)
{
    const t_dvsyms &s = dvsyms();
    if (zgetfn(patcherview, s.setcontainedcomponent)) {
        object_method(patcherview, s.setcontainedcomponent, box, view);
        // A view without a component for the box takes nothing: nothing
        // would ever delete the component.
        void *held = nullptr;
        // Asks for the component back to learn whether it was really taken. When the patcher view
        // has no such method, held stays null and that counts as a refusal.
        if (zgetfn(patcherview, gensym("getcontainedcomponent")))
            object_method(patcherview, gensym("getcontainedcomponent"), box, &held);
        if (held == view)
            return true;
        delete view;
        return false;
    }
    void *found = nullptr;
    if (zgetfn(patcherview, gensym("boxcomponent")))
        object_method(patcherview, gensym("boxcomponent"), box, &found);
    // The pointer travels as a void pointer, so the method must have stored a BoxComponent pointer
    // itself, not one to a base class, or this cast would give a wrong address.
    if (auto *component = static_cast<BoxComponent *>(found)) {
        component->setContainedComponent(view, false);
        return true;
    }
    // No box component to own it: nothing would ever delete it.
    delete view;
    return false;
}

double DataViewComponent::fontHeightOfBox(t_object *box)
{
    // Without a box there is no font to measure, and the height is 0.
    if (!box)
        return 0;
    t_symbol *name = jbox_get_fontname(box);
    const long face = object_attr_getlong(box, gensym("fontface"));
    int style = juce::Font::plain;
    // Face 3 passes both this test and the next, so it gives bold italic; 2 gives italic alone, 1
    // bold alone, and other values stay plain.
    if (face == 2 || face == 3)
        style |= juce::Font::italic;
    if (face == 1 || face == 3)
        style |= juce::Font::bold;
    juce::Font f(juce::String::fromUTF8(name ? name->s_name : ""), static_cast<float>(jbox_get_fontsize(box)), style);
    return f.getHeight();
}

// Builds the table and ties it to the header, the caption tracker and the canvas. No columns are
// added here: they come with the update notification, through initializeTable. The font is built
// first, from the system font's name and the size copied by the constructor.
void DataViewComponent::patchervis(t_object *view)
{
    patcherview = view;
    rowtextcolour = jdataview_defaulttextcolor();
    fontname = jdataview_systemfontname();
    buildFont();
    list = std::make_unique<HierarchicalTableListBox>(juce::String(), this);
    addAndMakeVisible(*list);
    list->setFocusContainerType(juce::Component::FocusContainerType::focusContainer);
    list->setMouseClickGrabsKeyboardFocus(false);
    list->setRowHeight(static_cast<int>(std::lround(rowheight)));
    list->getHeader().setSize(list->getHeader().getWidth(),
                              static_cast<int>(std::lround(dv ? dv->columnheaderheight : 22.0)));
    list->setHeaderHeight(static_cast<int>(std::lround(dv ? dv->columnheaderheight : 22.0)));
    list->getHeader().addListener(this);
    captiontracker = std::make_unique<TableHeaderCaptionTracker>(this);
    // The last argument makes the tracker hear the pointer over the header's child components too.
    list->getHeader().addMouseListener(captiontracker.get(), true);
    // A view without a model takes the keyboard focus. With one, this and ignorekeys are set as
    // opposites, and the keyfocuschanged notification keeps them so.
    list->setWantsKeyboardFocus(!dv || dv->keyfocusable != 0);
    ignorekeys = dv && !dv->keyfocusable;
    // A right column that stretches to fit leaves nothing to scroll sideways, so the horizontal
    // bar is off then. The two final arguments stop the wheel from scrolling in a direction that
    // has no bar.
    list->getViewport()->setScrollBarsShown(true, !(dv && dv->autosizerightcolumn), false, false);
    list->setOutlineThickness(dv ? static_cast<int>(dv->borderthickness) : 0);
    list->setColour(juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    if (dv && dv->autosizerightcolumn)
        list->getHeader().setStretchToFitActive(true);
    selectionIsCircular = false;
    topIsSelectable = false;
    void *found = nullptr;
    if (view && zgetfn(view, dvsyms().patchercomponent))
        object_method(view, dvsyms().patchercomponent, &found);
    // As with the box component, the method must store a juce::Component pointer for this cast
    // from void to hold.
    canvas = static_cast<juce::Component *>(found);
    if (canvas) {
        canvas->addComponentListener(this);
        // The listener reports only later changes, so the canvas's present size is applied by hand
        // once.
        if (dv && (dv->autosizeright || dv->autosizebottom))
            followCanvas(canvas->getWidth(), canvas->getHeight());
    }
    // Read again, since the constructor's copy would miss a context the model was given in
    // between.
    if (dv)
        context = dv->context;
}

// Makes the font from fontname, fontsize and fontbyheight. Nothing watches those members, so code
// that changes the name or size has to call this again and then refresh the table.
void DataViewComponent::buildFont()
{
    // No name at all is the toolkit's own sans-serif face, not a face of no
    // glyphs that sends every character to the fallback search.
    juce::String name = juce::String::fromUTF8(fontname ? fontname->s_name : "");
    if (name.isEmpty())
        name = juce::Font::getDefaultSansSerifFontName();
    // The same number means two sizes: at 12 by height, ascent and descent together measure 12,
    // while as a point height 12 is the size in points and the full height normally comes out
    // larger.
    if (fontbyheight)
        font = juce::Font(name, fontsize, juce::Font::plain);
    else
        font = juce::Font(name, fontsize, juce::Font::plain).withPointHeight(fontsize);
}

void DataViewComponent::lookAndFeelChanged()
{
    if (dv && dv->usesystemfont) {
        fontname = jdataview_systemfontname();
        buildFont();
    }
}

void DataViewComponent::resized()
{
    if (list)
        list->setBounds(getLocalBounds());
}

// ---- Following the canvas ------------------------------------------------------------------------

void DataViewComponent::componentMovedOrResized(juce::Component &component, bool, bool wasresized)
{
    // Moves are ignored, since only the canvas's size matters to the view.
    if (wasresized && &component == canvas.getComponent())
        followCanvas(component.getWidth(), component.getHeight());
}

// Resizes the view along with the canvas, on the sides the model lets follow. The box's object may
// decide the size itself through containersizechange; otherwise the canvas's size is taken
// directly.
void DataViewComponent::followCanvas(int canvaswidth, int canvasheight)
{
    if (!dv || !(dv->autosizeright || dv->autosizebottom))
        return;
    // Starting from the present size keeps a side that does not follow. With a view of 300 by 200,
    // a canvas of 800 by 600 and only autosizeright set, the result is 800 by 200.
    double width = getWidth(), height = getHeight();
    auto *box = findParentComponentOfClass<BoxComponent>();
    t_object *object = box ? jbox_get_object(box->getBox()) : nullptr;
    if (object && zgetfn(object, dvsyms().containersizechange)) {
        using Fn = t_atom_long (*)(t_object *, double *, double *, long, long, double, double);
        // The stored method has a generic signature, but doubles are passed here by value, so it
        // must be called through a type with the exact parameters. It may change width and height
        // in place, and a return of 0 leaves the view's size as it is.
        method fn = zgetfn(object, dvsyms().containersizechange);
        if (!reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(fn))(object, &width, &height, dv->autosizeright,
                                                                    dv->autosizebottom, canvaswidth, canvasheight))
            return;
    } else {
        if (dv->autosizeright)
            width = canvaswidth;
        if (dv->autosizebottom)
            height = canvasheight;
    }
    setSize(static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)));
}

// ---- Notifications ---------------------------------------------------------------------------------

void DataViewComponent::handleNotification(t_jdataview *model, t_symbol *msg, void *data)
{
    // Drops messages from another model, and those that come before patchervis has built the table
    // or after detach; applyNotification relies on this and uses dv and list untested.
    if (!dv || model != dv || !msg || !list)
        return;
    // Handling a message can end in detach, which sets dv to null, so the model is kept aside for
    // the notify that follows.
    t_jdataview *keep = dv;
    if (applyNotification(msg, data))
        object_notify(keep, msg, data);
}

// Carries out one model message. The result tells handleNotification whether to pass it on through
// object_notify: false for an unknown message, and for a cell or column change that found no cell
// component to refresh. What data points to depends on the message, so a new message must go into
// the branch with the matching cast.
bool DataViewComponent::applyNotification(t_symbol *msg, void *data)
{
    const t_dvsyms &s = dvsyms();
    if (msg == s.update) {
        initializeTable();
        list->updateContent();
    } else if (msg == s.insetchanged || msg == s.numrowschanged) {
        list->updateContent();
        if (msg == s.numrowschanged)
            repaint();
    } else if (msg == s.rowheightchanged) {
        // The fraction is dropped, so a height of 20.7 gives rows of 20 pixels.
        rowheight = static_cast<double>(static_cast<long>(dv->rowheight));
        list->setRowHeight(static_cast<int>(rowheight));
        list->updateContent();
    } else if (msg == s.fontnamechanged || msg == s.fontsizechanged) {
        if (msg == s.fontnamechanged)
            fontname = dv->fontname;
        else
            fontsize = static_cast<float>(dv->fontsize);
        buildFont();
        list->updateContent();
    } else if (msg == s.canselectchanged) {
        list->setMultipleSelectionEnabled(dv->canselectmultiple != 0);
    } else if (msg == s.showrow) {
        t_jdv_section *section = nullptr;
        // Here data is the row's id itself, not a cell descriptor. It becomes a section and an
        // index within it, and listRowOf turns those into a row of the table, where the rows of
        // all sections run on.
        const long index = jdataview_row2id(dv, data, &section);
        const int row = listRowOf(section, index);
        if (row >= 0)
            list->scrollToEnsureRowIsOnscreen(row);
    } else if (msg == s.selectcell || msg == s.onecellchanged || msg == s.columnchanged || msg == s.rowchanged ||
               msg == s.rowenabled || msg == s.cellenabled || msg == s.editcell) {
        return applyCellNotification(msg, static_cast<t_celldesc *>(data));
    } else if (msg == s.cellschanged || msg == s.rowcolorchanged) {
        repaint();
        list->repaint();
    } else if (msg == s.resort) {
        resort();
        list->updateContent();
    } else if (msg == s.keyfocuschanged) {
        list->setWantsKeyboardFocus(dv->keyfocusable != 0);
        ignorekeys = !dv->keyfocusable;
    } else if (msg == s.borderchanged) {
        list->setOutlineThickness(static_cast<int>(dv->borderthickness));
        if (dv->hasbordercolor)
            list->setColour(juce::ListBox::outlineColourId, toColour(dv->bordercolor));
    } else if (msg == s.wantfree) {
        wantfree = true;
    } else if (msg == s.showallcolumns) {
        showInvisibleColumns();
    } else if (msg == s.usecharheight) {
        fontbyheight = false;
    } else if (msg == s.columnheaderheightchanged) {
        list->setHeaderHeight(static_cast<int>(std::lround(dv->columnheaderheight)));
        list->updateContent();
        // The table is laid out again, as its own bounds have not changed and nothing else would
        // trigger it.
        resized();
    } else if (msg == s.columnadded || msg == s.columnadded_hidden || msg == s.columndeleted ||
               msg == s.columnmoved || msg == s.columnnamechanged || msg == s.columnwidthchanged ||
               msg == s.columnminmaxchanged || msg == s.hideablechanged || msg == s.sortablechanged ||
               msg == s.draggablechanged || msg == s.visibilitychanged || msg == s.sortcolumn) {
        return applyColumnNotification(msg, static_cast<t_jcolumn *>(data));
    } else {
        post("DataViewComponent::handleNotification: unknown notification [%s]", msg->s_name);
        return false;
    }
    return true;
}

namespace {

// Translates the model's column settings into the header's flags. They are fixed when the column
// is added, which is why applyColumnNotification makes a column again when one of them changes.
int header_flags(const t_jcolumn *col)
{
    int flags = 0;
    if (!col->hidden)
        flags |= juce::TableHeaderComponent::visible;
    // Equal limits mean a fixed width: a minimum and maximum of 80 give a column without a
    // draggable edge.
    if (col->maxwidth > col->minwidth)
        flags |= juce::TableHeaderComponent::resizable;
    if (col->draggable)
        flags |= juce::TableHeaderComponent::draggable;
    if (col->hideable)
        flags |= juce::TableHeaderComponent::appearsOnColumnMenu;
    if (col->sortable) {
        flags |= juce::TableHeaderComponent::sortable;
        if (col->initiallysorted)
            flags |= juce::TableHeaderComponent::sortedForwards;
    }
    return flags;
}

// The false counts hidden columns as well, so a hidden column is still found and not added twice.
bool header_has(juce::TableHeaderComponent &h, int id) { return h.getIndexOfColumnId(id, false) >= 0; }

}  // namespace

// Brings the header in line with a column the model has already changed. A null column does
// nothing here but is still passed on, as the result is true in each case.
bool DataViewComponent::applyColumnNotification(t_symbol *msg, t_jcolumn *col)
{
    const t_dvsyms &s = dvsyms();
    if (!col)
        return true;
    juce::TableHeaderComponent &h = list->getHeader();
    bool update = true;
    if (msg == s.columnadded || msg == s.columnadded_hidden) {
        addColumn(col);
        update = msg == s.columnadded;
    } else if (msg == s.columndeleted) {
        h.removeColumn(col->id);
    } else if (msg == s.columnmoved) {
        if (header_has(h, col->id))
            h.moveColumn(col->id, insertIndexFor(col));
    } else if (msg == s.columnnamechanged) {
        h.setColumnName(col->id, juce::String::fromUTF8(col->label ? col->label->s_name : ""));
    } else if (msg == s.columnwidthchanged) {
        h.setColumnWidth(col->id, static_cast<int>(col->width));
        // Read back from the header, which keeps widths within the column's limits: a width of 500
        // with a maximum of 300 is remembered as 300. Otherwise tableColumnsResized would take the
        // difference for a drag.
        knownwidths[col->id] = h.getColumnWidth(col->id);
    } else if (msg == s.columnminmaxchanged || msg == s.hideablechanged || msg == s.sortablechanged ||
               msg == s.draggablechanged) {
        // The header keeps a column's flags from when it was added: a column
        // whose flags change is made again.
        h.removeColumn(col->id);
        addColumn(col);
        update = false;
    } else if (msg == s.visibilitychanged) {
        h.setColumnVisible(col->id, !col->hidden);
    } else if (msg == s.sortcolumn) {
        const bool forwards = col->sortdirection == 1;
        // Setting the same column and direction again does nothing in the header, so a repeated
        // request must force the sort.
        if (h.getSortColumnId() == col->id && h.isSortedForwards() == forwards)
            h.reSortTable();
        else
            h.setSortColumnId(col->id, forwards);
    }
    if (update)
        list->updateContent();
    return true;
}

// Applies a message about one cell, row or column of a section. The descriptor's row is an index
// within its section, so table calls use the converted row, while refreshCell and editCell take
// the section's own index.
bool DataViewComponent::applyCellNotification(t_symbol *msg, t_celldesc *desc)
{
    const t_dvsyms &s = dvsyms();
    if (!desc || !jdataview_hassection(dv, desc->section)) {
        // A cell the model does not hold: nothing to select, refresh or edit.
        return msg != s.onecellchanged && msg != s.columnchanged;
    }
    const int row = listRowOf(desc->section, desc->row);
    if (msg == s.selectcell) {
        if (row >= 0)
            list->selectRow(row, false, true);
    } else if (msg == s.onecellchanged) {
        bool had = false;
        if (row >= 0)
            refreshCell(desc->section, desc->row, desc->col, &had);
        if (!had)
            return false;
        // The true gives a position relative to the table's visible corner, scrolling included,
        // which is what repaint expects.
        list->repaint(list->getCellPosition(static_cast<int>(desc->col), row, true));
    } else if (msg == s.columnchanged) {
        bool any = false;
        const long n = jdataview_section_getnumrows(dv, desc->section);
        // Counts indices within the section, not table rows; refreshCell converts each one.
        for (long r = 0; r < n && r < list->getNumRows(); ++r) {
            bool had = false;
            refreshCell(desc->section, r, desc->col, &had);
            any = any || had;
        }
        if (!any)
            return false;
        list->repaint();
    } else if (msg == s.rowchanged) {
        // A row without a component is scrolled out of sight and is drawn afresh when it comes
        // into view.
        if (row >= 0 && list->getComponentForRowNumber(row)) {
            list->updateContent();
            list->repaintRow(row);
        }
    } else if (msg == s.rowenabled || msg == s.cellenabled) {
        if (row >= 0)
            if (juce::Component *c = list->getComponentForRowNumber(row))
                for (juce::Component *child : c->getChildren())
                    child->setEnabled(desc->enable != 0);
        if (msg == s.cellenabled)
            repaint();
    } else if (msg == s.editcell) {
        if (row >= 0) {
            // Selecting and scrolling come first, so the row is on screen when editCell opens the
            // cell.
            list->selectRow(row, false, true);
            list->scrollToEnsureRowIsOnscreen(row);
            editCell(desc->section, desc->row, desc->col);
        }
    }
    return true;
}

// A cell's component is refreshed by the table, which asks the model for
// it again.
void DataViewComponent::refreshCell(t_jdv_section *section, long row, long columnId, bool *hadcomponent)
{
    *hadcomponent = false;
    const int listrow = listRowOf(section, row);
    if (listrow < 0)
        return;
    // The table keeps a placeholder in a cell without a component of its
    // own; only a cell's own component is refreshed.
    juce::Component *existing = list->getCellComponent(static_cast<int>(columnId), listrow);
    if (!existing || existing->getProperties().contains("_accessiblePlaceholder"))
        return;
    list->updateContent();
    list->repaintRow(listrow);
    *hadcomponent = true;
}

// ---- Header ------------------------------------------------------------------------------------------

t_jcolumn *DataViewComponent::columnOf(int columnId) const { return dv ? jdataview_id2column(dv, columnId) : nullptr; }

// The header position just before the column named by insertbefore, hidden columns counted. The
// answer is -1, which the header reads as the end, when no such column is named, when the model
// lacks it, or when the header does not hold it yet.
int DataViewComponent::insertIndexFor(t_jcolumn *col) const
{
    t_jcolumn *before = col->insertbefore ? jdataview_getnamedcolumn(dv, col->insertbefore) : nullptr;
    return before ? list->getHeader().getIndexOfColumnId(before->id, false) : -1;
}

void DataViewComponent::addColumn(t_jcolumn *col)
{
    juce::TableHeaderComponent &h = list->getHeader();
    // Makes adding harmless when repeated, so an update message can run initializeTable again
    // without doubling columns.
    if (header_has(h, col->id))
        return;
    h.addColumn(juce::String::fromUTF8(col->label ? col->label->s_name : ""), col->id, static_cast<int>(col->width),
                static_cast<int>(col->minwidth), static_cast<int>(col->maxwidth), header_flags(col),
                insertIndexFor(col));
    knownwidths[col->id] = h.getColumnWidth(col->id);
}

void DataViewComponent::initializeTable()
{
    for (long i = 0; i < dv->numcolumns; ++i)
        if (t_jcolumn *col = jdataview_getnthcolumn(dv, i))
            addColumn(col);
}

void DataViewComponent::resort()
{
    juce::TableHeaderComponent &h = list->getHeader();
    h.reSortTable();
}

void DataViewComponent::showInvisibleColumns()
{
    for (long i = 0; i < dv->numcolumns; ++i) {
        t_jcolumn *col = jdataview_getnthcolumn(dv, i);
        if (col && col->hidden) {
            // The model is changed first, so that when the header reports the change,
            // updateColumnVisibility finds both in agreement and sends no visibilitychanged.
            col->hidden = 0;
            list->getHeader().setColumnVisible(col->id, true);
        }
    }
}

// Carries visibility from the header to the model, the opposite way to the visibilitychanged
// message, for example after the user hides a column from the header's menu.
void DataViewComponent::updateColumnVisibility()
{
    juce::TableHeaderComponent &h = list->getHeader();
    for (int i = 0; i < h.getNumColumns(false); ++i) {
        t_jcolumn *col = columnOf(h.getColumnIdOfIndex(i, false));
        if (!col)
            continue;
        const bool shown = h.isColumnVisible(col->id);
        if (shown == !col->hidden)
            continue;
        // Stored before the notification, because views that receive it set their headers from
        // this field. Agreement now also ends the exchange when this view's header reports again.
        col->hidden = shown ? 0 : 1;
        jdataview_notifycomponents(dv, dvsyms().visibilitychanged, col);
        // The notification can lead to detach; without a model there is nothing left to compare.
        if (!dv)
            return;
    }
}

void DataViewComponent::tableColumnsChanged(juce::TableHeaderComponent *)
{
    if (dv)
        updateColumnVisibility();
}

void DataViewComponent::tableColumnsResized(juce::TableHeaderComponent *header)
{
    if (!dv)
        return;
    // A dragged edge is stored without telling the other views. Only what
    // changed here since this view last heard of the width is stored: the
    // header reports its resizes later, when another view's drag may have
    // set a newer width already.
    for (int i = 0; i < header->getNumColumns(false); ++i) {
        const int id = header->getColumnIdOfIndex(i, false);
        t_jcolumn *col = columnOf(id);
        if (!col || !header->isColumnVisible(id))
            continue;
        const int width = header->getColumnWidth(id);
        auto known = knownwidths.find(id);
        // Say this view last heard 100 and another view's drag has stored 140. The header here
        // still says 100, which equals the known width, so the 140 is not overwritten.
        if (known != knownwidths.end() && known->second == width)
            continue;
        col->width = width;
        knownwidths[id] = width;
    }
}

void DataViewComponent::tableSortOrderChanged(juce::TableHeaderComponent *) {}

// Counts hidden columns, unlike visibleIndexOfColumn below: with the first column hidden, the
// second is at 1 here and at 0 there. The answer 0 means no column, as header ids are never 0.
int DataViewComponent::headerColumnIdAt(int index) const
{
    return list ? list->getHeader().getColumnIdOfIndex(index, false) : 0;
}

long DataViewComponent::visibleIndexOfColumn(long columnId) const
{
    return list ? list->getHeader().getIndexOfColumnId(static_cast<int>(columnId), true) : -1;
}

long DataViewComponent::getSortColumnId() const { return list ? list->getHeader().getSortColumnId() : 0; }

void DataViewComponent::appendColumnInfo(t_dictionary *d) const
{
    if (!list || !dv)
        return;
    juce::TableHeaderComponent &h = list->getHeader();
    for (int i = 0; i < h.getNumColumns(false); ++i) {
        const int id = h.getColumnIdOfIndex(i, false);
        // A hidden column is written with width 0, so one number per column name holds both width
        // and visibility.
        if (t_jcolumn *col = columnOf(id))
            dictionary_appendlong(d, col->name, h.isColumnVisible(id) ? h.getColumnWidth(id) : 0);
    }
}

// Passes the header's sort choice on to the model, with 1 for forwards as in the sortcolumn
// message. An id without a name sorts nothing, but the table is still refreshed.
void DataViewComponent::sortOrderChanged(int columnId, bool forwards)
{
    if (!dv)
        return;
    if (t_symbol *name = jdataview_id2colname(dv, columnId))
        jdataview_sort(dv, name, forwards ? 1 : 0);
    if (list)
        list->updateContent();
    repaint();
}

// ---- Selection and scrolling ---------------------------------------------------------------------

int DataViewComponent::listRowOf(t_jdv_section *section, long index) const
{
    int row = 0;
    if (!list)
        return -1;
    list->sectionAndRowToRow(section, static_cast<int>(index), &row);
    return row;
}

// Returns the selected rows' ids as a block ended by a null pointer, or null when there is nothing
// to return; a block is never empty. The caller owns it and frees it with sysmem_freeptr.
void **DataViewComponent::getSelection()
{
    if (!list || !dv)
        return nullptr;
    juce::SparseSet<int> rows;
    void *section = nullptr;
    list->getSelectedRowsAndSection(rows, &section);
    if (rows.isEmpty() || !section)
        return nullptr;
    const int n = rows.size();
    // One entry more than the rows, all zeroed, provides the closing null. Rows without an id are
    // skipped and the rest closed up: of three rows with the middle one lacking an id, the block
    // holds two ids and two nulls.
    auto **block = reinterpret_cast<void **>(sysmem_newptrclear(static_cast<t_ptr_size>(n + 1) * sizeof(void *)));
    if (!block)
        return nullptr;
    int k = 0;
    for (int i = 0; i < n; ++i)
        if (void *id = jdataview_id2row(dv, static_cast<t_jdv_section *>(section), rows[i]))
            block[k++] = id;
    if (k == 0) {
        sysmem_freeptr(block);
        return nullptr;
    }
    return block;
}

long DataViewComponent::selectedRowCount() const { return list ? list->getNumSelectedRows() : 0; }

void DataViewComponent::deselectAll()
{
    if (list)
        list->deselectAllRows();
}

// Selects rows again from a list of ids ended by null, the form getSelection returns. Ids stay
// with their rows through a sort, where indices would not.
void DataViewComponent::reselect(void **rowids)
{
    if (!list || !dv || !rowids)
        return;
    list->selectRow(listRowOf(nullptr, 0), true, true);
    for (void **id = rowids; *id; ++id) {
        t_jdv_section *section = nullptr;
        const long index = jdataview_row2id(dv, *id, &section);
        // Converting back proves that the id is still in the model; an id that is gone does not
        // return as itself and is skipped.
        if (jdataview_id2row(dv, section, index) != *id)
            continue;
        const int row = listRowOf(section, index);
        // Adds to the selection without scrolling, so rows from earlier rounds stay selected.
        if (row >= 0)
            list->selectRow(row, true, false);
    }
}

void DataViewComponent::selectRowId(void *rowid)
{
    if (!list || !dv)
        return;
    t_jdv_section *section = nullptr;
    const long index = jdataview_row2id(dv, rowid, &section);
    // The same check as in reselect: an id the model no longer holds must not select some other
    // row.
    if (jdataview_id2row(dv, section, index) != rowid)
        return;
    const int row = listRowOf(section, index);
    if (row >= 0)
        list->selectRow(row, false, true);
}

void DataViewComponent::forceScroll(long columnId, void *rowid)
{
    if (!list || !dv)
        return;
    t_jdv_section *section = nullptr;
    const long index = jdataview_row2id(dv, rowid, &section);
    const int row = listRowOf(section, index);
    if (row >= 0)
        list->scrollToEnsureRowIsOnscreen(row);
    juce::TableHeaderComponent &h = list->getHeader();
    const int at = h.getIndexOfColumnId(static_cast<int>(columnId), true);
    // A hidden or unknown column has no place to scroll to, but the row has already been brought
    // into view.
    if (at < 0)
        return;
    const juce::Rectangle<int> cell = h.getColumnPosition(at);
    juce::Viewport *viewport = list->getViewport();
    const int x = viewport->getViewPositionX();
    const int w = viewport->getViewWidth();
    // Moves no further than needed. With 300 pixels showing from 100, a cell from 380 to 460 sets
    // the view to 160, its right edge just showing; a cell starting at 40 sets it to 40.
    if (cell.getX() < x)
        viewport->setViewPosition(cell.getX(), viewport->getViewPositionY());
    else if (cell.getRight() > x + w)
        viewport->setViewPosition(cell.getRight() - w, viewport->getViewPositionY());
}

// The table takes its position as a fraction of what can be scrolled, so the target row is divided
// by the number of rows that do not fit. With 100 rows, 20 fitting and the target at row 40, that
// is 40 / 80, or 0.5.
void DataViewComponent::scrollToSection(t_jdv_section *section)
{
    if (!list)
        return;
    const int fit = list->getRowHeight() > 0 ? list->getViewport()->getViewHeight() / list->getRowHeight() : 0;
    const int n = list->getNumRows() - fit;
    // Everything fits, or no section is given: go to the top. This also keeps the division below
    // from a zero divisor.
    if (n <= 0 || !section) {
        list->setVerticalPosition(0);
        return;
    }
    int row = -1;
    if (dv && section->headervisible) {
        list->sectionAndRowToRow(section, 0, &row);
        // A visible section header takes the row just above the section's first, so one step back
        // shows it too.
        if (row > 0)
            --row;
    } else {
        list->sectionAndRowToRow(section, 0, &row);
    }
    list->setVerticalPosition(row > 0 ? static_cast<double>(row) / n : 0.0);
}

// Replaces the scroll bar choice made in patchervis with the model's own two settings.
void DataViewComponent::applyScrollVisibility()
{
    if (list && dv)
        list->getViewport()->setScrollBarsShown(dv->vscroll != 0, dv->hscroll != 0);
}

// Fills values with the lower limit, upper limit, start and size, in that order. Without a table
// the array is left untouched, so the caller should set it beforehand.
void DataViewComponent::getScrollValues(bool vertical, double values[4]) const
{
    if (!list)
        return;
    juce::ScrollBar &bar = vertical ? list->getViewport()->getVerticalScrollBar()
                                    : list->getViewport()->getHorizontalScrollBar();
    values[0] = bar.getMinimumRangeLimit();
    values[1] = bar.getMaximumRangeLimit();
    values[2] = bar.getCurrentRangeStart();
    values[3] = bar.getCurrentRangeSize();
}

void DataViewComponent::setScrollValues(bool vertical, double start, double size)
{
    if (!list)
        return;
    juce::ScrollBar &bar = vertical ? list->getViewport()->getVerticalScrollBar()
                                    : list->getViewport()->getHorizontalScrollBar();
    // The bar's listeners are told later from the message loop, so the table has not moved yet
    // when this returns.
    bar.setCurrentRange(start, size, juce::sendNotificationAsync);
}

// ---- Sections ----------------------------------------------------------------------------------------

int DataViewComponent::getNumSections() { return dv ? static_cast<int>(jdataview_numsections(dv)) : 0; }

void *DataViewComponent::getSectionAtIndex(int index) { return dv ? jdataview_getnthsection(dv, index) : nullptr; }

bool DataViewComponent::isSectionOpen(void *section)
{
    // No section counts as closed, so callers may pass null.
    return section && static_cast<t_jdv_section *>(section)->open;
}

void DataViewComponent::sectionSetOpen(void *section, bool open)
{
    if (dv)
        jdataview_section_setopen(dv, static_cast<t_jdv_section *>(section), open);
}

bool DataViewComponent::sectionShowsAll(void *) { return true; }

bool DataViewComponent::isSectionHeaderVisible(void *section)
{
    return section && static_cast<t_jdv_section *>(section)->headervisible;
}

bool DataViewComponent::sectionHeaderDrawsGradient(void *) { return !(dv && dv->headersolidcolor); }

int DataViewComponent::getNumRowsForSection(void *section)
{
    return section ? static_cast<int>(indexmap_getsize(static_cast<t_jdv_section *>(section)->rows)) : 0;
}

juce::String DataViewComponent::getSectionHeaderName(void *section)
{
    t_symbol *name = section ? static_cast<t_jdv_section *>(section)->name : nullptr;
    return juce::String::fromUTF8(name ? name->s_name : "");
}

int DataViewComponent::getSectionDefaultShowingItemCount(void *) { return 0; }

// Copies the icon pixel by pixel into a new image on each call, so a 32 by 32 icon costs 1024
// reads; no icon gives a null image.
juce::Image DataViewComponent::getSectionHeaderIcon(void *section)
{
    t_jsurface *icon = section ? static_cast<t_jdv_section *>(section)->icon : nullptr;
    if (!icon)
        return {};
    const int w = static_cast<int>(jgraphics_image_surface_get_width(icon));
    const int h = static_cast<int>(jgraphics_image_surface_get_height(icon));
    // A juce::Image must have a positive width and height.
    if (w <= 0 || h <= 0)
        return {};
    juce::Image image(juce::Image::ARGB, w, h, true);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            t_jrgba c{};
            jgraphics_image_surface_get_pixel(icon, x, y, &c);
            image.setPixelAt(x, y, toColour(c));
        }
    return image;
}

juce::Font DataViewComponent::getSectionHeaderFont(void *)
{
    return jfont_systemfont(15.0f, juce::Font::plain);
}

void DataViewComponent::getSectionHeaderOutline(bool &top, bool &bottom)
{
    top = dv && dv->drawheadertopline;
    bottom = dv && dv->drawheaderbottomline;
}

// ---- Client ----------------------------------------------------------------------------------------------

void *DataViewComponent::rowIdOf(void *section, int row) const
{
    return dv ? jdataview_id2row(dv, static_cast<t_jdv_section *>(section), row) : nullptr;
}

// Tells the client about a cell by the column's name and the row's id, which hold whatever the
// sorting or column order. It does nothing when either is lacking or the client has no method for
// the message. hasClient is tested first because the later terms read dv->client.
void DataViewComponent::tellClient(t_symbol *msg, t_jcolumn *col, void *rowid)
{
    if (!hasClient() || !col || !col->name || !rowid || !jdataview_implements(dv->client, msg))
        return;
    object_method(dv->client, msg, col->name, rowid);
}
