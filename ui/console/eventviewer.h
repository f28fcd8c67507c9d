// The console list: the rows of one console model that pass a filter,
// each measured once and laid out in lines at the list's width, painted as
// badge, time chip, device and source-name columns and wrapped text. The
// data model asks its viewer box for colours and tells it about clicks by
// messages; the component holds the variable-height list box. Main thread
// only.
#ifndef KIV_UI_CONSOLE_EVENTVIEWER_H
#define KIV_UI_CONSOLE_EVENTVIEWER_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kiv/object.h"
#include "kiv/symbol.h"
#include "ui/console/postrow.h"
#include "ui/dataview/IrregularListBox.h"

struct _kivpcre;

// What the list component asks of its data.
class EventViewerModel {
public:
    virtual ~EventViewerModel() = default;
    virtual int getNumRows(int &out) = 0;
    virtual int getCachedNumRows() = 0;
    virtual void getDataForRow(int row, juce::String &device, juce::String &name, juce::String &text) = 0;
    virtual void getBadgeForRow(int row, long &number) = 0;
    virtual int getLinesForRow(int row) = 0;
    virtual void getBackgroundRowColor(int row, juce::Colour &c) = 0;
    virtual void getSelectedBackgroundRowColor(int row, juce::Colour &c) = 0;
    virtual void getBackgroundColor(juce::Colour &c) = 0;
    virtual void getTextRowColor(int row, juce::Colour &c) = 0;
    virtual void getObjectTextColor(int row, bool hilite, juce::Colour &c) = 0;
    virtual void updateData() = 0;
    virtual juce::Font getFont() = 0;
    virtual void setFont(juce::Font font) = 0;
    virtual void setDestinationWidth(int width) = 0;
    virtual void selectionChanged() = 0;
    virtual void rowClicked(int row, const juce::MouseEvent &e) = 0;
    virtual void rowDoubleClicked(int row) = 0;
    virtual void mouseIsOverRow(int row) = 0;
    virtual void openFiles(const juce::StringArray &files) = 0;
    virtual bool getShowTimes() = 0;
    virtual float getTimeStampWidth() = 0;
    virtual juce::String getTimeStampForRow(int row) = 0;
    virtual void recalculateLastRow() = 0;
};

// The measures of one row: everything left of the text, and the text.
struct PRCache {
    unsigned char flags = 0;
    float titlewidth = 0;
    int textwidth = 0;
};

// A row's text as the toolkit's string: bytes that are not UTF-8 show as
// U+FFFD, so any row can be measured and drawn.
juce::String eventviewer_string(const char *text);
// A row's text as the list shows it: a text of more characters than the
// list lays out shows its start and an ellipsis (the row keeps it whole).
juce::String eventviewer_shown(const char *text);
inline constexpr int kEventViewerShownCharacters = 8192;
// The relative time text of a row this many milliseconds old.
juce::String eventviewer_timetext(double age);

class KivWindowEventViewerModel : public EventViewerModel {
public:
    // The box is asked for colours and told about clicks; null answers the
    // theme's defaults and drops the clicks.
    KivWindowEventViewerModel(t_object *console, t_object *box, juce::Font font);
    ~KivWindowEventViewerModel() override;

    int getNumRows(int &out) override;
    int getCachedNumRows() override { return cachedrows; }
    void getDataForRow(int row, juce::String &device, juce::String &name, juce::String &text) override;
    void getBadgeForRow(int row, long &number) override;
    int getLinesForRow(int row) override;
    void getBackgroundRowColor(int row, juce::Colour &c) override;
    void getSelectedBackgroundRowColor(int row, juce::Colour &c) override;
    void getBackgroundColor(juce::Colour &c) override;
    void getTextRowColor(int row, juce::Colour &c) override;
    void getObjectTextColor(int row, bool hilite, juce::Colour &c) override;
    void updateData() override;
    juce::Font getFont() override { return font; }
    void setFont(juce::Font f) override;
    void setDestinationWidth(int width) override;
    void selectionChanged() override;
    void rowClicked(int row, const juce::MouseEvent &e) override;
    void rowDoubleClicked(int row) override;
    void mouseIsOverRow(int row) override;
    void openFiles(const juce::StringArray &files) override;
    bool getShowTimes() override { return showtimes; }
    float getTimeStampWidth() override { return timestampwidth; }
    juce::String getTimeStampForRow(int row) override;
    void recalculateLastRow() override;

    // The filter's parts; a change takes effect at the next rebuild.
    void setFilterText(const std::string &text);  // looks for "/…/" at once
    const std::string &getFilterText() const { return filtertext; }
    void setKindFilter(int kind) { kindfilter = kind; }
    int getKindFilter() const { return kindfilter; }
    std::vector<t_object *> patchers, objects, devices;
    std::vector<t_symbol *> classes;
    t_object *tabpatcher = nullptr;
    void clearFilterLists();
    bool hasRegularExpression() const { return regexp != nullptr; }

    // The times column; line counts are recomputed when it changes.
    void setShowTimes(bool on);
    // The console model's "add": filters the newly listed rows.
    void incrementalUpdate();
    // Whether one console row passes the filter.
    bool performFilter(const Postrow *row);
    // Recomputes every line count (width, font or times column changed).
    void recalculateAllLines();

    Postrow *getRow(int row) const;
    const std::vector<Postrow *> &shownRows() const { return rows; }
    int findRow(const Postrow *row) const;
    // The cached measures of a shown row (null when not measured).
    const PRCache *measuresOf(const Postrow *row) const;
    size_t cachedMeasures() const { return cache.size(); }
    int getDestinationWidth() const { return destwidth; }
    t_object *console() const { return model; }
    t_object *box() const { return viewer; }
    int lineHeight() const;

private:
    void add(Postrow *row);
    PRCache measure(const Postrow *row);
    PRCache measureFixedWidth(const Postrow *row) const;
    int calculateRowLines(const Postrow *row, const PRCache &m) const;
    const PRCache &measuresFor(Postrow *row);
    void fontChanged();

    t_object *model;
    t_object *viewer;
    std::vector<Postrow *> rows;
    std::vector<int> lines;
    // Keyed by row; entries leave with their rows (a full rebuild keeps
    // only those of rows the console still lists), so a row made at a
    // freed row's address is measured afresh.
    std::unordered_map<const Postrow *, PRCache> cache;
    std::unordered_map<t_symbol *, float> namewidths;
    juce::Font font;
    bool fixedwidth = false;
    float charwidth = 0;
    long processed = 0;
    std::string filtertext;
    int kindfilter = -1;
    int cachedrows = 0;
    int destwidth = 500;
    _kivpcre *regexp = nullptr;
    bool showtimes = false;
    float timestampwidth = 0;
};

class EventViewerComponent : public juce::Component,
                             public juce::IrregularListBoxModel,
                             public juce::FileDragAndDropTarget,
                             public juce::Timer {
public:
    explicit EventViewerComponent(EventViewerModel *model);
    ~EventViewerComponent() override;

    // After any rebuild: forgets the hover row, re-measures the last row,
    // updates the list and repaints its last row.
    void refresh();
    juce::IrregularListBox &list() { return *listbox; }
    EventViewerModel *getModel() const { return model; }
    int hoverRow() const { return hover; }

    void resized() override;
    void paint(juce::Graphics &) override {}
    int getNumRows() override;
    int getLinesForRow(int row) override;
    void paintListBoxItem(int row, juce::Graphics &g, int width, int height, bool selected) override;
    void paintBackground(juce::Graphics &g, int x, int y, int width, int height) override;
    void listBoxItemMouseMoved(int row, const juce::MouseEvent &e) override;
    void listBoxItemClicked(int row, const juce::MouseEvent &e) override;
    void listBoxItemDoubleClicked(int row, const juce::MouseEvent &e) override;
    void selectedRowsChanged(int last) override;
    bool isInterestedInFileDrag(const juce::StringArray &) override { return true; }
    void fileDragEnter(const juce::StringArray &, int, int) override {}
    void fileDragMove(const juce::StringArray &, int, int) override {}
    void fileDragExit(const juce::StringArray &) override {}
    void filesDropped(const juce::StringArray &files, int, int) override;
    void timerCallback() override;
    // The edit keys the list does not take itself (copy, cut, delete,
    // save) run as the window's commands: the handler gets the command's
    // name and answers whether it ran it.
    bool keyPressed(const juce::KeyPress &key) override;
    std::function<bool(const char *command)> onCommand;

private:
    std::unique_ptr<juce::IrregularListBox> listbox;
    EventViewerModel *model;
    int hover = -1, lastx = -1, lasty = -1;
};

#endif
