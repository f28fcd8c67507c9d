// The magnifier: one round lens window floating over every window that
// shows the patcher under the mouse (or under the lens) at twice its canvas
// scale, through a second view of that patcher whose presentation, lock
// and selection follow the first. Toggled by the application's
// "magnifier". Main thread only.
#ifndef KIV_UI_CANVAS_PATCHERMAGNIFIERCOMPONENT_H
#define KIV_UI_CANVAS_PATCHERMAGNIFIERCOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "kiv/object.h"
#include "kiv/symbol.h"

class ClippedToPathComponent;
class PatcherComponent;

class PatcherMagnifierComponent : public juce::Component {
public:
    enum Mode { UnderCursor = 1, UnderCursorWithOption = 2, UnderMagnifier = 3 };
    static constexpr int kSize = 200;
    static constexpr float kOutline = 5.0f;

    explicit PatcherMagnifierComponent(t_object *magnifier);
    ~PatcherMagnifierComponent() override;

    void toggle();
    void updateWithScreenPosition(juce::Point<int> p);
    juce::Component *findComponentAt(juce::Point<int> p);
    void createPatcherview();
    void centerMagnifierOnPosition(juce::Point<int> p);
    void synchronizeAttr(t_symbol *name, bool fromSource);
    void settingsButtonClicked();
    // Lets the magnified view go (the lens shows its dark disc).
    void release();
    // The global mouse: moves and drags anywhere on the screen.
    void globalMouse(bool drag, juce::Point<int> screen, bool option);

    int getMode() const { return mode; }
    void setMode(int m) { mode = m; }
    t_object *getSourceView() const { return sourceView; }
    t_object *getFloatingView() const { return floatingView; }
    PatcherComponent *getMagnifiedCanvas() const;
    ClippedToPathComponent *getContentHolder() const { return holder.get(); }
    juce::Component *getSettingsButton() const { return settings.get(); }
    // The last screen position of the lens, kept for the run.
    static juce::Point<int> lastPosition;

    void paint(juce::Graphics &g) override;
    void resized() override;
    bool hitTest(int, int) override { return true; }
    void mouseMove(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &) override {}

private:
    juce::Point<int> lensCentre() const;
    void update();

    t_object *magnifier;
    int mode = UnderCursor;
    std::unique_ptr<juce::Component> settings;
    std::unique_ptr<ClippedToPathComponent> holder;
    juce::Path cornerPath, lensPath;
    juce::Point<int> dragStart;
    juce::Component::SafePointer<juce::Component> magnified;
    t_object *sourceView = nullptr;
    t_object *floatingView = nullptr;
    bool ignoreDrag = false;
    bool menuOpen = false;
};

// Makes the magnifier on first use and shows or hides its lens.
void magnifier_toggle_lens();
// The lens, or null before the first toggle (tests look at it).
PatcherMagnifierComponent *magnifier_component();

#endif
