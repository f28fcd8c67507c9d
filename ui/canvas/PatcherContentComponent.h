// The component a canvas's viewport scrolls: the parent of the canvas's six
// layers. Under them it paints the patcher's background (the plain colour
// while locked; unlocked, the editing colour, the frame of the size the
// patcher opens at, and the grid), over them the rubber band and the mark
// of a drag that could drop. It hands every mouse event to the canvas,
// answers the canvas's tips, and holds the keyboard focus of its children
// in the order boxes name ("nextfocus", "prevfocus"). Main thread only.
#ifndef KIV_UI_CANVAS_PATCHERCONTENTCOMPONENT_H
#define KIV_UI_CANVAS_PATCHERCONTENTCOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

#include "kiv/jgraphics.h"

class PatcherComponent;

class PatcherContentComponent : public juce::Component, public juce::TooltipClient {
public:
    // Tiles of the grid hold a whole number of cells and are about this
    // wide (pixels).
    static constexpr double kGridTileSize = 512.0;
    // A cell wider than this (pixels) is drawn line by line instead: its
    // tile would be an image of that size squared.
    static constexpr double kGridLargestTile = 2048.0;

    explicit PatcherContentComponent(PatcherComponent *canvas);
    ~PatcherContentComponent() override;

    PatcherComponent *getPatcherComponent() const { return canvas; }

    // A colour of the model as a toolkit colour (a channel that is NaN
    // counts as 0, the rest is held to 0..1).
    static juce::Colour colourOf(const t_jrgba &c);
    // The patcher's background: locked, its colour (less what a box showing
    // the view overrides, withOverride); unlocked, its editing colour (white
    // when it has none); opaque: alpha 1.
    static juce::Colour backgroundColour(PatcherComponent *canvas, bool withOverride, bool opaque);

    // The grid tile for the current zoom, grid size, "grid" and editing
    // colour, made again only when one of them changed; false: no grid.
    bool makeGridBrushImageCurrent();
    const juce::Image *getGridBrush() const { return brush.get(); }
    double getCellWidth() const { return cellWidth; }
    double getCellHeight() const { return cellHeight; }
    double getWidthDrift() const { return widthDrift; }
    double getHeightDrift() const { return heightDrift; }
    bool getBrushLines() const { return brushLines; }
    // The grid over the visible area: the tile's lines or dots filled one
    // by one where the tiling puts them (on a context without a scale),
    // the same pixels as the tile blended over the area at a fraction of
    // the cost; scaled, or lines of a translucent colour, the tile itself.
    void paintGridWithTiledImage(juce::Graphics &g);

    void paint(juce::Graphics &g) override;
    void paintOverChildren(juce::Graphics &g) override;
    void resized() override;

    void mouseMove(const juce::MouseEvent &e) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void mouseDoubleClick(const juce::MouseEvent &e) override;
    // Keys go to the canvas (its keyboard commands).
    bool keyPressed(const juce::KeyPress &key) override;
    bool keyStateChanged(bool isKeyDown) override;
    void focusGained(FocusChangeType) override {}
    void focusLost(FocusChangeType) override {}
    // Tab and Shift-Tab follow the boxes' "nextfocus" and "prevfocus".
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

    // Between the two calls (they nest), the repaints asked of the content
    // and its children are gathered into one area instead of each going up
    // to the window; the last end repaints that area. A move of many boxes
    // at once asks for the two areas of every box, cord and handle it
    // moves, and passing each up through every parent was about a quarter
    // of an arrow-key nudge of a thousand boxes.
    void beginGatheringRepaints();
    void endGatheringRepaints();

    juce::String getTooltip() override;
    void updateTooltipBounds(const juce::String &tip, juce::Point<int> position, juce::Rectangle<int> parentArea,
                             juce::Rectangle<int> &bounds) override;
    int getDelayBeforeTipAppears() override;

private:
    void paintFrame(juce::Graphics &g, juce::Colour colour, bool outline);
    void paintLargeGrid(juce::Graphics &g, juce::Rectangle<int> visible, juce::Point<int> origin);
    juce::Rectangle<int> openingFrame() const;

    class RepaintGatherer;

    PatcherComponent *canvas;
    std::unique_ptr<juce::Image> brush;
    // Where the tile's columns and rows of lines or dots lie within it.
    std::vector<int> tileColumns, tileRows;
    double cellWidth = 0, cellHeight = 0;
    double widthDrift = 0, heightDrift = 0;
    juce::Colour brushColour = juce::Colours::white;
    bool brushLines = false;
    bool largeGrid = false;

    JUCE_DECLARE_NON_COPYABLE(PatcherContentComponent)
};

#endif
