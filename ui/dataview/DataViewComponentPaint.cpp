// How a data view's component paints: row backgrounds (stripes by list
// row parity, the client's cell and row colours, the selection), cells
// (the client's text or its own painting), the area below the rows, the
// section headers' colours, and painting over everything for the client.
#include <cmath>

#include "graphics/draw/jgraphics_internal.h"
#include "kiv/jcolorattr.h"
#include "kiv/message.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/dataview/DataViewComponent.h"
#include "ui/dataview/jdataview_syms.h"

juce::Colour DataViewComponent::toColour(const t_jrgba &c)
{
    // NaN fails every comparison and so survived a plain clamp.
    auto byte = [](double v) {
        if (std::isnan(v) || v < 0)
            v = 0;
        if (v > 1)
            v = 1;
        return static_cast<juce::uint8>(std::lround(v * 255.0));
    };
    return juce::Colour(byte(c.red), byte(c.green), byte(c.blue), byte(c.alpha));
}


int DataViewComponent::parityOf(void *section, int row) const
{
    const int listrow = listRowOf(static_cast<t_jdv_section *>(section), row);
    return (listrow < 0 ? row : listrow) % 2;
}

juce::Colour DataViewComponent::rowColour(void *rowid, int parity)
{
    if (hasClient() && jdataview_implements(dv->client, dvsyms().getrowcolor)) {
        t_jrgba c = parity ? dv->rowcolor1 : dv->rowcolor2;
        object_method(dv->client, dvsyms().getrowcolor, rowid, reinterpret_cast<void *>(static_cast<intptr_t>(parity)),
                      &c);
        return toColour(c);
    }
    return toColour(parity ? dv->rowcolor1 : dv->rowcolor2);
}

void DataViewComponent::whiteLine(juce::Graphics &g, int x, int y, int width)
{
    g.setColour(juce::Colours::white);
    g.fillRect(x, y, width, 1);
}

// The gradient rows' two ends: the client's row colours for no row, else
// row colour 2 at the top and 1 at the bottom.
void DataViewComponent::fillWithGradient(juce::Graphics &g, juce::Rectangle<int> band, int height)
{
    const juce::Colour top = rowColour(nullptr, 0);
    const juce::Colour bottom = rowColour(nullptr, 1);
    g.setGradientFill(juce::ColourGradient(top, 0, 0, bottom, 0, static_cast<float>(height), false));
    g.fillRect(band);
}

void DataViewComponent::paintSectionRowBackground(juce::Graphics &g, void *section, int row, int width, int height,
                                                  bool selected)
{
    if (!dv)
        return;
    const int top = static_cast<int>(dv->rowinsettop);
    const int bottom = static_cast<int>(dv->rowinsetbottom);
    const juce::Rectangle<int> band(0, top, width, height - top - bottom);
    const int parity = parityOf(section, row);
    void *rowid = rowIdOf(section, row);
    // The table paints a row's background before its cells: the theme's
    // text colour is looked up once a row rather than once a cell.
    rowtextcolour = jdataview_defaulttextcolor();
    if (selected && !dv->customselectcolor) {
        juce::Colour c = toColour(dv->selectcolor);
        if (!hasKeyboardFocus(true))
            c = c.withAlpha(c.getFloatAlpha() * 0.5f);
        if (dv->usegradient)
            g.setGradientFill(juce::ColourGradient(c.brighter(0.5f), 0, 0, c, 0, static_cast<float>(height), false));
        else
            g.setColour(c);
        g.fillRect(band);
        return;
    }
    if (hasClient() && jdataview_implements(dv->client, dvsyms().getcellcolor)) {
        juce::TableHeaderComponent &h = list->getHeader();
        int right = 0;
        for (int i = 0; i < h.getNumColumns(true); ++i) {
            const juce::Rectangle<int> cell = h.getColumnPosition(i);
            t_jcolumn *col = columnOf(h.getColumnIdOfIndex(i, true));
            t_jrgba c = parity ? dv->rowcolor1 : dv->rowcolor2;
            if (col && col->name && rowid)
                object_method(dv->client, dvsyms().getcellcolor, col->name, rowid,
                              reinterpret_cast<void *>(static_cast<intptr_t>(parity)), &c);
            g.setColour(toColour(c));
            g.fillRect(cell.getX(), top, cell.getWidth(), height - top - bottom);
            if (top)
                whiteLine(g, cell.getX(), 0, cell.getWidth());
            if (bottom)
                whiteLine(g, cell.getX(), height - 1, cell.getWidth());
            right = cell.getRight();
        }
        if (right < width) {
            g.setColour(rowColour(rowid, parity));
            g.fillRect(right, top, width - right, height - top - bottom);
            if (top)
                whiteLine(g, right, 0, width - right);
            if (bottom)
                whiteLine(g, right, height - 1, width - right);
        }
        return;
    }
    if (dv->usegradient) {
        fillWithGradient(g, band, height);
    } else {
        g.setColour(rowColour(rowid, parity));
        g.fillRect(band);
    }
    if (top)
        whiteLine(g, 0, 0, width);
    if (bottom)
        whiteLine(g, 0, height - 1, width);
}

juce::Colour DataViewComponent::getSectionCellTextColour(t_jcolumn *col, void *rowid)
{
    // The theme's text colour as it was when this row's painting began.
    t_jrgba c = rowtextcolour;
    if (hasClient() && col && col->celltextcolormsg && rowid && jdataview_implements(dv->client, col->celltextcolormsg))
        object_method(dv->client, col->celltextcolormsg, col->name, rowid, &c);
    return toColour(c);
}

long DataViewComponent::getSectionCellTextStyle(t_jcolumn *col, void *rowid)
{
    long style = 0, alignment = 0;
    if (hasClient() && col && col->celltextstylemsg && rowid && jdataview_implements(dv->client, col->celltextstylemsg))
        object_method(dv->client, col->celltextstylemsg, col->name, rowid, &style, &alignment);
    return style;
}

double DataViewComponent::getSectionCellIndent(t_jcolumn *col, void *rowid)
{
    if (!hasClient() || !col || col->indentspacing == 0 || !rowid)
        return 0;
    const auto level = reinterpret_cast<intptr_t>(
        object_method(dv->client, dvsyms().getcellindentlevel, col->name, rowid));
    return col->indentspacing * static_cast<double>(level);
}

namespace {

juce::Font styled(const juce::Font &font, long style)
{
    if (!style)
        return font;
    int flags = juce::Font::plain;
    if (style & 1)
        flags |= juce::Font::bold;
    if (style & 2)
        flags |= juce::Font::italic;
    if (style & 4)
        flags |= juce::Font::underlined;
    return font.withStyle(flags);
}

}  // namespace

void DataViewComponent::drawCellText(juce::Graphics &g, juce::Colour colour, const juce::String &text,
                                     const juce::Font &f, double indent, double availablewidth, int height)
{
    g.setColour(colour);
    g.setFont(f);
    g.drawText(text,
               juce::Rectangle<int>(static_cast<int>(std::lround(indent)) + 4, 0,
                                    static_cast<int>(std::lround(availablewidth - 4)), height),
               juce::Justification::centredLeft, true);
}

void DataViewComponent::drawTextInCell(juce::Graphics &g, juce::Colour colour, const juce::String &text,
                                       double indent, double availablewidth, int height, long style)
{
    drawCellText(g, colour, text, styled(font, style), indent, availablewidth, height);
}

float DataViewComponent::getSectionCellTextWidth(void *section, int row, int columnId)
{
    t_jcolumn *col = columnOf(columnId);
    void *rowid = rowIdOf(section, row);
    if (!hasClient() || !col || !col->name || !rowid)
        return 0;
    char text[1024] = {0};
    object_method(dv->client, dvsyms().getcelltext, col->name, rowid, text, reinterpret_cast<void *>(1024L));
    text[1023] = 0;
    return styled(font, getSectionCellTextStyle(col, rowid)).getStringWidthFloat(juce::String::fromUTF8(text));
}

void DataViewComponent::paintSectionCell(juce::Graphics &g, void *section, int row, int columnId, int width,
                                         int height, bool selected)
{
    if (!dv)
        return;
    t_jcolumn *col = columnOf(columnId);
    void *rowid = rowIdOf(section, row);
    if (col && col->custompaint) {
        customPaint(col->custompaint, g, col, rowid, row, width, height, selected);
    } else if (col && col->name && rowid && hasClient()) {
        // Only the first byte is cleared: the client writes a terminated
        // text, and the last byte is terminated below whatever it does.
        char text[2048];
        text[0] = 0;
        object_method(dv->client, dvsyms().getcelltext, col->name, rowid, text, reinterpret_cast<void *>(2048L));
        text[2047] = 0;
        const double indent = getSectionCellIndent(col, rowid);
        // Painting needs no width: the text is laid out once, by drawing it.
        drawCellText(g, getSectionCellTextColour(col, rowid), juce::String::fromUTF8(text),
                     styled(font, getSectionCellTextStyle(col, rowid)), indent, width - indent, height);
    }
    if (dv->drawgrid) {
        g.setColour(juce::Colours::white.withAlpha(0.2f));
        g.fillRect(width - 1, 0, 1, height);
    }
    if (dv->paintcellseparator) {
        g.setColour(juce::Colours::black.withAlpha(0.2f));
        g.fillRect(0, height - 1, width, 1);
    }
}

void DataViewComponent::customPaint(t_symbol *msg, juce::Graphics &g, t_jcolumn *col, void *rowid, int row, int width,
                                    int height, bool selected)
{
    juce::AffineTransform transform;
    void *found = nullptr;
    if (patcherview && zgetfn(patcherview, dvsyms().patchercomponent))
        object_method(patcherview, dvsyms().patchercomponent, &found);
    // A view the box shows through the zoom is drawn zoomed already.
    if (auto *pc = static_cast<PatcherComponent *>(found); pc && pc->getZoomController() && getTransform().isIdentity())
        transform = pc->getZoomController()->getTransform();
    t_jgraphics *jg = jgraphics_create_internal(g, transform, width, height);
    if (!jg)
        return;
    patcherview_set_jgraphics(patcherview, jg);
    if (col->name && rowid && hasClient()) {
        using Fn = void (*)(void *, t_object *, t_symbol *, void *, long, long, double, double);
        method fn = object_method_direct_getmethod(dv->client, msg);
        void *target = object_method_direct_getobject(dv->client, msg);
        if (fn && target)
            reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(fn))(target, patcherview, col->name, rowid,
                                                                   selected ? 1 : 0, row, width, height);
    }
    patcherview_set_jgraphics(patcherview, nullptr);
    jgraphics_destroy(jg);
}

void DataViewComponent::paint(juce::Graphics &g) { paintBackground(g, 0, 0, getWidth(), getHeight()); }

void DataViewComponent::paintBackground(juce::Graphics &g, int, int, int width, int height)
{
    if (!dv) {
        // Detached from a model that is gone: only the background.
        g.fillAll(juce::Colours::white);
        return;
    }
    const int rows = list ? list->getNumRows() : 0;
    const int step = static_cast<int>(std::lround(dv->rowheight));
    int y = static_cast<int>(std::lround(rows * dv->rowheight) + dv->columnheaderheight);
    g.reduceClipRegion(0, 0, width, height);
    if (step <= 0)
        return;
    if (dv->usegradient) {
        const juce::Colour top = rowColour(nullptr, 0);
        const juce::Colour bottom = rowColour(nullptr, 1);
        for (; y <= height; y += step) {
            g.setGradientFill(juce::ColourGradient(top, 0, static_cast<float>(y), bottom, 0,
                                                   static_cast<float>(y + dv->rowheight), false));
            g.fillRect(0, y, width, step);
        }
        return;
    }
    for (int n = rows; y <= height; ++n, y += step) {
        g.setColour(rowColour(nullptr, n % 2));
        g.fillRect(0, y, width, step);
    }
}

void DataViewComponent::paintOverChildren(juce::Graphics &g)
{
    if (!hasClient() || !object_method(dv->client, dvsyms().haspaintoverchildren))
        return;
    t_jgraphics *jg = jgraphics_create_internal(g, {}, getWidth(), getHeight());
    if (!jg)
        return;
    patcherview_set_jgraphics(patcherview, jg);
    object_method(dv->client, dvsyms().performpaintoverchildren, patcherview);
    patcherview_set_jgraphics(patcherview, nullptr);
    jgraphics_destroy(jg);
}

juce::Colour DataViewComponent::getSectionItemBackgroundColour(void *section, int row, bool)
{
    return dv ? rowColour(nullptr, parityOf(section, row)) : juce::Colours::white;
}

juce::Colour DataViewComponent::getSectionHeaderBackgroundColour(void *, bool)
{
    return dv ? toColour(dv->headerbgcolor) : juce::Colours::transparentBlack;
}

juce::Colour DataViewComponent::getSectionHeaderTextColour(void *, bool)
{
    return dv ? toColour(dv->headertextcolor) : juce::Colours::black;
}

juce::Colour DataViewComponent::getSectionHeaderOutlineColour(void *, bool)
{
    t_jrgba c{0, 0, 0, 0};
    if (dv && object_attr_getjrgba(&dv->ob, gensym("headerlinecolor"), &c) != 0)
        c = {0, 0, 0, 0};
    return toColour(c);
}
