#include "ui/canvas/PatcherContentComponent.h"

#include <cmath>

#include "kiv/attr.h"
#include "kiv/jboxview.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "patcher/cordcolour.h"
#include "ui/canvas/CanvasRounding.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherKeyboardFocusTraverser.h"
#include "ui/canvas/PatcherViewport.h"

namespace {

float channel(double v) { return std::isnan(v) ? 0.0f : static_cast<float>(juce::jlimit(0.0, 1.0, v)); }

// Whether the view shows the mode its patcher opens in: the opening frame
// is drawn only then.
bool shows_opening_mode(PatcherComponent *canvas)
{
    const bool presentation = canvas->getPresentation();
    const bool opensin = object_attr_getlong(canvas->getPatcher(), gensym("openinpresentation")) != 0;
    return presentation == opensin;
}

// A whole tile of n cells about kGridTileSize wide, and how much wider
// the rounded tile is than the n cells; a cell of a tile or more is a tile
// of its own, rounded, with the rounding as drift.
void tile_of(double cell, int &tile, double &drift)
{
    if (cell < PatcherContentComponent::kGridTileSize) {
        const double n = std::nearbyint(PatcherContentComponent::kGridTileSize / cell + 1.5e-8);
        tile = canvasToPixel(n * cell);
        drift = tile - n * cell;
    } else {
        tile = canvasToPixel(cell);
        drift = tile - cell;
    }
}

// The pixels k × cell (k = 0, 1, ...) before the edge, counted in doubles.
template <typename F>
void each_cell(double cell, double edge, F &&f)
{
    for (double k = 0;; ++k) {
        const int at = canvasToPixel(k * cell);
        if (at >= edge)
            break;
        f(at);
    }
}

// Where a content pixel lies within the repeat of the cell: the fraction
// of a cell canvas point (0, 0) is past a whole number of cells.
double fraction(double v) { return v - std::floor(v); }

}  // namespace

// The content's cached image in name only: it keeps no picture (the
// content paints as it would without one), but every repaint asked of the
// content or of a child reaches it first, and while it gathers it takes
// the area and stops the repaint there.
class PatcherContentComponent::RepaintGatherer : public juce::CachedComponentImage {
public:
    explicit RepaintGatherer(PatcherContentComponent &c) : owner(c) {}

    void paint(juce::Graphics &g) override
    {
        // The patcher's cord colour is read once for all its cords painted.
        const PatcherComponent *canvas = owner.getPatcherComponent();
        const CordColourScope colour(canvas ? canvas->getPatcher() : nullptr);
        owner.paintEntireComponent(g, false);
    }
    bool invalidateAll() override { return !gather(owner.getLocalBounds()); }
    bool invalidate(const juce::Rectangle<int> &area) override { return !gather(area); }
    void releaseResources() override {}

    void begin() { ++depth; }
    void end()
    {
        if (depth == 0 || --depth > 0)
            return;
        const juce::Rectangle<int> area = gathered;
        gathered = {};
        if (!area.isEmpty())
            owner.repaint(area);
    }

private:
    bool gather(const juce::Rectangle<int> &area)
    {
        if (depth == 0)
            return false;
        if (!area.isEmpty())
            gathered = gathered.isEmpty() ? area : gathered.getUnion(area);
        return true;
    }

    PatcherContentComponent &owner;
    int depth = 0;
    juce::Rectangle<int> gathered;
};

PatcherContentComponent::PatcherContentComponent(PatcherComponent *c) : canvas(c)
{
    setWantsKeyboardFocus(true);
    setFocusContainerType(FocusContainerType::focusContainer);
    setCachedComponentImage(new RepaintGatherer(*this));
}

// Found as the content's cached image: setting another one (a test
// gathering repaints of its own) deletes it, and nothing is gathered then.
void PatcherContentComponent::beginGatheringRepaints()
{
    if (auto *gatherer = dynamic_cast<RepaintGatherer *>(getCachedComponentImage()))
        gatherer->begin();
}

void PatcherContentComponent::endGatheringRepaints()
{
    if (auto *gatherer = dynamic_cast<RepaintGatherer *>(getCachedComponentImage()))
        gatherer->end();
}

PatcherContentComponent::~PatcherContentComponent() = default;

bool PatcherContentComponent::keyPressed(const juce::KeyPress &key)
{
    return canvas && canvas->keyPressedFromContentComponent(key);
}

bool PatcherContentComponent::keyStateChanged(bool isKeyDown)
{
    return canvas && canvas->keyStateChangedFromContentComponent(isKeyDown);
}

juce::Colour PatcherContentComponent::colourOf(const t_jrgba &c)
{
    return juce::Colour::fromFloatRGBA(channel(c.red), channel(c.green), channel(c.blue), channel(c.alpha));
}

juce::Colour PatcherContentComponent::backgroundColour(PatcherComponent *canvas, bool withOverride, bool opaque)
{
    t_jrgba c{1, 1, 1, 1};
    if (canvas && canvas->getLocked()) {
        if (jpatcher_get_bgcolor(canvas->getPatcher(), &c) != 0)
            c = t_jrgba{1, 1, 1, 1};
        else if (withOverride)
            jpatcher_bgcolor_override(canvas->getPatcher(), &c);
    } else if (canvas && jpatcher_get_editing_bgcolor(canvas->getPatcher(), &c) != 0) {
        c = t_jrgba{1, 1, 1, 1};
    }
    const juce::Colour colour = colourOf(c);
    return opaque ? colour.withAlpha(1.0f) : colour;
}

// ---- The background ---------------------------------------------------------------------------

void PatcherContentComponent::paint(juce::Graphics &g)
{
    if (!canvas || !canvas->getView()) {
        g.fillAll(juce::Colours::white);
        return;
    }
    // The least window has one canvas and no frame around it, so this
    // canvas is its frame's active one whenever its window is opaque.
    const juce::Component *top = getTopLevelComponent();
    const bool opaque = top && top->isOpaque();
    if (canvas->getLocked()) {
        t_object *holder = nullptr;
        object_method(canvas->getView(), gensym("getholder"), &holder);
        g.fillAll(backgroundColour(canvas, holder == nullptr, opaque));
        return;
    }
    const juce::Colour colour = backgroundColour(canvas, false, opaque);
    g.fillAll(colour);
    const bool frame = shows_opening_mode(canvas);
    if (frame)
        paintFrame(g, colour, false);
    paintGridWithTiledImage(g);
    if (frame)
        paintFrame(g, colour, true);
}

// The rectangle the patcher opens at, from canvas point (0, 0): its device
// size, or its opening rectangle's, or the whole content.
juce::Rectangle<int> PatcherContentComponent::openingFrame() const
{
    t_object *p = canvas->getPatcher();
    const double devicewidth = object_attr_getfloat(p, gensym("devicewidth"));
    const double deviceheight = object_attr_getfloat(p, gensym("deviceheight"));
    double open[4] = {0, 0, 0, 0};
    object_attr_getdouble_array(p, gensym("openrect"), 4, open);
    const double w = devicewidth != 0 ? devicewidth : open[2];
    const double h = deviceheight != 0 ? deviceheight : open[3];
    ZoomController *zoom = canvas->getZoomController();
    const juce::Point<int> p0 = zoom->canvasToContent(0, 0);
    juce::Point<int> p1 = zoom->canvasToContent(w, h);
    if (devicewidth == 0 && deviceheight == 0 && !(open[2] > 0) && !(open[3] > 0))
        p1 = {};
    if (p1.x == 0)
        p1.x = getWidth();
    if (p1.y == 0)
        p1.y = getHeight();
    const juce::int64 width = juce::jmax<juce::int64>(0, static_cast<juce::int64>(p1.x) - p0.x);
    const juce::int64 height = juce::jmax<juce::int64>(0, static_cast<juce::int64>(p1.y) - p0.y);
    return {p0.x, p0.y, static_cast<int>(juce::jmin<juce::int64>(width, kCanvasPixelLimit)),
            static_cast<int>(juce::jmin<juce::int64>(height, kCanvasPixelLimit))};
}

// Outside the opening frame the background is tinted a little; the frame
// itself gets an outline one pixel outside it.
void PatcherContentComponent::paintFrame(juce::Graphics &g, juce::Colour colour, bool outline)
{
    const juce::Rectangle<int> frame = openingFrame();
    // Whole-pixel rectangles that do not overlap, filled one by one: a list
    // filled at once is made into an edge table the size of the clip and
    // cut by every piece of a clip of many rectangles, the cost of the
    // frame's repaint when a rubber band moves.
    juce::RectangleList<int> pieces;
    if (outline) {
        g.setColour(colour.contrasting(0.7f));
        juce::Rectangle<int> edge = frame.expanded(1);
        for (const juce::Rectangle<int> &side : {edge.removeFromTop(1), edge.removeFromBottom(1),
                                                 edge.removeFromLeft(1), edge.removeFromRight(1)})
            pieces.addWithoutMerging(side);
    } else {
        pieces.add(g.getClipBounds());
        pieces.subtract(frame);
        g.setColour(colour.contrasting(0.05f));
    }
    for (const juce::Rectangle<int> &piece : pieces)
        g.fillRect(piece);
}

// ---- The grid ----------------------------------------------------------------------------------------

bool PatcherContentComponent::makeGridBrushImageCurrent()
{
    t_jrgba c{1, 1, 1, 1};
    if (jpatcher_get_editing_bgcolor(canvas->getPatcher(), &c) != 0)
        c = t_jrgba{1, 1, 1, 1};
    const juce::Colour colour = colourOf(c);
    double gx = 0, gy = 0;
    if (jpatcher_get_gridsize(canvas->getPatcher(), &gx, &gy) != 0 || gx == 0 || gy == 0) {
        cellWidth = cellHeight = 0;
        return false;
    }
    const double zoom = canvas->getZoomFactor();
    double cw = gx * zoom, ch = gy * zoom;
    if (!(cw > 0) || !(ch > 0) || !std::isfinite(cw) || !std::isfinite(ch)) {
        cellWidth = cellHeight = 0;
        return false;
    }
    // A cell narrower than a pixel has a line on every pixel, as a cell of
    // one pixel has; counting its cells one by one would take for ever.
    cw = juce::jmax(cw, 1.0);
    ch = juce::jmax(ch, 1.0);
    const bool lines = object_attr_getlong(canvas->getView(), gensym("grid")) != 0;
    if (cw == cellWidth && ch == cellHeight && lines == brushLines && colour == brushColour && (brush || largeGrid))
        return true;
    int tw = 0, th = 0;
    tile_of(cw, tw, widthDrift);
    tile_of(ch, th, heightDrift);
    cellWidth = cw;
    cellHeight = ch;
    brushLines = lines;
    brushColour = colour;
    brush.reset();
    largeGrid = tw > kGridLargestTile || th > kGridLargestTile;
    if (largeGrid)
        return true;
    brush = std::make_unique<juce::Image>(juce::Image::ARGB, juce::jmax(1, tw), juce::jmax(1, th), true);
    tileColumns.clear();
    tileRows.clear();
    each_cell(cw, tw, [&](int x) { tileColumns.push_back(x); });
    each_cell(ch, th, [&](int y) { tileRows.push_back(y); });
    juce::Graphics b(*brush);
    if (lines) {
        b.setColour(colour.contrasting(0.1f));
        for (int x : tileColumns)
            b.fillRect(x, 0, 1, th);
        for (int y : tileRows)
            b.fillRect(0, y, tw, 1);
    } else {
        b.setColour(colour.contrasting(0.2f));
        for (int x : tileColumns)
            for (int y : tileRows)
                b.fillRect(x, y, 1, 1);
    }
    return true;
}

void PatcherContentComponent::paintGridWithTiledImage(juce::Graphics &g)
{
    PatcherViewport *viewport = canvas->getViewport();
    if (!viewport || !makeGridBrushImageCurrent())
        return;
    // The area on screen now (a glide paints where it passes, not only
    // where it ends).
    const juce::Point<int> at = viewport->getViewPosition();
    const juce::Rectangle<int> visible(at.x, at.y, viewport->getMaximumVisibleWidth(),
                                       viewport->getMaximumVisibleHeight());
    const juce::Point<int> origin = canvas->getZoomController()->canvasToContent(0, 0);
    if (!brush) {
        paintLargeGrid(g, visible, origin);
        return;
    }
    const double fx = fraction(origin.x / cellWidth), fy = fraction(origin.y / cellHeight);
    // The tiles are whole pixels while the cells they stand for are not:
    // shifting the tiling by the drift gathered up to the visible area keeps
    // the lines on the cells there.
    const int ax = canvasToPixel(fx * cellWidth) - canvasToPixel((at.x / brush->getWidth()) * widthDrift);
    const int ay = canvasToPixel(fy * cellHeight) - canvasToPixel((at.y / brush->getHeight()) * heightDrift);
    // Lines of a translucent colour blend twice where they cross, in the
    // tile first: those keep to the tile.
    if (g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f ||
        (brushLines && !brushColour.contrasting(0.1f).isOpaque())) {
        g.setTiledImageFill(*brush, ax, ay, 1.0f);
        g.fillRect(visible);
        return;
    }
    // A solid fill blends a pixel as the tile's pixel of that colour over
    // it would, and the tile is transparent elsewhere: filling its lines or
    // dots alone gives the same pixels without blending the whole area.
    const juce::Rectangle<int> area = visible.getIntersection(g.getClipBounds());
    if (area.isEmpty())
        return;
    const int tw = brush->getWidth(), th = brush->getHeight();
    // The first tile at or left of (above) the area, as the tiling lays them.
    auto first_tile = [](int from, int offset, int size) {
        return offset + static_cast<int>(std::floor((static_cast<double>(from) - offset) / size)) * size;
    };
    const int x0 = first_tile(area.getX(), ax, tw), y0 = first_tile(area.getY(), ay, th);
    auto each_at = [](const std::vector<int> &in, int first, int size, int from, int to, auto &&f) {
        for (int tile = first; tile < to; tile += size)
            for (int at : in)
                if (tile + at >= from && tile + at < to)
                    f(tile + at);
    };
    if (brushLines) {
        g.setColour(brushColour.contrasting(0.1f));
        each_at(tileColumns, x0, tw, area.getX(), area.getRight(),
                [&](int x) { g.fillRect(x, area.getY(), 1, area.getHeight()); });
        each_at(tileRows, y0, th, area.getY(), area.getBottom(),
                [&](int y) { g.fillRect(area.getX(), y, area.getWidth(), 1); });
        return;
    }
    g.setColour(brushColour.contrasting(0.2f));
    each_at(tileRows, y0, th, area.getY(), area.getBottom(), [&](int y) {
        each_at(tileColumns, x0, tw, area.getX(), area.getRight(), [&](int x) { g.fillRect(x, y, 1, 1); });
    });
}

// Cells of more than kGridLargestTile pixels: the few lines or dots that
// cross the visible area, drawn one by one.
void PatcherContentComponent::paintLargeGrid(juce::Graphics &g, juce::Rectangle<int> visible,
                                             juce::Point<int> origin)
{
    const double firstx = std::floor((visible.getX() - origin.x) / cellWidth);
    const double firsty = std::floor((visible.getY() - origin.y) / cellHeight);
    auto lines_from = [](double first, double cell, int origin, int from, int to, auto &&f) {
        for (double k = first;; ++k) {
            const int at = canvasToPixel(origin + k * cell);
            if (at >= to)
                break;
            if (at >= from)
                f(at);
        }
    };
    if (brushLines) {
        g.setColour(brushColour.contrasting(0.1f));
        lines_from(firstx, cellWidth, origin.x, visible.getX(), visible.getRight(),
                   [&](int x) { g.fillRect(x, visible.getY(), 1, visible.getHeight()); });
        lines_from(firsty, cellHeight, origin.y, visible.getY(), visible.getBottom(),
                   [&](int y) { g.fillRect(visible.getX(), y, visible.getWidth(), 1); });
        return;
    }
    g.setColour(brushColour.contrasting(0.2f));
    lines_from(firstx, cellWidth, origin.x, visible.getX(), visible.getRight(), [&](int x) {
        lines_from(firsty, cellHeight, origin.y, visible.getY(), visible.getBottom(),
                   [&](int y) { g.fillRect(x, y, 1, 1); });
    });
}

// ---- Over the layers -----------------------------------------------------------------------------

void PatcherContentComponent::paintOverChildren(juce::Graphics &g)
{
    if (!canvas)
        return;
    if (canvas->isRubberBandShown()) {
        const juce::Rectangle<int> band = canvas->getRubberBand();
        g.setColour(juce::Colours::white);
        g.drawRect(band, 1);
        g.setColour(PatcherComponent::getBoxSelectionColour());
        g.fillRect(band);
    }
    if (canvas->isDragActive() && canvas->getView()) {
        t_rect r{};
        object_method(canvas->getView(), gensym("getvisiblecanvasrect"), &r);
        ZoomController *zoom = canvas->getZoomController();
        const juce::Point<int> a = zoom->canvasToContent(r.x, r.y);
        const juce::Point<int> b = zoom->canvasToContent(r.x + r.width, r.y + r.height);
        g.setColour(juce::Colours::mediumblue.withAlpha(0.25f));
        g.drawRect(juce::Rectangle<int>(a, b), 6);
    }
}

void PatcherContentComponent::resized()
{
    for (juce::Component *layer : getChildren())
        layer->setBounds(getLocalBounds());
}

// ---- Events for the canvas ---------------------------------------------------------------------------

void PatcherContentComponent::mouseMove(const juce::MouseEvent &e) { canvas->mouseMove(e); }
void PatcherContentComponent::mouseEnter(const juce::MouseEvent &e) { canvas->mouseEnter(e); }
void PatcherContentComponent::mouseExit(const juce::MouseEvent &e) { canvas->mouseExit(e); }
void PatcherContentComponent::mouseDown(const juce::MouseEvent &e) { canvas->mouseDown(e); }
void PatcherContentComponent::mouseDrag(const juce::MouseEvent &e) { canvas->mouseDrag(e); }
void PatcherContentComponent::mouseUp(const juce::MouseEvent &e) { canvas->mouseUp(e); }
void PatcherContentComponent::mouseDoubleClick(const juce::MouseEvent &e) { canvas->mouseDoubleClick(e); }

// The toolkit asks its keyboard traverser (Tab and Shift-Tab) here.
std::unique_ptr<juce::ComponentTraverser> PatcherContentComponent::createKeyboardFocusTraverser()
{
    return std::make_unique<PatcherKeyboardFocusTraverser>(canvas);
}

juce::String PatcherContentComponent::getTooltip() { return canvas ? canvas->getTooltip() : juce::String(); }

void PatcherContentComponent::updateTooltipBounds(const juce::String &tip, juce::Point<int> position,
                                                  juce::Rectangle<int> parentArea, juce::Rectangle<int> &bounds)
{
    if (canvas)
        canvas->updateTooltipBounds(tip, position, parentArea, bounds);
}

int PatcherContentComponent::getDelayBeforeTipAppears() { return canvas ? canvas->getDelayBeforeTipAppears() : 0; }
