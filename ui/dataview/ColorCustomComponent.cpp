/*
 * Shows a plain colour, a fill or a named theme colour as a rounded swatch in a table cell and
 * lets the user change it by popup or by drop. setState reads the client's value into the cell's
 * fields and paint draws from them. A click makes a hidden colour well in the patcher and a popup
 * on it; their notices reach a small proxy object, which passes them to the cell, and the cell
 * writes through its owner. The fields fillmode, dynamicmode and dynamicon decide which form a
 * value has. The proxy must be cut off from the cell before the cell goes.
 */
#include "ui/dataview/ColorCustomComponent.h"

#include <algorithm>
#include <cmath>

#include "graphics/colour/dynamiccolor.h"
#include "graphics/draw/jfill.h"
#include "graphics/menu/lookandfeel.h"
#include "kernel/object/classbuild.h"
#include "kiv/boxcolor.h"
#include "kiv/classfactory.h"
#include "kiv/jbox.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcheredit.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "ui/dataview/DataViewComponent.h"
#include "ui/dataview/jdataview_syms.h"
#include "ui/drag/jdrag_internal.h"

namespace {

t_symbol *sym(const char *s) { return gensym(s); }

int64_t now_ms() { return juce::Time::currentTimeMillis(); }

// ---- The proxy ----------------------------------------------------------------------------------------

void proxy_notify(t_colorcomponentproxy *x, t_symbol *, t_symbol *msg, void *sender, void *data)
{
    ColorCustomComponent *cell = x->cell;
    if (!msg)
        return;
    // Handled before the check for a cell, because the proxy still has to record that the popup
    // went while the cell is being destroyed. With no cell left to compare pointers, the sender's
    // class name tells.
    if (msg == sym("free")) {
        if (cell)
            cell->forgetObject(static_cast<t_object *>(sender));
        else if (sender && object_classname(sender) == sym("colorpopup"))
            x->popupgone = 1;
        return;
    }
    if (!cell)
        return;
    if (msg == sym("colorchange")) {
        // Tells the cell whether the well has a transaction open, so the cell knows whether it
        // must send its own begin and end notices.
        if (data)
            cell->handleGradientColorChange(*static_cast<t_fillspec *>(data), x->inwelltransaction != 0);
    } else if (msg == sym("colorchange_dynamic")) {
        cell->handleDynamicColorChangeNotification(static_cast<t_symbol *>(data));
    } else if (msg == sym("popuphiding")) {
        cell->popupHiding();
    } else if (msg == sym("colorwell_begintransaction")) {
        cell->wellTransaction(true);
    } else if (msg == sym("colorwell_endtransaction")) {
        cell->wellTransaction(false);
    }
}

void proxy_clickinscreen(t_colorcomponentproxy *x)
{
    if (x->cell)
        x->cell->clickInScreen();
}

void *proxy_new() { return object_alloc(class_findbyname(sym("nobox"), sym("colorcomponentproxy"))); }

t_colorcomponentproxy *proxy_make(ColorCustomComponent *cell)
{
    // The class is registered once, when the first cell asks for a proxy; the static initialiser
    // keeps later cells from registering it again.
    static bool made = [] {
        auto b = classbuild<t_colorcomponentproxy>::make<proxy_new, nullptr, A_CANT>("colorcomponentproxy");
        b.addmethod<proxy_notify, A_CANT>("notify");
        b.addmethod<proxy_clickinscreen, A_CANT>("clickinscreen");
        b.registerclass("nobox");
        return true;
    }();
    (void)made;
    auto *x = static_cast<t_colorcomponentproxy *>(object_new(sym("nobox"), sym("colorcomponentproxy")));
    if (x) {
        x->cell = cell;
        x->lasthidetime = 0;
        x->inwelltransaction = 0;
        x->popupgone = 0;
    }
    return x;
}

t_jrgba to_jrgba(juce::Colour c)
{
    return {c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue(), c.getFloatAlpha()};
}

// A weighted sum from 0 for black to 1 for white, with green counting most and blue least. paint
// compares it with 0.6 to choose light or dark text. Alpha plays no part.
double perceived_brightness(juce::Colour c)
{
    return 0.299 * c.getFloatRed() + 0.587 * c.getFloatGreen() + 0.114 * c.getFloatBlue();
}

}  // namespace

juce::uint8 ColorCustomComponent::toByte(double component)
{
    // A NaN survives clamping: it counts as 0.
    if (!(component == component))
        return 0;
    // Rounds to the nearest step after clamping: 0.5 gives 127.5 and so 128, while 1.7 gives 255.
    return static_cast<juce::uint8>(std::lround(std::clamp(component, 0.0, 1.0) * 255.0));
}

namespace {

// Needs at least three atoms; a missing fourth means opaque.
juce::Colour colour_of(long ac, const t_atom *av)
{
    const double a = ac > 3 ? atom_getfloat(av + 3) : 1.0;
    return juce::Colour(ColorCustomComponent::toByte(atom_getfloat(av)), ColorCustomComponent::toByte(atom_getfloat(av + 1)),
                        ColorCustomComponent::toByte(atom_getfloat(av + 2)), ColorCustomComponent::toByte(a));
}

juce::Colour colour_of(const t_jrgba &c)
{
    return juce::Colour(ColorCustomComponent::toByte(c.red), ColorCustomComponent::toByte(c.green),
                        ColorCustomComponent::toByte(c.blue), ColorCustomComponent::toByte(c.alpha));
}

}  // namespace

ColorCustomComponent::ColorCustomComponent(DataViewComponent *o, long opts, t_symbol *osym)
    : DataTableComponent(o, opts, osym), dynamicname(gensym(""))
{
    fill = {};
    fill.color = {1, 1, 1, 1};
    proxy = proxy_make(this);
}

ColorCustomComponent::~ColorCustomComponent()
{
    // Cut first, so the notices sent while the popup and well are freed do not call into a
    // half-destroyed cell. The proxy itself goes last, because freeWell still needs it to detach
    // from the well.
    if (proxy)
        proxy->cell = nullptr;
    ownerClosing(true);
    freeWell();
    if (proxy)
        object_free(proxy);
}

// ---- The value ------------------------------------------------------------------------------------------

void ColorCustomComponent::setState()
{
    t_object *client = cellClient();
    t_jcolumn *col = column();
    void *rowid = rowId();
    if (!client || !col || !col->name || !rowid)
        return;
    t_atom av[16];
    // Atoms the client leaves unfilled then read as 0 rather than as stack garbage.
    for (t_atom &a : av)
        atom_setlong(&a, 0);
    // The count on entry is the room: a client that fills only as many
    // atoms as it is told could not give the five- and eleven-atom forms.
    long count = 16;
    object_method(client, dvsyms().getcellvalue, col->name, rowid, &count, av);
    count = std::clamp(count, 0L, 16L);
    // The count tells the form: three to five atoms are a plain colour, eleven a colour with a
    // theme name, and one or two starting with a dictionary a fill. For other answers the cell
    // keeps its last value and leaves the well alone.
    if (count >= 3 && count <= 5)
        applyPlain(count, av);
    else if (count == 11)
        handleSemanticValue(count, av);
    else if ((count == 1 || count == 2) && atom_gettype(av) == A_OBJ && atom_getobj(av) &&
             object_classname(atom_getobj(av)) == sym("dictionary"))
        applyFill(count, av);
    else
        return;
    updateWell();
}

// The fifth atom is not read; its presence alone sets mode 1. In that mode the popup offers theme
// colours, but handleColorChange still sends four atoms.
void ColorCustomComponent::applyPlain(long ac, t_atom *av)
{
    colour = colour_of(ac, av);
    dynamicmode = ac == 5 ? 1 : 0;
    dynamicon = 0;
    fillmode = 0;
}

// Takes the eleven-atom form: 0 to 3 the plain colour, 4 the theme name, 5 whether it is in use, 6
// to 9 the theme's colour and 10 a label. With fewer atoms nothing changes. Both colours are kept,
// so the plain one is still there when the theme colour is switched off.
t_jrgba ColorCustomComponent::handleSemanticValue(long ac, t_atom *av)
{
    if (ac < 11)
        return to_jrgba(displayedColour());
    dynamicmode = 2;
    colour = colour_of(4, av);
    t_symbol *name = atom_getsym(av + 4);
    dynamicname = name ? name : gensym("");
    dynamicon = atom_getlong(av + 5) == 1;
    dynamiccolour = colour_of(4, av + 6);
    dynamiclabel = atom_gettype(av + 10) == A_SYM ? atom_getsym(av + 10) : nullptr;
    return to_jrgba(displayedColour());
}

void ColorCustomComponent::applyFill(long ac, t_atom *av)
{
    auto *d = reinterpret_cast<t_dictionary *>(atom_getobj(av));
    fillmode = 1;
    dynamicmode = ac == 2 ? 1 : 0;
    fillspec_fromdictionary(d, &fill);
    long n = 0;
    t_atom *dyn = nullptr;
    // Comes last because it raises dynamicmode to 2, over the value set from the count above.
    if (dictionary_getatoms(d, sym("dynamiccolor"), &n, &dyn) == 0 && dyn && n >= 11)
        handleSemanticValue(n, dyn);
}

// The open popup's well follows the client's value.
void ColorCustomComponent::updateWell()
{
    if (!colourwell)
        return;
    // Runs on each successful setState, and so on painting too, while a well exists. A fill goes
    // as a whole, a theme colour in use as its plain colour, name and flag, and anything else as
    // four components.
    if (fillmode) {
        object_method(colourwell, sym("set"), &fill, reinterpret_cast<void *>(static_cast<intptr_t>(dynamicmode == 2 && dynamicon)));
        if (dynamicmode == 2 && dynamicon)
            object_attr_setlong(colourwell, sym("dynamiccolor_on"), 1);
    } else if (dynamicmode == 2 && dynamicon) {
        t_atom six[6];
        const t_jrgba plain = to_jrgba(colour);
        jrgba_to_atoms(&plain, six);
        atom_setsym(six + 4, dynamicname);
        atom_setlong(six + 5, 1);
        object_method(colourwell, sym("dynamiccolor"), reinterpret_cast<void *>(6L), six);
        if (colourpopup)
            object_method(colourpopup, sym("update_dynamic"));
    } else {
        const juce::Colour shown = displayedColour();
        double c[4] = {shown.getFloatRed(), shown.getFloatGreen(), shown.getFloatBlue(), shown.getFloatAlpha()};
        object_attr_setdouble_array(colourwell, sym("color"), 4, c);
    }
}

juce::Colour ColorCustomComponent::displayedColour() const
{
    // The theme's colour counts only in mode 2 and with the flag on; otherwise the plain colour is
    // shown, even if a name is known.
    return dynamicmode == 2 && dynamicon ? dynamiccolour : colour;
}

// ---- Painting ---------------------------------------------------------------------------------------------

juce::Rectangle<float> ColorCustomComponent::swatchBounds() const
{
    // Leaves 4 pixels on each side and stops growing at 180: a cell 100 wide gives 92, one 188 or
    // 300 wide gives 180.
    const float w = getWidth() < 188 ? static_cast<float>(getWidth() - 8) : 180.0f;
    return {4.0f, 3.0f, w, static_cast<float>(getHeight() - 6)};
}

void ColorCustomComponent::paint(juce::Graphics &g)
{
    // Asks the client on each paint, so a repaint is enough to show a changed value. It also
    // brings an open well up to date.
    setState();
    const juce::Rectangle<float> r = swatchBounds();
    const float w = r.getWidth(), h = r.getHeight(), radius = 0.5f * h;
    // A cell no more than 8 wide or 6 high leaves no room for a swatch.
    if (w <= 0 || h <= 0)
        return;
    const juce::Colour shown = displayedColour();
    if (fillmode) {
        juce::FillType type;
        jgraphics_filltype_from_fillspec(&fill, r.getX(), r.getY(), w, h, type);
        g.setFillType(type);
    } else if (shown.getAlpha() != 255) {
        // A translucent colour shows over black and over white, split along
        // a diagonal through the swatch's centre.
        const float cx = 0.5f * w + 4, cy = 0.5f * h + 3;
        // The two stops lie so close together that the blend looks like an edge. For w = 180 and h
        // = 18 the centre is (94, 12) and the stops are (93.82, 10.2) and (94.18, 13.8), across
        // the diagonal from bottom left to top right, with black on the upper left.
        g.setGradientFill(juce::ColourGradient(juce::Colours::black.overlaidWith(shown), cx - 0.01f * h, cy - 0.01f * w,
                                               juce::Colours::white.overlaidWith(shown), cx + 0.01f * h, cy + 0.01f * w,
                                               false));
    } else {
        g.setColour(shown);
    }
    g.fillRoundedRectangle(r, radius);
    // A drag over the cell takes precedence over an open popup.
    const char *outline = draghover ? "patcher_box_selection" : popupshowing ? "text_editingcolor" : "kivwindow_posttext";
    g.setColour(KivLookAndFeel::themeColour(outline));
    g.drawRoundedRectangle(r, radius, draghover || popupshowing ? 2.0f : 1.0f);
    if (dynamicmode == 2 && dynamicon) {
        t_symbol *label = dynamiclabel ? dynamiclabel : dynamicname;
        const juce::Font &base = owner->getCellFont();
        g.setFont(base.withHeight(base.getHeight() * 0.93f).boldened());
        // Pure green has a brightness of 0.587 and gets light text; yellow has 0.886 and gets dark
        // text.
        juce::Colour text = perceived_brightness(shown) < 0.6 ? juce::Colours::white.darker(0.15f)
                                                              : juce::Colours::black.brighter(0.25f);
        g.setColour(text.withAlpha(isEnabled() ? 1.0f : 0.5f));
        g.drawText(juce::String::fromUTF8(label && label->s_name ? label->s_name : ""),
                   juce::Rectangle<float>(10, 3, w - 12, h), juce::Justification::centredLeft, true);
    }
    drawSeparator(g);
}

juce::Image ColorCustomComponent::createColorBox() const
{
    // At least one pixel, so that a cell without height still gives a valid image.
    const int h = std::max(1, getHeight());
    juce::Image image(juce::Image::ARGB, h, h, true);
    juce::Graphics g(image);
    g.fillAll(displayedColour());
    g.setColour(juce::Colours::black);
    g.drawRect(0, 0, h, h, 1);
    return image;
}

// ---- Mouse ------------------------------------------------------------------------------------------------

void ColorCustomComponent::mouseDown(const juce::MouseEvent &)
{
    // The popup is not opened on the press, since a press may be the start of a drag; mouseUp
    // decides.
    if (owner->columnMenuShowing)
        inputAttemptWhenModal();
}

void ColorCustomComponent::mouseDrag(const juce::MouseEvent &event)
{
    // Drag events keep coming while the mouse moves, so the flag lets just one drag start until
    // mouseUp clears it. Fills cannot be dragged.
    if (!event.mouseWasDraggedSinceMouseDown() || fillmode || dragging)
        return;
    auto *container = juce::DragAndDropContainer::findParentDragContainerFor(this);
    if (!container)
        return;
    juce::Image image = createColorBox();
    image.multiplyAllAlphas(0.9f);
    // Puts the image's corner at the cell's corner whatever point was grabbed: a grab at (30, 10)
    // gives (-30, -10).
    const juce::Point<int> offset = -event.getPosition();
    const juce::Colour c = displayedColour();
    const char *description =
        jdrag_color_tostring(getOptionSymbol(), dynamicmode == 2, dynamicname, dynamicon, c.getRed() / 255.0,
                             c.getGreen() / 255.0, c.getBlue() / 255.0, c.getAlpha() / 255.0);
    dragging = 1;
    container->startDragging(juce::String(description ? description : ""), this, juce::ScaledImage(image), true,
                             &offset);
}

void ColorCustomComponent::mouseUp(const juce::MouseEvent &event)
{
    dragging = 0;
    if (event.mouseWasDraggedSinceMouseDown())
        return;
    if (owner->columnMenuShowing) {
        inputAttemptWhenModal();
        return;
    }
    // The click notice may make the client rebuild its rows and delete this cell.
    juce::Component::SafePointer<ColorCustomComponent> self(this);
    notifyClicked();
    if (self)
        popUpColourSelector();
}

bool ColorCustomComponent::returnKeyPressed()
{
    popUpColourSelector();
    return true;
}

// ---- The popup --------------------------------------------------------------------------------------------

void ColorCustomComponent::popUpColourSelector()
{
    // The click that closed the popup does not open it again.
    if (!proxy || now_ms() - proxy->lasthidetime < kReopenDelay || colourpopup)
        return;
    t_object *patcher = owner->getPatcherView() ? patcherview_get_patcher(owner->getPatcherView()) : nullptr;
    // Without the colour well and its popup a click opens nothing (and
    // posts nothing: the program simply has no popup to show).
    if (!patcher || !class_findbyname(sym("box"), sym("colorwell")) || !class_findbyname(sym("nobox"), sym("colorpopup")))
        return;
    // Removes a well left over from the last popup, which may still be waiting for its delayed
    // removal.
    freeWell();
    t_symbol *attr = getOptionSymbol();
    // The well has to be a box in a patcher, so one is made there hidden and off view. It lives as
    // long as the popup and freeWell must remove it again.
    colourwellbox = newobject_sprintf(
        patcher,
        "@kivclass colorwell @patching_rect -100 -100 10 10 @colorattrname %s @bgcolor 0 0 0 1 @preview default "
        "@captiontext %s @draggable 0 @dragrole color @isfillattr %ld @hidden 1",
        attr && attr->s_name ? attr->s_name : "", "", static_cast<long>(fillmode));
    colourwell = colourwellbox ? jbox_get_object(colourwellbox) : nullptr;
    // Without the colour well's class the patcher makes a placeholder box:
    // it must not stay in the document.
    if (!colourwell || object_classname(colourwell) != sym("colorwell")) {
        colourwell = nullptr;
        freeWell();
        return;
    }
    if (dynamicmode == 1 || dynamicmode == 2)
        object_method(colourwell, sym("enabledynamiccolor"), dynamicname,
                      reinterpret_cast<void *>(static_cast<intptr_t>(dynamicon)));
    // The well's colour and transaction notices reach the cell through this attachment, so it is
    // made before the popup can change anything.
    object_attach_byptr_register(proxy, colourwell, sym("box"));
    // The screen tells the proxy about clicks outside, which closes the popup. Each way out from
    // here on has to take it down again.
    owner->addClickScreen(&proxy->ob);
    sendWellColour();
    // The flags add up: 8 for a fill, 16 for a cell that takes theme colours, so a fill with theme
    // colours gives 24.
    const long flags = (fillmode ? 8 : 0) | (dynamicmode ? 16 : 0);
    colourpopup = static_cast<t_object *>(
        object_new(sym("nobox"), sym("colorpopup"), colourwell, reinterpret_cast<void *>(static_cast<intptr_t>(flags))));
    if (!colourpopup) {
        // No popup to show: nothing is left open, nor the well in the patcher.
        owner->deleteClickScreen();
        freeWell();
        return;
    }
    {
        object_attach_byptr_register(proxy, colourpopup, sym("nobox"));
        // The popup is given the cell's place on the screen.
        const juce::Rectangle<int> screen = getScreenBounds();
        t_rect where{static_cast<double>(screen.getX()), static_cast<double>(screen.getY()),
                     static_cast<double>(screen.getWidth()), static_cast<double>(screen.getHeight())};
        object_method(colourpopup, sym("show"), owner->getPatcherView(), owner->getPatcherView(), &where);
    }
    // May still be set from an earlier popup, and clickInScreen would then ignore the click that
    // should close this one.
    proxy->popupgone = 0;
    owner->openCellComponent = this;
    inchange = 0;
    popupshowing = 1;
    repaint();
}

void ColorCustomComponent::sendWellColour()
{
    if (fillmode) {
        object_method(colourwell, sym("set"), &fill, reinterpret_cast<void *>(1L));
        if (dynamicmode == 2 && dynamicon)
            object_attr_setlong(colourwell, sym("dynamiccolor_on"), 1);
        return;
    }
    // Sends the plain colour, not the theme's: the theme name was already given to the well when
    // its dynamic colour was enabled.
    double c[4] = {colour.getFloatRed(), colour.getFloatGreen(), colour.getFloatBlue(), colour.getFloatAlpha()};
    object_attr_setdouble_array(colourwell, sym("color"), 4, c);
}

void ColorCustomComponent::beginChange()
{
    owner->notifyBeginChange(section, row, columnid);
    // Marks a begin notice as still waiting for its end. Callers test it, so that a change is
    // neither opened nor closed twice.
    inchange = 1;
}

void ColorCustomComponent::endChange()
{
    owner->notifyEndChange(section, row, columnid);
    inchange = 0;
}

void ColorCustomComponent::popupHiding()
{
    // A popup hidden in the middle of a transaction would otherwise leave the client with a begin
    // and no end.
    if (inchange)
        endChange();
    popupshowing = 0;
    repaint();
    // popUpColourSelector compares this with the clock, so the click that hid the popup does not
    // reopen it.
    if (proxy)
        proxy->lasthidetime = now_ms();
    owner->deleteClickScreen();
    // The hidden well served this popup only: it goes once the popup has
    // gone (not from inside the notice it is sending).
    juce::MessageManager::callAsync([self = juce::Component::SafePointer<ColorCustomComponent>(this),
                                     well = colourwellbox] {
        // Checked when the call runs: the cell may be gone, or a new popup may have been opened
        // with another well, which must stay.
        if (self && self->colourwellbox == well && !self->colourpopup)
            self->freeWell();
    });
}

void ColorCustomComponent::wellTransaction(bool begin)
{
    if (begin) {
        // While set, the colours that arrive share one begin and end pair, so a long drag in the
        // well is a single change to the client.
        proxy->inwelltransaction = 1;
        if (!inchange)
            beginChange();
        return;
    }
    if (inchange)
        endChange();
    proxy->inwelltransaction = 0;
}

void ColorCustomComponent::forgetObject(t_object *sender)
{
    // Called when an attached object is freed elsewhere. Dropping the pointer here keeps
    // closePopup and freeWell from touching it again.
    if (sender && sender == colourpopup) {
        colourpopup = nullptr;
        if (proxy)
            proxy->popupgone = 1;
    } else if (sender && sender == colourwell) {
        // Its patcher went first.
        colourwell = nullptr;
        colourwellbox = nullptr;
    }
}

void ColorCustomComponent::clickInScreen()
{
    if (!proxy || proxy->popupgone)
        return;
    closePopup();
}

void ColorCustomComponent::closePopup()
{
    if (t_object *popup = colourpopup) {
        // Cleared before freeing, so the notice the popup sends as it goes matches nothing in
        // forgetObject.
        colourpopup = nullptr;
        object_free(popup);
    }
    // Another cell may have opened its popup meanwhile; its entry is left alone.
    if (owner->openCellComponent.getComponent() == this)
        owner->openCellComponent = nullptr;
    owner->deleteClickScreen();
}

void ColorCustomComponent::freeWell()
{
    // Kept aside while both members are cleared, so that anything called during the deletion finds
    // no well. Detaching first stops the well's notices to the proxy.
    t_object *box = colourwellbox;
    if (colourwell && proxy)
        object_detach_byptr(proxy, colourwell);
    colourwell = nullptr;
    colourwellbox = nullptr;
    if (!box)
        return;
    // A box in a patcher must be removed by that patcher; one without a patcher is freed directly.
    if (t_object *patcher = jbox_get_patcher(box))
        jpatcher_deleteobj(patcher, box);
    else
        object_free(box);
}

void ColorCustomComponent::ownerClosing(bool)
{
    closePopup();
    popupshowing = 0;
}

// ---- Changes from the popup -----------------------------------------------------------------------------

void ColorCustomComponent::handleColorChange(const t_jrgba &c, bool on, t_symbol *name)
{
    t_atom av[6];
    // A component that is no number goes to the client as 0.
    auto number = [](double v) { return v == v ? v : 0.0; };
    const t_jrgba copy{number(c.red), number(c.green), number(c.blue), number(c.alpha)};
    jrgba_to_atoms(&copy, av);
    long ac = 4;
    // A cell in mode 2 sends six atoms, the colour, the name and the flag, although it reads
    // eleven; the theme's colour and label are not written. Other modes send four.
    if (dynamicmode == 2) {
        atom_setsym(av + 4, name ? name : gensym(""));
        atom_setlong(av + 5, on ? 1 : 0);
        ac = 6;
    }
    owner->setSectionCellValues(section, row, columnid, ac, av);
    repaint();
}

void ColorCustomComponent::handleGradientColorChange(const t_fillspec &chosen, bool inwell)
{
    // Outside a well transaction the cell makes its own begin and end pair; inside one, or with a
    // change already open, it adds none.
    if (!inwell && !inchange)
        beginChange();
    // A colour picked by hand replaces the theme colour, so the flag goes off before the value is
    // sent; the name is kept.
    dynamicon = 0;
    handleColorChange(chosen.color, false, dynamicname);
    // A fill cell sends two values for one change: the single colour above and then the whole fill
    // as a dictionary.
    if (fillmode) {
        fill = chosen;
        if (t_dictionary *d = dictionary_new()) {
            fillspec_setdictionary(&fill, d);
            t_atom a;
            atom_setobj(&a, d);
            // The client keeps the dictionary.
            owner->setSectionCellValues(section, row, columnid, 1, &a);
        }
        repaint();
    }
    if (!inwell && inchange)
        endChange();
}

void ColorCustomComponent::handleDynamicColorChangeNotification(t_symbol *name)
{
    if (!name || !name->s_name || !name->s_name[0])
        return;
    // The same name again means there is nothing to write; the value is read afresh in case the
    // colour behind the name has changed.
    if (dynamicmode == 2 && dynamicon && name == dynamicname) {
        setState();
        repaint();
        return;
    }
    // The notices and the write can all lead to the cell being deleted, so it is checked after
    // each before its fields are used.
    juce::Component::SafePointer<ColorCustomComponent> self(this);
    owner->notifyBeginChange(section, row, columnid);
    if (!self)
        return;
    dynamicmode = 2;
    dynamicon = 1;
    dynamicname = name;
    dynamiclabel = dynamiccolor_colorname_to_humanname(name);
    t_jrgba theme{0, 0, 0, 1};
    dynamiccolor_rgba_from_colorname(&theme, name);
    dynamiccolour = colour_of(theme);
    // Sends the plain colour beside the name, not the theme's, so the client can return to it when
    // the theme colour is switched off.
    handleColorChange(to_jrgba(colour), true, name);
    if (!self)
        return;
    owner->notifyEndChange(section, row, columnid);
    if (!self)
        return;
    setState();
    repaint();
}

// ---- Drops ----------------------------------------------------------------------------------------------

namespace {

// Only a drag the drag layer made counts: the text is compared with the
// shared drag's own, never read as an address.
t_jdrag *colour_drag(const juce::DragAndDropTarget::SourceDetails &details)
{
    const juce::String text = details.description.toString();
    t_jdrag *drag = jdrag_fromstring(text.toRawUTF8());
    if (!drag)
        return nullptr;
    // The drag is taken if it carries either role, an attribute or a colour.
    if (!jdrag_matchdragrole(&drag->ob, sym("attribute"), 1) && !jdrag_matchdragrole(&drag->ob, sym("color"), 1))
        return nullptr;
    return drag;
}

}  // namespace

bool ColorCustomComponent::isInterestedInDragSource(const SourceDetails &details)
{
    t_jdrag *drag = jdrag_fromstring(details.description.toString().toRawUTF8());
    if (!drag)
        return false;
    jdrag_clearactions(drag);
    // A drag that only asks what its targets take hears the cell's role.
    if (jdrag_iscollectingroles(drag)) {
        jdrag_addrole(drag, sym("attribute"), gensym(""));
        return true;
    }
    return colour_drag(details) != nullptr;
}

void ColorCustomComponent::itemDragEnter(const SourceDetails &)
{
    draghover = 1;
    repaint();
}

void ColorCustomComponent::itemDragExit(const SourceDetails &)
{
    draghover = 0;
    repaint();
}

// Copies the name, label, flag and theme colour of the dragged item. The cell's own mode is left
// as it is, so the name reaches the client only from a cell already in mode 2.
void ColorCustomComponent::takeDynamicOf(t_object *item)
{
    t_symbol *name = object_attr_getsym(item, sym("dynamic_name"));
    dynamicname = name ? name : gensym("");
    dynamiclabel = dynamiccolor_colorname_to_humanname(dynamicname);
    dynamicon = object_attr_getlong(item, sym("dynamic_on")) != 0;
    t_jrgba theme{0, 0, 0, 1};
    dynamiccolor_rgba_from_colorname(&theme, dynamicname);
    dynamiccolour = colour_of(theme);
}

void ColorCustomComponent::itemDropped(const SourceDetails &details)
{
    juce::Component::SafePointer<ColorCustomComponent> self(this);
    t_jdrag *drag = jdrag_fromstring(details.description.toString().toRawUTF8());
    if (drag && jdrag_iscollectingroles(drag)) {
        // Only the role is told; no colour is taken.
        jdrag_addrole(drag, sym("attribute"), gensym(""));
        drag = nullptr;
    } else {
        drag = colour_drag(details);
    }
    // Only the first object of the drag is looked at; a drag that just collects roles has been set
    // to null and gives none.
    t_object *item = drag ? jdrag_getobject(&drag->ob, 0) : nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    t_jrgba c{0, 0, 0, 1};
    // The item allocates the atoms, which are released below whether or not they made a colour.
    // Without a usable colour the drop changes nothing and sends no notices.
    if (item && object_attr_getvalueof(item, sym("color"), &ac, &av) == 0 && ac > 0 && av &&
        atoms_to_jrgba(ac, av, &c) == 0) {
        if (object_attr_getlong(item, sym("dynamic_mode")))
            takeDynamicOf(item);
        if (!inchange)
            owner->notifyBeginChange(section, row, columnid);
        if (self)
            handleColorChange(c, dynamicon != 0, dynamicname);
        if (self)
            owner->notifyEndChange(section, row, columnid);
    }
    sysmem_freeptr(av);
    if (!self)
        return;
    // A drop is not followed by itemDragExit, so the highlight is taken off here.
    draghover = 0;
    repaint();
}
