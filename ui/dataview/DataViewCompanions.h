// Three small companions of the data view's component: the caption that
// shows a column header's full text above a header cut short, the round
// "i" button over a hovered cell whose bubble gives the cell's clue, and
// the transparent cover that catches the next click while a cell's popup
// is open. Main thread only; the data view's component owns all three.
#ifndef KIV_UI_DATAVIEW_DATAVIEWCOMPANIONS_H
#define KIV_UI_DATAVIEW_DATAVIEWCOMPANIONS_H

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/object.h"

class DataViewComponent;
class MyBubbleMessageComponent;

class TableHeaderCaptionComponent : public juce::Component {
public:
    explicit TableHeaderCaptionComponent(const juce::String &t) : text(t) {}
    void paint(juce::Graphics &g) override;
    const juce::String &getText() const { return text; }
    // The captions' font (and the one their widths are measured in).
    static juce::Font captionFont();

private:
    juce::String text;
};

// Listens to the table's header (children included) for the pointer.
class TableHeaderCaptionTracker : public juce::MouseListener, public juce::ComponentListener {
public:
    explicit TableHeaderCaptionTracker(DataViewComponent *owner);
    ~TableHeaderCaptionTracker() override;

    void mouseEnter(const juce::MouseEvent &event) override;
    void mouseMove(const juce::MouseEvent &event) override;
    void mouseExit(const juce::MouseEvent &event) override;
    void componentBeingDeleted(juce::Component &component) override;

    void showCaption();
    // The caption's screen rectangle for the text over the tracked column;
    // false when the column is not shown.
    bool determineCaptionPosition(juce::Rectangle<int> &out, const juce::String &text) const;
    TableHeaderCaptionComponent *getCaption() const { return caption.get(); }
    int getColumnId() const { return columnid; }

private:
    int columnAt(const juce::MouseEvent &event) const;
    void removeCaption();

    DataViewComponent *owner;
    int columnid = 0;
    std::unique_ptr<TableHeaderCaptionComponent> caption;
};

class InfoButtonComponent : public juce::Component, public juce::Timer {
public:
    // The bounds are in screen coordinates: the button is a window of its own.
    InfoButtonComponent(DataViewComponent *owner, juce::Rectangle<int> screenbounds, juce::Colour fill,
                        juce::Colour symbol);
    ~InfoButtonComponent() override;

    void mouseEnter(const juce::MouseEvent &event) override;
    void mouseExit(const juce::MouseEvent &event) override;
    void mouseUp(const juce::MouseEvent &) override {}
    void paint(juce::Graphics &g) override;
    void timerCallback() override;
    void showBubble();
    MyBubbleMessageComponent *getBubble() const { return bubble.get(); }
    juce::Colour getFillColour() const { return fillcolour; }
    juce::Colour getSymbolColour() const { return symbolcolour; }

    static constexpr int kShowDelay = 200;

    void *section = nullptr;
    int row = -1;
    int columnid = -1;

private:
    DataViewComponent *owner;
    juce::Colour symbolcolour;
    juce::Colour fillcolour;
    std::unique_ptr<MyBubbleMessageComponent> bubble;
};

class DataViewClickScreenComponent : public juce::Component {
public:
    DataViewClickScreenComponent(DataViewComponent *owner, t_object *target);
    // Tells the target; the screen stays until its target or owner deletes it.
    void mouseDown(const juce::MouseEvent &event) override;
    t_object *getTarget() const { return target; }

private:
    DataViewComponent *owner;
    t_object *target;
};

#endif
