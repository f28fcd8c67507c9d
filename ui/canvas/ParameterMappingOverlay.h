// The veil over a canvas while its patcher is in mapping mode: the boxes
// whose parameters can be mapped stay clear and tinted in the mapping
// colour, the mapped ones carry a small mark, boxes that could become
// parameters are outlined with dashes, the learning box is framed, and a
// click names the parameter that learns the next control (or, on a box
// that could become one, with Command, makes it a parameter first). The
// canvas's viewport owns one, covering itself. Main thread only.
#ifndef KIV_UI_CANVAS_PARAMETERMAPPINGOVERLAY_H
#define KIV_UI_CANVAS_PARAMETERMAPPINGOVERLAY_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/rect.h"

struct symbol;
class PatcherComponent;
class BoxComponent;

class ParameterMappingOverlay : public juce::Component {
public:
    explicit ParameterMappingOverlay(PatcherComponent *canvas);

    // The view's mapping mode changed: on with the source type and (when
    // given) the source's colour, or off.
    void enableMapping(bool on, struct symbol *source, const t_jrgba *colour);
    // The canvas's content changed its visibility: the overlay shows while
    // the view maps.
    void updateVisibility(bool visible);

    juce::Colour getMappingColour() const { return colour; }
    struct symbol *getSourceType() const { return source; }
    // False for a patcher inside a hosted device: nothing is painted.
    bool paintsAnything() const { return paints; }

    void paint(juce::Graphics &g) override;
    void mouseDown(const juce::MouseEvent &e) override;

    // The box component under the point (overlay coordinates) that a click
    // there would map, looking through the overlays and the holders of
    // patchers shown inside boxes; null over anything else.
    BoxComponent *boxUnder(juce::Point<int> point);

private:
    void fadeIn();
    void fadeOut();
    void showContextMenu(BoxComponent *box, const juce::MouseEvent &e);

    PatcherComponent *canvas;
    juce::Colour colour{juce::Colours::red};
    struct symbol *source;
    bool paints;

    JUCE_DECLARE_NON_COPYABLE(ParameterMappingOverlay)
};

#endif
