// Small tree items and pieces whose owners live elsewhere: the two rows of
// the recent-activity list (a date group's heading and one file of it),
// the text editor of the clearable search field that takes the focus only
// when pressed, the close button's click listener and the two-child holder
// of the drag list. They draw and forward; the owners decide. Main thread.
#ifndef KIV_UI_DATAVIEW_CALENDARITEMS_H
#define KIV_UI_DATAVIEW_CALENDARITEMS_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "kiv/object.h"

struct symbol;

// The row height of every calendar list (24 until the owner's "size").
void calendaritem_setrowheight(double height);
int calendaritem_rowheight();
// The file-kind icons belong to the file browser, which installs them;
// without it no icon is drawn.
using calendaritem_iconhook = juce::Image (*)(struct symbol *kind);
void calendaritem_seticonhook(calendaritem_iconhook hook);
// The theme colour of the name, transparent black when the theme lacks it.
juce::Colour calendaritem_themecolour(const char *name);

// A component that holds the object a dragged calendar row describes.
class CalendarDragSourceHolder {
public:
    virtual ~CalendarDragSourceHolder() = default;
    virtual t_object *getCalendarDragSource() = 0;
};

class CalendarStreamHeaderItem : public juce::TreeViewItem {
public:
    CalendarStreamHeaderItem(t_object *owner, void *category) : owner(owner), category(category) {}
    bool mightContainSubItems() override { return true; }
    int getItemWidth() const override { return -1; }
    int getItemHeight() const override { return 24; }
    void itemOpennessChanged(bool) override {}
    void paintItem(juce::Graphics &g, int width, int height) override;
    void paintOpenCloseButton(juce::Graphics &g, const juce::Rectangle<float> &area, juce::Colour background,
                              bool mouseover) override;
    void itemClicked(const juce::MouseEvent &e) override;
    void itemSelectionChanged(bool selected) override;

private:
    void fillBackground(juce::Graphics &g, int width, int height);
    t_object *owner;
    void *category;
};

class CalendarItem : public juce::TreeViewItem {
public:
    CalendarItem(t_object *owner, void *category, long index) : owner(owner), category(category), index(index) {}
    bool mightContainSubItems() override { return false; }
    int getItemWidth() const override { return -1; }
    int getItemHeight() const override { return calendaritem_rowheight(); }
    void paintItem(juce::Graphics &g, int width, int height) override;
    void itemClicked(const juce::MouseEvent &e) override;
    void itemDoubleClicked(const juce::MouseEvent &e) override;
    void itemSelectionChanged(bool selected) override;
    juce::String getTooltip() override;
    juce::var getDragSourceDescription() override;

private:
    t_object *owner;
    void *category;
    long index;
};

// A text editor that takes the keyboard focus only when pressed.
class UnfocusedTextEditor : public juce::TextEditor {
public:
    UnfocusedTextEditor();
    void mouseDown(const juce::MouseEvent &e) override;
    void focusLost(FocusChangeType cause) override;
};

class CloseButtonBoxListener : public juce::Button::Listener {
public:
    explicit CloseButtonBoxListener(t_object *box) : box(box) {}
    void buttonClicked(juce::Button *) override;

private:
    t_object *box;
};

class ClearableTextEditorListener {
public:
    virtual ~ClearableTextEditorListener() = default;
    virtual void clearButtonClicked(juce::TextEditor *) {}
    virtual void searchMenuItemChosen(juce::TextEditor *, int) {}
};

// Owns two children; the second goes first.
class DoubleHolderComponent : public juce::Component {
public:
    DoubleHolderComponent(juce::Component *first, juce::Component *second);
    ~DoubleHolderComponent() override;

private:
    std::unique_ptr<juce::Component> first, second;
};

#endif
