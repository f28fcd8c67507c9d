/*
 * Hosts a hypertext, filling the component directly or through a scrolling viewport, and forwards
 * its link clicks to the owner. Border and size changes both end in a fresh layout.
 */
#include "ui/docs/MarkupComponent.h"

#include "kernel/base/symcache.h"
#include "kiv/message.h"

MarkupComponent::MarkupComponent(t_object *o, bool withViewport) : owner(o)
{
    if (withViewport) {
        viewport = std::make_unique<juce::Viewport>(juce::String());
        viewport->setWantsKeyboardFocus(false);
        hypertext = std::make_unique<HypertextComponent>(viewport.get());
        // False keeps ownership here; otherwise the viewport would delete the hypertext too.
        viewport->setViewedComponent(hypertext.get(), false);
        addAndMakeVisible(viewport.get());
    } else {
        hypertext = std::make_unique<HypertextComponent>(nullptr);
        addAndMakeVisible(hypertext.get());
    }
    hypertext->addLinkListener(this);
}

MarkupComponent::~MarkupComponent()
{
    hypertext->removeLinkListener(this);
    if (viewport) {
        // By member order the hypertext would be destroyed first, so the viewport releases it and
        // goes before it.
        viewport->setViewedComponent(nullptr, false);
        viewport.reset();
    }
    hypertext.reset();
}

void MarkupComponent::setBorderSize(int b)
{
    border = b;
    hypertext->setBorder(b, b);
    // Called directly because the bounds have not changed, yet the text needs a new layout.
    resized();
    repaint();
}

void MarkupComponent::setBackgroundColor(juce::Colour colour)
{
    background = colour;
    repaint();
}

void MarkupComponent::paint(juce::Graphics &g) { g.fillAll(background); }

void MarkupComponent::resized()
{
    if (viewport)
        viewport->setBounds(getLocalBounds());
    else
        hypertext->setBounds(getLocalBounds());
    hypertext->relayout();
}

void MarkupComponent::linkClicked(HypertextComponent *, const juce::String &action)
{
    if (!owner)
        return;
    // The owner may free this component while it handles the click.
    const juce::String copy = action;
    // The string lives only for this call, and no member is touched after it.
    object_method(owner, KIV_SYM("action"), const_cast<char *>(copy.toRawUTF8()));
}
