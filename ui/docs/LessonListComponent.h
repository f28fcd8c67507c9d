// The lesson browser's list: one row of 100 pixels per lesson (its title,
// description, status and cover, a play or download button on the row
// under the pointer), drawn from what the browser's list object answers,
// and the bubble that tells a lesson's status, title and length. The
// browser owns the list object; this part only draws and tracks the
// mouse. Main thread only.
#ifndef KIV_UI_DOCS_LESSONLISTCOMPONENT_H
#define KIV_UI_DOCS_LESSONLISTCOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "kiv/object.h"

struct t_lesson;

// What the list asks of its owner, by message (A_CANT):
//   "getitemcount" (long *count)
//   "getitem" (long row, t_jsurface **cover, const char **title,
//              const char **description, const char **statustext,
//              const char **datetext, long *status, long *isnew)
//   "itemclicked" (long row, long x, long y)
class LessonList : public juce::ListBoxModel {
public:
    explicit LessonList(t_object *owner) : owner(owner) {}
    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics &, int width, int height, bool selected) override;
    void selectedRowsChanged(int) override {}

    t_object *const owner;
    int hovered = -1;
    bool pressed = false;
    bool overButton = false;
    int lastWidth = 0;
};

class LessonListComponent : public juce::Component {
public:
    static constexpr int kRowHeight = 100;

    explicit LessonListComponent(t_object *owner);
    ~LessonListComponent() override;

    void mouseMove(const juce::MouseEvent &e) override { handleMouse(e, false); }
    void mouseEnter(const juce::MouseEvent &e) override { handleMouse(e, false); }
    void mouseExit(const juce::MouseEvent &e) override { handleMouse(e, false); }
    void mouseDrag(const juce::MouseEvent &e) override { handleMouse(e, true); }
    void mouseDown(const juce::MouseEvent &e) override { handleMouse(e, true); }
    void mouseUp(const juce::MouseEvent &e) override;
    void resized() override;

    // The hover from a point of the list box (its coordinates).
    void handleMouse(juce::Point<int> inList, bool pressed);
    LessonList &getModel() { return *model; }
    juce::ListBox &getListBox() { return *list; }

private:
    void handleMouse(const juce::MouseEvent &e, bool pressed);

    t_object *const owner;
    std::unique_ptr<LessonList> model;
    std::unique_ptr<juce::ListBox> list;
};

class LessonBubble : public juce::BubbleComponent, public juce::Timer {
public:
    static constexpr int kShowMs = 2500;

    explicit LessonBubble(t_lesson *lesson);
    void getContentSize(int &width, int &height) override;
    void paintContent(juce::Graphics &, int width, int height) override;
    void timerCallback() override;

    t_lesson *const lesson;
};

#endif
