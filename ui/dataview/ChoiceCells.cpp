// The menu cell (plain, index, font and style menus), the slider cell and
// the check-box cell.
#include <algorithm>
#include <cstring>
#include <vector>

#include "graphics/menu/jpopupmenu_internal.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/binbuf.h"
#include "kiv/jcolor.h"
#include "kiv/jstyle.h"
#include "kiv/message.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"
#include "ui/dataview/DataTableComponent.h"
#include "ui/dataview/DataViewComponent.h"
#include "ui/windows/MessageBarComponent.h"

namespace {

juce::String tr(const char *text) { return DataTableComponent::translated(text); }

// One atom's text without quotes.
juce::String atom_text(t_atom *a) { return DataTableComponent::atomsText(1, a, ATOMTEXT_NOQUOTE); }

// Orders by bytes, so capitals come before small letters. The sorted order also decides the menu
// ids, so a list must not be reordered between showing the menu and reading the choice.
void sort_names(std::vector<t_symbol *> &names)
{
    std::sort(names.begin(), names.end(), [](t_symbol *a, t_symbol *b) { return std::strcmp(a->s_name, b->s_name) < 0; });
}

// The client's "getcellmenu": its items (at most 512) and current item.
struct CellMenu {
    std::vector<t_atom> items;
    // Empty when the client gave no flags, which counts as all items enabled; otherwise it has one
    // entry per item.
    std::vector<char> enabled;
    long current = -1;
};

// Returns an empty menu when the client, column or row is missing, so callers need only look at
// the item count.
CellMenu ask_cellmenu(t_object *client, t_jcolumn *col, void *rowid)
{
    CellMenu m;
    if (!client || !col || !rowid)
        return m;
    std::vector<t_atom> room(512);
    // On entry the count tells the client how much room there is; on return it is the number of
    // items it filled.
    long count = 512;
    char *enables = nullptr;
    object_method(client, gensym("getcellmenu"), col->name, rowid, &count, room.data(), &enables, &m.current);
    // The client's count is used as a range below, so it is held to the buffer: 600 becomes 512
    // and -1 becomes 0.
    count = std::clamp(count, 0L, 512L);
    m.items.assign(room.begin(), room.begin() + count);
    if (enables)
        m.enabled.assign(enables, enables + count);
    // The flags are the client's allocation, handed over to this function; they are copied above
    // and released here.
    sysmem_freeptr(enables);
    return m;
}

// The recent and favourite fonts come from the font panel, which is not
// built yet: both lists are empty until it is.
std::vector<t_symbol *> recent_fonts(bool) { return {}; }
std::vector<t_symbol *> favorite_fonts() { return {}; }

}  // namespace

// ---- Menu cell ----------------------------------------------------------------------------------------------

MenuCustomComponent::MenuCustomComponent(DataViewComponent *o, long opts, t_symbol *sym)
    : DataTableComponent(o, opts, sym)
{
}

MenuCustomComponent::~MenuCustomComponent() = default;

void MenuCustomComponent::setState()
{
    // Only an index cell that draws its own menu look keeps its value between paints. The other
    // kinds read theirs from the owner while painting.
    if ((options & 0x1) && !(options & 0x4))
        currentindex = owner->getSectionCellIntegerValue(section, row, columnid);
}

bool MenuCustomComponent::returnKeyPressed()
{
    popupMenu();
    return true;
}

void MenuCustomComponent::paint(juce::Graphics &g)
{
    if (options & 0x4) {
        // The list counts rows across sections, so the section's row is translated first. A
        // negative result means it has no list row and is drawn unselected.
        const int listrow = owner->listRowOf(section, row);
        owner->paintCellAsText(g, section, row, columnid, getWidth(), getHeight(),
                               listrow >= 0 && owner->getList()->isRowSelected(listrow));
        drawSeparator(g);
        return;
    }
    t_jcolumn *col = column();
    void *rowid = rowId();
    juce::String text;
    bool hastext = false;
    if (options & 0x1) {
        // An index cell stores just a number, so its text comes from asking the client for the
        // menu again. The index is checked because the menu may have become shorter since
        // setState.
        CellMenu m = ask_cellmenu(cellClient(), col, rowid);
        if (currentindex >= 0 && currentindex < static_cast<long>(m.items.size())) {
            text = atom_text(&m.items[static_cast<size_t>(currentindex)]);
            hastext = true;
        }
    } else {
        // On the stack, only the first atom cleared, the one read (a vector
        // of them made and cleared for every cell painted was a scroll
        // step's cost).
        t_atom value[512];
        std::memset(value, 0, sizeof value[0]);
        if (owner->getSectionCellValues(section, row, columnid, 512, value) > 0) {
            text = atom_text(&value[0]);
            hastext = true;
        }
    }
    // Without text the arrows stand at 6. With it they follow the indent: for an indent of 10 they
    // are at 16, the text begins at 24 and it gets the width less 24.
    double arrowx = 6;
    if (hastext) {
        const double indent = owner->getSectionCellIndent(col, rowid);
        const juce::Colour colour =
            owner->getSectionCellTextColour(col, rowid).withAlpha(isEnabled() ? 1.0f : 0.5f);
        owner->drawTextInCell(g, colour, text, indent + 14, getWidth() - (indent + 14), getHeight(), 0);
        arrowx = indent + 6;
    }
    drawArrows(g, arrowx);
    drawSeparator(g);
}

void MenuCustomComponent::mouseDown(const juce::MouseEvent &)
{
    if (!owner->columnMenuShowing)
        popupMenu();
}

// Fills the menu and returns the row of the ticked recent font, or -1. The ids are a contract with
// popupMenu: 1 shows the fonts, 2 clears when that item exists, recent fonts follow from the next
// free id, favourites start at 1000 and 2000 adds a favourite. Recent fonts must stay below 1000
// and favourites below 2000, or the ids would run into each other.
int MenuCustomComponent::populateFontMenu(juce::PopupMenu &menu, t_symbol *current, int *headercount)
{
    const bool clear = (options & 0x20) != 0;
    int currentrow = -1;
    menu.addItem(1, tr("Show Fonts"), (options & 0x10) == 0);
    if (clear)
        menu.addItem(2, tr("Clear"));
    recentfonts = recent_fonts((options & 0x80) != 0);
    if (!recentfonts.empty()) {
        sort_names(recentfonts);
        menu.addSeparator();
        menu.addSectionHeader(tr("Recently Used") + ":");
        for (size_t i = 0; i < recentfonts.size(); ++i) {
            const bool ticked = recentfonts[i] == current;
            menu.addItem(static_cast<int>(i) + (clear ? 3 : 2), juce::String::fromUTF8(recentfonts[i]->s_name), true,
                         ticked);
            // This is a row position, not an id: the separator and the header count too. With
            // Clear, the rows above the first recent font are Show Fonts, Clear, separator and
            // header, so it is row 4; without Clear it is row 3.
            if (ticked)
                currentrow = static_cast<int>(i) + (clear ? 4 : 3);
        }
        *headercount = 1;
    }
    favoritefonts = favorite_fonts();
    bool favourite = false;
    if (!favoritefonts.empty()) {
        sort_names(favoritefonts);
        menu.addSeparator();
        menu.addSectionHeader(tr("Favorites") + ":");
        for (size_t i = 0; i < favoritefonts.size(); ++i) {
            menu.addItem(1000 + static_cast<int>(i), juce::String::fromUTF8(favoritefonts[i]->s_name));
            favourite = favourite || favoritefonts[i] == current;
        }
        if (!favourite)
            menu.addSeparator();
    }
    if (current && current != gensym("") && !favourite)
        menu.addItem(2000, juce::String::formatted(tr("Add %s to Favorites"), current->s_name));
    return currentrow;
}

// Builds a font, style or client menu, runs it over the cell, then writes the choice between a
// begin and an end notice. The client and the menu can both cause the cell or the whole view to be
// deleted, so both are watched and checked again after such calls.
void MenuCustomComponent::popupMenu()
{
    if (!isEnabled())
        return;
    const Hold hold(this);
    t_object *client = cellClient();
    t_jcolumn *col = column();
    void *rowid = rowId();
    if (!client || !col || !rowid)
        return;
    const t_jrgba header = menuHeaderColour();
    DarkStylePopupMenu menu(0, &header);
    juce::Component::SafePointer<DataViewComponent> view(owner);
    juce::Component::SafePointer<MenuCustomComponent> self(this);
    int currentrow = -1, headers = 0;
    t_symbol *currentfont = nullptr;
    std::vector<t_atom> items;
    if (options & 0x2) {
        t_atom value[16];
        if (owner->getSectionCellValues(section, row, columnid, 16, value) > 0)
            currentfont = atom_getsym(value);
        // Gives a client that implements it the row before its font menu is built. That call may
        // remove the cell, hence the check after it.
        if (jdataview_implements(client, gensym("fontmenu_row")))
            object_method(client, gensym("fontmenu_row"), rowid);
        if (!self || !view)
            return;
        currentrow = populateFontMenu(menu, currentfont, &headers);
    } else if (options & 0x40) {
        t_atom value[16];
        t_symbol *style = nullptr;
        if (owner->getSectionCellValues(section, row, columnid, 16, value) > 0)
            style = atom_getsym(value);
        long position = -1, section_count = 0;
        t_jpopupmenu *made = style_getmenu(static_cast<t_object *>(owner->getContext()), style, 0, &position,
                                           &section_count);
        if (!made)
            return;
        // Assigning the menu also copies its reference to the look and feel of the made menu. Font
        // and width are therefore copied over and the menu is pointed at its own look and feel
        // before the made one is destroyed.
        static_cast<juce::PopupMenu &>(menu) = made->menu;
        menu.getJPopupMenuLookAndFeel().font = made->lookandfeel.font;
        menu.getJPopupMenuLookAndFeel().fixedWidth = made->lookandfeel.fixedWidth;
        menu.setLookAndFeel(&menu.getJPopupMenuLookAndFeel());
        jpopupmenu_destroy(made);
        currentrow = static_cast<int>(position);
        headers = static_cast<int>(section_count);
    } else {
        CellMenu m = ask_cellmenu(client, col, rowid);
        // With fewer than two items there is nothing to choose between, so no menu opens.
        if (m.items.size() < 2)
            return;
        for (size_t i = 0; i < m.items.size(); ++i) {
            const juce::String text = juce::String::fromUTF8(atom_string(&m.items[i]));
            // A separator takes no id but still uses up its index, so an id stays the index plus
            // one. For A, -, B the last has id 3 and is found again as items[2].
            if (text == "-") {
                menu.addSeparator();
                continue;
            }
            const bool enabled = m.enabled.empty() || m.enabled[i] != 0;
            menu.addItem(static_cast<int>(i) + 1, text, enabled, static_cast<long>(i) == m.current);
        }
        currentrow = static_cast<int>(m.current);
        items = std::move(m.items);
    }
    owner->columnMenuShowing = true;
    // The menu opens below the cell unless a current row is known; then it is raised so that row
    // lies over the cell. With row 3, items 20 high, a font height of 14 and one header, it goes
    // up by 60 + 9 = 69 pixels.
    juce::Rectangle<int> area(getScreenX(), getScreenY() + getHeight(), 1, 1);
    if (currentrow >= 0)
        area = {getScreenX(),
                getScreenY() - currentrow * cellmenu_itemheight() -
                    static_cast<int>(0.5 * cellmenu_fontheight() * headers + 2),
                getWidth(), 1};
    const int chosen = cellmenu_run(menu, area, cellmenu_itemheight());
    if (!view)
        return;
    // Cleared before the early return below, since mouseDown opens no menu while it is set.
    view->columnMenuShowing = false;
    // A cell the table let go while its menu was open (its rows changed
    // meanwhile) has no row left to send the choice to.
    if (chosen == 0 || !self)
        return;
    // Copied because writing the value may make the table reuse or delete this cell; the end
    // notice must name the same place as the begin notice.
    t_jdv_section *s = section;
    const int r = row, c = columnid;
    DataViewComponent *v = view.getComponent();
    v->notifyBeginChange(s, r, c);
    t_atom out;
    bool send = false;
    if (options & 0x1) {
        v->setSectionCellIntegerValue(s, r, c, chosen - 1);
    } else if (options & 0x2) {
        const bool clear = (options & 0x20) != 0;
        if (chosen == 1) {
            // Asks for the font panel; no value is sent for this choice.
            jdataview_updatefontpanelforclient(v->getDataView(), 1);
        } else if (chosen == 2 && clear) {
            atom_setsym(&out, gensym(""));
            send = true;
        } else if (chosen == 2000) {
            // Favourites live in the font panel, which is not built yet.
        } else if (chosen < 1000) {
            // Undoes the numbering of populateFontMenu. Without Clear, id 2 is the first recent
            // font and gives 0; with Clear, id 3 does.
            const long k = chosen - (clear ? 3 : 2);
            if (k >= 0 && k < static_cast<long>(recentfonts.size())) {
                atom_setsym(&out, recentfonts[static_cast<size_t>(k)]);
                send = true;
            }
        } else {
            const long k = chosen - 1000;
            if (k < static_cast<long>(favoritefonts.size())) {
                atom_setsym(&out, favoritefonts[static_cast<size_t>(k)]);
                send = true;
            }
        }
    } else if (options & 0x40) {
        t_symbol *style = nullptr;
        // Lets the style code interpret its own ids. A choice that yields no style leaves the
        // pointer null and no value is sent.
        style_handlemenu(static_cast<t_object *>(v->getContext()), chosen, &style);
        if (style) {
            atom_setsym(&out, style);
            send = true;
        }
    } else if (chosen >= 1 && chosen <= static_cast<int>(items.size())) {
        // Sends the client its own atom back rather than the shown text, so a number stays a
        // number.
        out = items[static_cast<size_t>(chosen - 1)];
        send = true;
    }
    if (send)
        v->setSectionCellValues(s, r, c, 1, &out);
    if (!view)
        return;
    view->notifyEndChange(s, r, c);
    // Reads the value again instead of assuming the choice was taken, since the client may have
    // refused or altered it.
    if (self) {
        setState();
        repaint();
    }
}

// ---- Slider cell --------------------------------------------------------------------------------------------

SliderCustomComponent::SliderCustomComponent(DataViewComponent *o, long opts, t_symbol *sym)
    : DataTableComponent(o, opts, sym)
{
    slider.setSliderStyle(juce::Slider::LinearHorizontal);
    slider.setWantsKeyboardFocus(false);
    slider.addListener(this);
    // The first option bit hides the number box, the second sets a range from 0 to 1; the interval
    // of 0 means the value moves without steps.
    if (opts & 0x1)
        slider.setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    if (opts & 0x2)
        slider.setRange(0, 1, 0);
    addAndMakeVisible(slider);
}

SliderCustomComponent::~SliderCustomComponent() { slider.removeListener(this); }

void SliderCustomComponent::setState()
{
    slider.setValue(owner->getSectionCellDoubleValue(section, row, columnid), juce::sendNotificationAsync);
}

void SliderCustomComponent::sliderValueChanged(juce::Slider *)
{
    // Writes each reported value straight to the owner, without the begin and end notices that the
    // menu and check-box cells send.
    owner->setSectionCellDoubleValue(section, row, columnid, slider.getValue());
}

void SliderCustomComponent::resized() { slider.setBounds(getLocalBounds().reduced(2)); }

// ---- Check-box cell -----------------------------------------------------------------------------------------

CheckBoxCustomComponent::CheckBoxCustomComponent(DataViewComponent *o, long opts, t_symbol *sym)
    : DataTableComponent(o, opts, sym), toggle(std::make_unique<CheckBoxToggleButton>(juce::String()))
{
    toggle->setColourName(gensym("kivwindow_posttext"));
    toggle->setFont(owner->getCellFont());
    toggle->setWantsKeyboardFocus(false);
    // The button flips its own state when pressed; buttonStateChanged then notices the difference
    // from the stored value and sends it.
    toggle->setClickingTogglesState(true);
    toggle->setTriggeredOnMouseDown(true);
    toggle->addListener(this);
    addAndMakeVisible(toggle.get());
}

CheckBoxCustomComponent::~CheckBoxCustomComponent() { toggle->removeListener(this); }

juce::ToggleButton &CheckBoxCustomComponent::getToggle() { return *toggle; }

void CheckBoxCustomComponent::setState()
{
    // The stored value is set before the button and the button is set silently, so a refresh is
    // not taken for an edit.
    stored = owner->getSectionCellIntegerValue(section, row, columnid);
    toggle->setToggleState(stored != 0, juce::dontSendNotification);
}

bool CheckBoxCustomComponent::returnKeyPressed()
{
    // Goes through the button's own click, so the key takes the same path as the mouse.
    toggle->triggerClick();
    return true;
}

// Only leaves a mark. buttonStateChanged reports the click, after the new value has gone to the
// client.
void CheckBoxCustomComponent::buttonClicked(juce::Button *) { clicked = true; }

void CheckBoxCustomComponent::buttonStateChanged(juce::Button *)
{
    const Hold hold(this);
    juce::Component::SafePointer<CheckBoxCustomComponent> self(this);
    // The button also reports hovering and pressing here, so only a toggle state that differs from
    // the stored value counts as an edit.
    if (toggle->getToggleState() != (stored != 0)) {
        // Updated before the notices, so that a nested call finds no difference and does not send
        // the value twice.
        stored = toggle->getToggleState() ? 1 : 0;
        juce::Component::SafePointer<DataViewComponent> view(owner);
        t_jdv_section *s = section;
        const int r = row, c = columnid;
        const long value = stored;
        owner->notifyBeginChange(s, r, c);
        if (view)
            view->setSectionCellIntegerValue(s, r, c, value);
        if (view)
            view->notifyEndChange(s, r, c);
    }
    // The notices may have deleted the cell. The mark is cleared before the click is reported, so
    // a nested call cannot report it again.
    if (self && clicked) {
        clicked = false;
        notifyClicked();
    }
}

void CheckBoxCustomComponent::resized() { toggle->setBounds(getLocalBounds().reduced(2)); }
