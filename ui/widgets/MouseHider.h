// Hides the mouse pointer while the user types, until the mouse moves
// again. One for the program; main thread only.
#ifndef KIV_UI_WIDGETS_MOUSEHIDER_H
#define KIV_UI_WIDGETS_MOUSEHIDER_H

#include <juce_gui_basics/juce_gui_basics.h>

class MouseHider : private juce::MouseListener {
public:
    // Hides the pointer (nothing when it is hidden already); the next
    // move of the mouse shows it again.
    static void hideUntilMouseMoves();
    static bool isHidden();
    // Shows the pointer again at once (a window that goes, the program's
    // end).
    static void reveal();

private:
    static MouseHider &instance();
    void mouseMove(const juce::MouseEvent &) override;
    void mouseDrag(const juce::MouseEvent &) override;
    bool hidden = false;
    juce::Point<float> hiddenAt;
};

#endif
