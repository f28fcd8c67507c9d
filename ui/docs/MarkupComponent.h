// The component that shows a markup text: a hypertext, in a viewport when
// asked for one, on a background colour; a clicked link sends its owner
// "action" with the link's action text. Main thread only.
#ifndef KIV_UI_DOCS_MARKUPCOMPONENT_H
#define KIV_UI_DOCS_MARKUPCOMPONENT_H

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/object.h"
#include "ui/widgets/HypertextComponent.h"

class MarkupComponent : public juce::Component, public HypertextComponent::Listener {
public:
    MarkupComponent(t_object *owner, bool withViewport);
    ~MarkupComponent() override;

    void setBorderSize(int border);
    void setBackgroundColor(juce::Colour colour);
    juce::Colour getBackgroundColor() const { return background; }
    HypertextComponent *getLayout() { return hypertext.get(); }
    juce::Viewport *getViewport() { return viewport.get(); }
    // The owner is told nothing more (its box goes first).
    void forgetOwner() { owner = nullptr; }

    void paint(juce::Graphics &g) override;
    void resized() override;
    void linkClicked(HypertextComponent *hypertext, const juce::String &action) override;

private:
    t_object *owner;
    std::unique_ptr<juce::Viewport> viewport;
    std::unique_ptr<HypertextComponent> hypertext;
    int border = 2;
    juce::Colour background{juce::Colours::transparentBlack};
};

#endif
