// The part of the canvas and of its box components that drags reach: the
// toolkit's item, file and text drags arriving at a component become the
// drag messages ("acceptsdrag", "couldacceptdrag", "dragenter",
// "dragmove", "dragexit", "dragdrop", "dragfail") to a kernel object (the
// receiver) with a reference object (the view), so the patcher or box
// decides by its own methods what a drop does. Every drag names the one
// shared drag by its description text. Main thread only.
#ifndef KIV_UI_CANVAS_DRAGRECIPIENT_H
#define KIV_UI_CANVAS_DRAGRECIPIENT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/object.h"

struct t_jdrag;

class DragRecipient : public juce::DragAndDropTarget,
                      public juce::FileDragAndDropTarget,
                      public juce::TextDragAndDropTarget,
                      public juce::Timer {
public:
    // The component whose coordinates the positions are in (a box
    // component sets itself before each drop).
    explicit DragRecipient(juce::Component *component = nullptr);
    ~DragRecipient() override;

    // ---- juce::DragAndDropTarget ----
    bool isInterestedInDragSource(const SourceDetails &details) override;
    void itemDragEnter(const SourceDetails &details) override;
    void itemDragMove(const SourceDetails &details) override;
    void itemDragExit(const SourceDetails &details) override;
    void itemDropped(const SourceDetails &details) override;

    // The object a drop is handed to (fetched once and kept), and the view
    // it happens in (fetched before every use).
    virtual t_object *getDragReceiver() = 0;
    virtual t_object *getDragReference() = 0;

    // ---- juce::FileDragAndDropTarget ----
    bool isInterestedInFileDrag(const juce::StringArray &files) override;
    void fileDragEnter(const juce::StringArray &files, int x, int y) override;
    void fileDragMove(const juce::StringArray &files, int x, int y) override;
    void fileDragExit(const juce::StringArray &files) override;
    void filesDropped(const juce::StringArray &files, int x, int y) override;

    // ---- juce::TextDragAndDropTarget ----
    bool isInterestedInTextDrag(const juce::String &text) override;
    void textDragEnter(const juce::String &text, int x, int y) override;
    void textDragMove(const juce::String &text, int x, int y) override;
    void textDragExit(const juce::String &text) override;
    void textDropped(const juce::String &text, int x, int y) override;

    // ---- juce::Timer: the hover while the drag offers nothing ----
    void timerCallback() override;

    // The drag the description names (fetching the receiver on first
    // need and the reference each time); null without a receiver or when
    // the text names no drag.
    t_jdrag *getDrag(const juce::String &description);
    void setDragComponent(juce::Component *c) { dragComponent = c; }
    juce::Component *getDragComponent() const { return dragComponent; }
    static constexpr int kHoverInterval = 500;

protected:
    // The drop of files with the position in the component's coordinates
    // (the canvas converts first).
    void dropFiles(const juce::StringArray &files, int x, int y, juce::Point<int> screen);
    void dropItem(const SourceDetails &details, bool setScreenPosition);

private:
    t_object *receiver();
    bool askAccepts(t_jdrag *drag, t_object *rec, t_object *ref);
    void sendMove(t_jdrag *drag, juce::Component *source, juce::Point<int> position);
    t_jdrag *fileDrag(const juce::StringArray &files, char *isnew);
    // The start of every drop: the hover ends; a drag without actions
    // fails ("dragfail") and none is answered, else the drag.
    t_jdrag *dropping(t_jdrag *drag);

    t_object *dragReceiver = nullptr;
    bool receiverFetched = false;
    t_object *dragReference = nullptr;
    juce::Component *dragComponent = nullptr;
    t_jdrag *hoveredDrag = nullptr;
    juce::WeakReference<juce::Component> hoveredSource;
};

#endif
