// The interactive components a data view places over its cells when the
// client asks for them: check boxes, text fields, sliders and menus. Each
// is built by the view and talks to the client only through it; the cell's
// column name and row id are looked up again at every message, so a cell
// whose row went meanwhile sends nothing. Main thread only.
#ifndef KIV_UI_DATAVIEW_DATATABLECOMPONENT_H
#define KIV_UI_DATAVIEW_DATATABLECOMPONENT_H

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "graphics/menu/lookandfeel.h"
#include "kiv/symbol.h"
#include "ui/dataview/jdataview_internal.h"

class DataViewComponent;
class CheckBoxToggleButton;
class DataTableComponent;

// Tells the cell of the pointer entering and leaving any of its children,
// so moving onto the cell's own label or button is an exit and an enter.
class DataTableMouseListener : public juce::MouseListener {
public:
    explicit DataTableMouseListener(DataTableComponent *c) : cell(c) {}
    void mouseEnter(const juce::MouseEvent &event) override;
    void mouseExit(const juce::MouseEvent &event) override;

private:
    DataTableComponent *cell;
};

class DataTableComponent : public juce::Component {
public:
    DataTableComponent(DataViewComponent *owner, long options, t_symbol *optionsym);
    ~DataTableComponent() override;

    virtual void initialize() {}
    virtual void setState() {}
    virtual void notifyClicked();
    virtual void notifyDrag() {}
    virtual void notifyContextualClicked();
    virtual bool returnKeyPressed() { return false; }
    virtual void setRowRef(void *rowid) { rowref = rowid; }
    virtual void *getRowRef() const { return rowref; }
    virtual void changeValue(const juce::String &) {}
    virtual void edit() {}
    virtual bool isEditing() const { return false; }
    virtual bool shouldNotPaint() const { return false; }
    virtual void ownerClosing(bool) {}

    // Whether the view may give this component another row of the same
    // kind and options as the table scrolls, rather than make a new one:
    // only kinds whose setState reads everything a row shows, and only
    // while no press, editor, drag, menu or dialog of the cell is under
    // way (each of those finishes with the row it began on).
    bool canTakeAnotherRow() const { return holds == 0 && keepsNoRowState() && !isMouseButtonDown(true); }
    // Made by the view as the given kind; reused only for that kind.
    void setKind(long k) { kind = k; }
    long getKind() const { return kind; }

    // Marks the cell busy for a call that runs a menu, a dialog or the
    // client and reads the cell's row afterwards; the cell may go meanwhile.
    class Hold {
    public:
        explicit Hold(DataTableComponent *c) : cell(c) { ++c->holds; }
        ~Hold()
        {
            if (cell)
                --cell->holds;
        }
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;

    private:
        juce::Component::SafePointer<DataTableComponent> cell;
    };

    void mouseEnter(const juce::MouseEvent &event) override;
    void mouseExit(const juce::MouseEvent &event) override;
    void paint(juce::Graphics &g) override;
    void resized() override {}

    // Where the cell stands; set by the view before every refresh.
    void place(t_jdv_section *s, int r, int c)
    {
        section = s;
        row = r;
        columnid = c;
    }
    t_jdv_section *getSection() const { return section; }
    int getRow() const { return row; }
    int getColumnId() const { return columnid; }
    long getOptions() const { return options; }
    t_symbol *getOptionSymbol() const { return optionsym; }
    DataViewComponent *getOwner() const { return owner; }
    juce::uint32 createdTime() const { return created; }
    void resetCreatedTime() { created = juce::Time::getApproximateMillisecondCounter(); }

    // The up and down triangles of the menu-like cells, left edge at x.
    void drawArrows(juce::Graphics &g, double x);
    // The separator line along the bottom edge when the view paints one.
    void drawSeparator(juce::Graphics &g);

    // The column's name and the row's id now; null when either is gone.
    t_jcolumn *column() const;
    void *rowId() const;
    // The view's client; null once the view is detached.
    t_object *cellClient() const;
    // The headers' colour of the cells' menus.
    static t_jrgba menuHeaderColour();
    // The atoms as text (atom_gettext's flags); empty without atoms.
    static juce::String atomsText(long ac, t_atom *av, long flags = 0);
    static juce::String translated(const char *text);

protected:
    // True for kinds that hold nothing of their row between refreshes
    // beyond what setState sets again, at this moment.
    virtual bool keepsNoRowState() const { return false; }

    DataViewComponent *owner;
    t_jdv_section *section = nullptr;
    int row = -1;
    int columnid = -1;
    void *rowref = nullptr;
    long options;
    std::unique_ptr<DataTableMouseListener> listener;
    juce::uint32 created;
    t_symbol *optionsym;
    long kind = 0;
    int holds = 0;
};

// ---- Menus --------------------------------------------------------------------------------------------

// Shows a cell's popup menu over the screen area with the given standard
// item height and answers the chosen id (0 for none). Tests replace it to
// read what a cell offers and to choose without a modal loop.
using CellMenuRunner = int (*)(juce::PopupMenu &menu, juce::Rectangle<int> area, int itemheight);
void cellmenu_setrunner(CellMenuRunner runner);
int cellmenu_run(juce::PopupMenu &menu, juce::Rectangle<int> area, int itemheight);
// The height of one item of the cells' menus (the look's ideal height for
// 1.6 times the standard font height) and that font height.
int cellmenu_itemheight();
double cellmenu_fontheight();

// ---- Text cells ---------------------------------------------------------------------------------------

class BoxyLabelLookAndFeel : public KivLookAndFeel {
public:
    void drawLabel(juce::Graphics &g, juce::Label &label) override;
    // The one instance every label shares (a look was made with each
    // label, as many as a scroll step shows cells anew): made on first
    // use, deleted when the toolkit shuts down.
    static BoxyLabelLookAndFeel &shared();
};

class BoxyLabel : public juce::Label, private juce::Timer {
public:
    // Refuses every character of its text in what the editor inserts.
    class DisallowedCharactersInputFilter : public juce::TextEditor::InputFilter {
    public:
        explicit DisallowedCharactersInputFilter(const juce::String &refused) : disallowed(refused) {}
        juce::String filterNewText(juce::TextEditor &editor, const juce::String &text) override;
        static juce::String strip(const juce::String &text, const juce::String &refused);

    private:
        juce::String disallowed;
    };

    BoxyLabel(DataTableComponent *cell, juce::Label::Listener *listener);
    ~BoxyLabel() override;

    void setDraggable(bool fractional)
    {
        draggable = true;
        this->fractional = fractional;
    }
    bool isDragging() const { return dragging; }
    // The step of a fractional drag pressed at x of this label.
    double determineIncrement(int x) const;
    static double determineIncrement(const juce::String &text, const juce::Font &font, int x0, int x);

    void showEditor();
    void hideEditor(bool discard);
    void textWasEdited() override;
    void paint(juce::Graphics &g) override;

    // The colours the look paints the label with, found once and again only
    // after a colour of the label or its look changed: finding a colour
    // makes the toolkit build the colour's name, and three a cell on every
    // paint were a scroll step's cost.
    struct PaintColours {
        juce::Colour background, text, outline;
    };
    const PaintColours &paintColours();
    // The text's colour set only when it differs from the one painted.
    void setTextColour(juce::Colour colour);
    void mouseDown(const juce::MouseEvent &event) override;
    void mouseDrag(const juce::MouseEvent &event) override;
    void mouseUp(const juce::MouseEvent &event) override;
    void mouseDoubleClick(const juce::MouseEvent &event) override;
    void inputAttemptWhenModal() override;

protected:
    void editorAboutToBeHidden(juce::TextEditor *editor) override;
    juce::TextEditor *createEditorComponent() override;
    void colourChanged() override;
    void lookAndFeelChanged() override;

private:
    void timerCallback() override;
    void beginDrag(const juce::MouseEvent &event);
    void dragStep(int screeny);
    void endDrag();

    DataTableComponent *cell;
    juce::Label::Listener *textlistener;
    bool draggable = false;
    bool fractional = false;
    bool dragging = false;
    bool released = true;
    int lastscreeny = 0;
    long wholevalue = 0;
    double fractionalvalue = 0;
    double step = 0.01;
    juce::Point<int> pressscreen;
    juce::MouseCursor savedcursor;
    PaintColours colours;
    bool coloursknown = false;
};

class BoxyTextButton : public juce::TextButton {
public:
    class BoxyTextButtonLookAndFeel : public KivLookAndFeel {
    public:
        juce::Font getTextButtonFont(juce::TextButton &button, int height) override;
    };
    explicit BoxyTextButton(const juce::String &caption);
    ~BoxyTextButton() override;

private:
    BoxyTextButtonLookAndFeel lookandfeel;
};

class LabelCustomComponent : public DataTableComponent, public juce::Label::Listener, public juce::Button::Listener {
public:
    LabelCustomComponent(DataViewComponent *owner, long options, t_symbol *optionsym);
    ~LabelCustomComponent() override;

    void setState() override;
    void notifyDrag() override;
    bool returnKeyPressed() override;
    void changeValue(const juce::String &text) override;
    void edit() override;
    bool isEditing() const override;
    bool shouldNotPaint() const override;

    void paint(juce::Graphics &g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent &event) override;
    void lookAndFeelChanged() override;
    void labelTextChanged(juce::Label *label) override;
    void buttonClicked(juce::Button *button) override;

    // Opens the unit menu or the choice list.
    void doMouseDown(bool frommouse);
    BoxyLabel *getLabel() const { return label.get(); }
    BoxyTextButton *getButton() const { return button.get(); }
    // Sends the text as the cell's value; nothing once the view is gone.
    static void changeValueInternal(const juce::String &text, juce::Component::SafePointer<DataViewComponent> view,
                                    t_jdv_section *section, int row, int columnid, long options);

    static constexpr long kUnitBits = 0x80 | 0x8000;
    static constexpr long kMenuBits = 0x80 | 0x800 | 0x8000;

protected:
    bool keepsNoRowState() const override { return !label->isBeingEdited() && !label->isDragging(); }

private:
    int unitWidth() const;
    void chooseFile();
    void setTextAsEdit(const juce::String &text);

    std::unique_ptr<BoxyLabel> label;
    std::unique_ptr<BoxyTextButton> button;
    int buttonwidth = 0;
};

// ---- Menu, slider and check-box cells --------------------------------------------------------------

class MenuCustomComponent : public DataTableComponent {
public:
    MenuCustomComponent(DataViewComponent *owner, long options, t_symbol *optionsym);
    ~MenuCustomComponent() override;

    void setState() override;
    bool returnKeyPressed() override;
    void paint(juce::Graphics &g) override;
    void mouseDown(const juce::MouseEvent &event) override;
    void popupMenu();
    // The font menu; the row of the current font among the recent ones,
    // -1 when it is not one of them.
    int populateFontMenu(juce::PopupMenu &menu, t_symbol *current, int *headercount);
    long getCurrentIndex() const { return currentindex; }

protected:
    bool keepsNoRowState() const override { return true; }

private:
    long currentindex = 0;
    std::vector<t_symbol *> recentfonts;
    std::vector<t_symbol *> favoritefonts;
};

class SliderCustomComponent : public DataTableComponent, public juce::Slider::Listener {
public:
    SliderCustomComponent(DataViewComponent *owner, long options, t_symbol *optionsym);
    ~SliderCustomComponent() override;
    void setState() override;
    void sliderValueChanged(juce::Slider *slider) override;
    void resized() override;
    juce::Slider &getSlider() { return slider; }

private:
    juce::Slider slider;
};

class CheckBoxCustomComponent : public DataTableComponent, public juce::Button::Listener {
public:
    CheckBoxCustomComponent(DataViewComponent *owner, long options, t_symbol *optionsym);
    ~CheckBoxCustomComponent() override;
    void setState() override;
    bool returnKeyPressed() override;
    void buttonClicked(juce::Button *button) override;
    void buttonStateChanged(juce::Button *button) override;
    void resized() override;
    juce::ToggleButton &getToggle();

protected:
    bool keepsNoRowState() const override { return !clicked; }

private:
    std::unique_ptr<CheckBoxToggleButton> toggle;
    long stored = 0;
    bool clicked = false;
};

#endif
