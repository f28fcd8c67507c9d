// The colour cell: a rounded swatch of the cell's colour value (a plain
// colour, a colour that may be bound to a theme colour, or a fill). A
// click opens the program's colour popup on a hidden colour well, a drag
// carries the colour to other targets, and a colour dropped on it is taken
// over; every change reaches the client between a begin and an end of
// change. The popup and the well are kernel objects: the cell's proxy (a
// "nobox" object of its own) listens to them and forwards what they tell.
// Main thread only.
#ifndef KIV_UI_DATAVIEW_COLORCUSTOMCOMPONENT_H
#define KIV_UI_DATAVIEW_COLORCUSTOMCOMPONENT_H

#include <cstdint>

#include "graphics/style/fill.h"
#include "ui/dataview/DataTableComponent.h"

class ColorCustomComponent;

struct _colorcomponentproxy {
    t_object ob;
    ColorCustomComponent *cell;  // null once the cell goes
    int64_t lasthidetime;        // milliseconds, when the popup last went
    char inwelltransaction;
    char popupgone;
};
typedef struct _colorcomponentproxy t_colorcomponentproxy;

class ColorCustomComponent : public DataTableComponent, public juce::DragAndDropTarget {
public:
    ColorCustomComponent(DataViewComponent *owner, long options, t_symbol *optionsym);
    ~ColorCustomComponent() override;

    void setState() override;
    bool returnKeyPressed() override;
    void ownerClosing(bool forgood) override;
    void paint(juce::Graphics &g) override;
    void resized() override {}
    void mouseDown(const juce::MouseEvent &event) override;
    void mouseDrag(const juce::MouseEvent &event) override;
    void mouseUp(const juce::MouseEvent &event) override;

    // ---- juce::DragAndDropTarget ----
    bool isInterestedInDragSource(const SourceDetails &details) override;
    void itemDragEnter(const SourceDetails &details) override;
    void itemDragMove(const SourceDetails &) override {}
    void itemDragExit(const SourceDetails &details) override;
    void itemDropped(const SourceDetails &details) override;

    // Sends the colour as the value: four floats, or in dynamic mode 2
    // those, the theme colour's name and on.
    void handleColorChange(const t_jrgba &colour, bool on, t_symbol *name);
    void handleGradientColorChange(const t_fillspec &fill, bool inwelltransaction);
    void handleDynamicColorChangeNotification(t_symbol *name);
    // Reads the eleven-atom form; the displayed colour.
    t_jrgba handleSemanticValue(long ac, t_atom *av);
    juce::Image createColorBox() const;
    void popUpColourSelector();

    // ---- The proxy's notifications ----
    void popupHiding();
    void wellTransaction(bool begin);
    void clickInScreen();
    void forgetObject(t_object *sender);

    // ---- What the cell holds ----
    juce::Colour displayedColour() const;
    juce::Rectangle<float> swatchBounds() const;
    long getDynamicMode() const { return dynamicmode; }
    bool isDynamicOn() const { return dynamicon != 0; }
    t_symbol *getDynamicName() const { return dynamicname; }
    t_symbol *getDynamicLabel() const { return dynamiclabel; }
    bool isFillMode() const { return fillmode != 0; }
    bool isPopupShowing() const { return popupshowing != 0; }
    bool isInChange() const { return inchange != 0; }
    bool isDragHover() const { return draghover != 0; }
    t_object *getColourWell() const { return colourwell; }
    t_object *getColourPopup() const { return colourpopup; }
    t_colorcomponentproxy *getProxy() const { return proxy; }
    const t_fillspec &getFill() const { return fill; }

    // A value component: clamped to 0..1 with a NaN as 0, in 8 bits rounded.
    static juce::uint8 toByte(double component);
    static constexpr int64_t kReopenDelay = 500;

private:
    void applyPlain(long ac, t_atom *av);
    void applyFill(long ac, t_atom *av);
    void updateWell();
    void sendWellColour();
    void closePopup();
    void freeWell();
    void beginChange();
    void endChange();
    // The theme colour's name, label and colour of a dropped item.
    void takeDynamicOf(t_object *item);

    juce::Colour colour{0x00000000};
    char inchange = 0;
    char popupshowing = 0;
    char draghover = 0;
    char fillmode = 0;
    int32_t dynamicmode = 0;
    char dynamicon = 0;
    t_symbol *dynamicname;
    t_symbol *dynamiclabel = nullptr;
    juce::Colour dynamiccolour{0x00000000};
    t_fillspec fill;
    t_object *colourwellbox = nullptr;
    t_object *colourwell = nullptr;
    t_object *colourpopup = nullptr;
    t_colorcomponentproxy *proxy = nullptr;
    char dragging = 0;
};

#endif
