/*
 * Draws the heading and file rows of a date-grouped tree and turns clicks, selection, tooltips and
 * drags into messages to an owner object. A row keeps only the owner, the category and, for a
 * file, its index; names are asked for again on each paint, so a changed list needs just a
 * repaint. Theme colours are likewise looked up by name while painting. The row height and the
 * icon hook are shared by all file rows. The remaining classes are small helpers for focus, a
 * close button and child ownership.
 */
#include "ui/dataview/CalendarItems.h"
#include "graphics/text/jfont_internal.h"

#include <cmath>
#include <cstring>

#include "kernel/base/symcache.h"
#include "kiv/jcolor.h"
#include "kiv/jdrag.h"
#include "kiv/message.h"
#include "kiv/symbol.h"
#include "ui/dataview/jdataview_internal.h"
#include "ui/drag/jdrag_internal.h"

namespace {

double s_rowheight = 24.0;
calendaritem_iconhook s_iconhook = nullptr;

// The names are copied into buffers of this size.
constexpr size_t kNameBytes = 2048;

juce::Font systemFont(float size, bool bold)
{
    return jfont_systemfont(size, bold ? juce::Font::bold : juce::Font::plain);
}

// Reads at most 2047 bytes of the name, so a long or unterminated one cannot run on; a null symbol
// gives an empty string, which callers rely on when the owner did not answer.
juce::String copied(t_symbol *s)
{
    if (!s)
        return {};
    return juce::String::fromUTF8(s->s_name, static_cast<int>(strnlen(s->s_name, kNameBytes - 1)));
}

}  // namespace

void calendaritem_setrowheight(double height) { s_rowheight = height; }
int calendaritem_rowheight() { return static_cast<int>(std::lround(s_rowheight)); }
void calendaritem_seticonhook(calendaritem_iconhook hook) { s_iconhook = hook; }

juce::Colour calendaritem_themecolour(const char *name)
{
    // The lookup fills both colours, but just the on colour is used; a nonzero result means the
    // name was not found.
    t_jrgba on = {0.0, 0.0, 0.0, 0.0}, off = on;
    if (jcolor_getcolor(gensym(name), &on, &off) != 0)
        return juce::Colours::transparentBlack;
    return juce::Colour::fromFloatRGBA(static_cast<float>(on.red), static_cast<float>(on.green),
                                       static_cast<float>(on.blue), static_cast<float>(on.alpha));
}

// ---- The date group's heading ----------------------------------------------------------

void CalendarStreamHeaderItem::fillBackground(juce::Graphics &g, int width, int height)
{
    // Used by the row and by its open-close button, which is painted separately, so both halves
    // match. The line goes on last, over the top pixel of the fill.
    g.setColour(calendaritem_themecolour("inspector_header_background"));
    g.fillRect(0, 0, width, height);
    g.setColour(calendaritem_themecolour("inspector_headerline"));
    g.fillRect(0, 0, width, 1);
}

void CalendarStreamHeaderItem::paintItem(juce::Graphics &g, int width, int height)
{
    fillBackground(g, width, height);
    g.setFont(systemFont(15.0f, true));
    t_symbol *heading = nullptr;
    if (!category || !owner)
        return;
    // The owner writes the heading through the pointer. If it leaves it null, the row keeps its
    // plain background.
    object_method(owner, KIV_SYM("getcategoryheadername"), category, &heading);
    if (!heading)
        return;
    g.setColour(calendaritem_themecolour("kivwindow_posttext"));
    g.drawText(copied(heading), 29, 0, width - 29, height - 1, juce::Justification::centredLeft, true);
}

void CalendarStreamHeaderItem::paintOpenCloseButton(juce::Graphics &g, const juce::Rectangle<float> &area,
                                                    juce::Colour, bool)
{
    fillBackground(g, static_cast<int>(area.getWidth()), static_cast<int>(area.getHeight()));
    const float cy = area.getHeight() * 0.5f;
    juce::Path p;
    // Points down when open and right when closed. Both shapes end by x = 18, clear of the heading
    // text that starts at 29.
    if (isOpen())
        p.addTriangle(9.0f, cy - 4.0f, 13.5f, cy + 4.0f, 18.0f, cy - 4.0f);
    else
        p.addTriangle(10.0f, cy - 4.5f, 17.0f, cy, 10.0f, cy + 4.5f);
    g.setColour(calendaritem_themecolour("toolbar_enabled_off"));
    g.fillPath(p);
}

void CalendarStreamHeaderItem::itemClicked(const juce::MouseEvent &e)
{
    // The toggling strip covers the triangle and stops before the text, so a click on the
    // heading's words does not open or close the group.
    if (e.x <= 24)
        setOpen(!isOpen());
}

void CalendarStreamHeaderItem::itemSelectionChanged(bool selected)
{
    // Unlike a file row, a heading reports being selected but not being deselected.
    if (selected && owner)
        object_method(owner, KIV_SYM("headeritemselected"), category);
}

// ---- One file of a group -----------------------------------------------------------------

void CalendarItem::paintItem(juce::Graphics &g, int width, int height)
{
    if (!owner)
        return;
    t_symbol *name = nullptr, *kind = nullptr;
    void *more = nullptr;
    // The index travels in a pointer-sized argument and the answers come back through the three
    // pointers. An unanswered call leaves the name null and nothing is painted.
    object_method(owner, KIV_SYM("getitemincategory"), category, reinterpret_cast<void *>(index), &name, &kind,
                  &more);
    if (!name)
        return;
    const juce::String shown = copied(name);
    if (!kind)
        kind = KIV_SYM("file");
    // Selection wins over striping. Stripes follow the position in the tree: child 0 is plain,
    // child 1 striped.
    const char *background = isSelected() ? "inspector_selectedrow"
                             : getIndexInParent() % 2 == 1 ? "refbar_stripe2"
                                                           : "inspector_background";
    g.setColour(calendaritem_themecolour(background));
    g.fillRect(0, 0, width, height);
    // The text starts at 32 with or without an icon, so names stay aligned.
    if (s_iconhook) {
        const juce::Image icon = s_iconhook(kind);
        if (icon.isValid())
            g.drawImageAt(icon, 12, 4);
    }
    g.setFont(systemFont(13.0f, false));
    g.setColour(calendaritem_themecolour("kivwindow_posttext"));
    g.drawText(shown, 32, 0, width - 32, height, juce::Justification::centredLeft, true);
}

void CalendarItem::itemClicked(const juce::MouseEvent &)
{
    if (owner)
        object_method(owner, KIV_SYM("categoryitemclicked"), category, reinterpret_cast<void *>(index));
}

void CalendarItem::itemDoubleClicked(const juce::MouseEvent &)
{
    if (owner)
        object_method(owner, KIV_SYM("categoryitemdoubleclicked"), category, reinterpret_cast<void *>(index));
}

void CalendarItem::itemSelectionChanged(bool selected)
{
    // Deselection is told by a null category. The index alone could not tell it, since 0 is also
    // the first file.
    if (owner)
        object_method(owner, KIV_SYM("categoryitemselected"), selected ? category : nullptr,
                      reinterpret_cast<void *>(selected ? index : 0));
}

juce::String CalendarItem::getTooltip()
{
    t_symbol *path = nullptr;
    if (owner)
        object_method(owner, KIV_SYM("getitempathname"), category, reinterpret_cast<void *>(index), &path);
    return copied(path);
}

juce::var CalendarItem::getDragSourceDescription()
{
    // Describes this row in the holder's source object, adds that to the drag and returns the
    // drag's address as text. On failure the string is empty, which makes the tree start no drag.
    t_jdrag *drag = jdrag_new();
    if (!owner || !drag)
        return juce::String();
    // The source object is found through the tree view's parent; a parent of another kind gives
    // null and so no drag.
    auto *holder = getOwnerView() ? dynamic_cast<CalendarDragSourceHolder *>(getOwnerView()->getParentComponent())
                                  : nullptr;
    t_object *source = holder ? holder->getCalendarDragSource() : nullptr;
    t_symbol *name = nullptr, *kind = nullptr;
    if (!source || !object_method(owner, KIV_SYM("getdragdescription"), category, reinterpret_cast<void *>(index),
                                  &name, &kind))
        return juce::String();
    object_attr_setsym(source, KIV_SYM("dragrole"), kind ? kind : KIV_SYM("file"));
    object_method(source, KIV_SYM("setname"), name ? name : KIV_SYM(""));
    auto *shared = reinterpret_cast<t_object *>(drag);
    jdrag_object_add(shared, source, nullptr);
    return juce::String::formatted("%p", static_cast<void *>(shared));
}

// ---- Small pieces ---------------------------------------------------------------------------

UnfocusedTextEditor::UnfocusedTextEditor() { setWantsKeyboardFocus(false); }

void UnfocusedTextEditor::mouseDown(const juce::MouseEvent &e)
{
    // Wanting focus must be switched on before grabbing it, and focusLost switches it off again.
    // The base class gets the press last, so it handles it as a focused editor.
    if (!hasKeyboardFocus(true)) {
        setWantsKeyboardFocus(true);
        grabKeyboardFocus();
    }
    juce::TextEditor::mouseDown(e);
}

void UnfocusedTextEditor::focusLost(FocusChangeType cause)
{
    setWantsKeyboardFocus(false);
    juce::TextEditor::focusLost(cause);
}

void CloseButtonBoxListener::buttonClicked(juce::Button *)
{
    if (box)
        object_method(box, KIV_SYM("click"));
}

// Takes ownership of both children, so they must be heap objects owned by nobody else; either may
// be null.
DoubleHolderComponent::DoubleHolderComponent(juce::Component *a, juce::Component *b) : first(a), second(b)
{
    if (first)
        addAndMakeVisible(*first);
    if (second)
        addAndMakeVisible(*second);
}

DoubleHolderComponent::~DoubleHolderComponent()
{
    second.reset();
    first.reset();
}
