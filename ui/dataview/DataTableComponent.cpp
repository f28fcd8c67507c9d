// The cell component base, its hover forwarding, the arrows of the
// menu-like cells and the menus they show.
#include "ui/dataview/DataTableComponent.h"

#include "graphics/menu/jpopupmenu_internal.h"
#include "kiv/atomtext.h"
#include "kiv/jcolor.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"
#include "ui/dataview/DataViewComponent.h"

// Base behaviour for the interactive cells of a data view, which hold a section, row and column id
// and hand events to the owning view under those coordinates. Hover reaches the view through a
// listener that also watches the cell's children. The column, client and row id are fetched from
// the view on each call, so a cell must be placed before its messages mean anything. Menus go
// through one replaceable runner shared by the whole program.
void DataTableMouseListener::mouseEnter(const juce::MouseEvent &event) { cell->mouseEnter(event); }
void DataTableMouseListener::mouseExit(const juce::MouseEvent &event) { cell->mouseExit(event); }

DataTableComponent::DataTableComponent(DataViewComponent *o, long opts, t_symbol *sym)
    : owner(o), options(opts), listener(std::make_unique<DataTableMouseListener>(this)),
      created(juce::Time::getApproximateMillisecondCounter()), optionsym(sym)
{
    // The true extends the listener to nested children, whose enter and exit events would
    // otherwise not reach the cell.
    addMouseListener(listener.get(), true);
}

// The listener is a member and dies before the juce::Component base, so it is unregistered while
// it still exists.
DataTableComponent::~DataTableComponent() { removeMouseListener(listener.get()); }

void DataTableComponent::notifyClicked() { owner->notifySectionCellClicked(section, row, columnid); }

void DataTableComponent::notifyContextualClicked()
{
    owner->notifySectionCellContextualClicked(section, row, columnid);
}

void DataTableComponent::mouseEnter(const juce::MouseEvent &event)
{
    owner->mouseEnteredSectionCell(section, row, columnid, event);
}

void DataTableComponent::mouseExit(const juce::MouseEvent &event)
{
    owner->mouseExitedSectionCell(section, row, columnid, event);
}

void DataTableComponent::drawSeparator(juce::Graphics &g)
{
    const t_jdataview *dv = owner->getDataView();
    // Fills with whatever colour g holds, so the caller sets it first; a cell 20 high gets its
    // line at y 19.
    if (dv && dv->paintcellseparator)
        g.fillRect(0, getHeight() - 1, getWidth(), 1);
}

void DataTableComponent::paint(juce::Graphics &g) { drawSeparator(g); }

t_jcolumn *DataTableComponent::column() const
{
    t_jcolumn *col = owner->cellColumn(columnid);
    // A column without a name counts as gone, so callers need only one null test.
    return col && col->name ? col : nullptr;
}

t_object *DataTableComponent::cellClient() const
{
    t_jdataview *dv = owner->getDataView();
    return dv ? dv->client : nullptr;
}

t_jrgba DataTableComponent::menuHeaderColour()
{
    t_jrgba c{1, 1, 1, 1};
    jcolor_getcolor(gensym("inspector_menuheader"), &c, nullptr);
    return c;
}

juce::String DataTableComponent::atomsText(long ac, t_atom *av, long flags)
{
    if (ac <= 0)
        return {};
    long size = 0;
    char *text = nullptr;
    if (atom_gettext(ac, av, &size, &text, flags) != 0 || !text)
        return {};
    // The string copies the text, so the buffer can be freed right after.
    juce::String s = juce::String::fromUTF8(text);
    sysmem_freeptr(text);
    return s;
}

juce::String DataTableComponent::translated(const char *text) { return juce::String::fromUTF8(str_tr(text)); }

void *DataTableComponent::rowId() const { return section ? owner->cellRowId(section, row) : nullptr; }

// All sizes scale with the height: at 20, the triangles are 5.2 wide, the upper runs from y 8 to
// its tip at 4, the lower from 12 to 16.
void DataTableComponent::drawArrows(juce::Graphics &g, double x)
{
    const auto h = static_cast<float>(getHeight());
    const float m = 0.5f * h;
    const auto fx = static_cast<float>(x);
    juce::Colour colour = juce::Colours::transparentBlack;
    jcolor_getjucecolor(gensym("kivwindow_posttext"), colour);
    juce::Path up, down;
    up.addTriangle(fx, m - 0.1f * h, fx + 0.26f * h, m - 0.1f * h, fx + 0.13f * h, m - 0.3f * h);
    down.addTriangle(fx, m + 0.1f * h, fx + 0.26f * h, m + 0.1f * h, fx + 0.13f * h, m + 0.3f * h);
    g.setColour(colour);
    g.fillPath(up);
    g.fillPath(down);
}

// ---- Menus ----------------------------------------------------------------------------------------------

namespace {

int show_menu(juce::PopupMenu &menu, juce::Rectangle<int> area, int itemheight)
{
    // Without a display the answer is 0, the same as choosing nothing.
    if (!jpopupmenu_hasdisplay())
        return 0;
    return menu.showMenu(juce::PopupMenu::Options().withTargetScreenArea(area).withStandardItemHeight(itemheight));
}

CellMenuRunner s_runner = show_menu;

}  // namespace

// Null restores the standard runner, so s_runner can be called unchecked.
void cellmenu_setrunner(CellMenuRunner runner) { s_runner = runner ? runner : show_menu; }

int cellmenu_run(juce::PopupMenu &menu, juce::Rectangle<int> area, int itemheight)
{
    return s_runner(menu, area, itemheight);
}

double cellmenu_fontheight() { return static_cast<double>(jpopupmenu_standardstyle_fontheight(0)); }

int cellmenu_itemheight()
{
    int width = 0, height = 0;
    // The cast truncates: a font height of 13 gives 20.8, passed as 20. The width is discarded.
    juce::LookAndFeel::getDefaultLookAndFeel().getIdealPopupMenuItemSize(
        "", false, static_cast<int>(1.6 * cellmenu_fontheight()), width, height);
    return height;
}
