// The snapshot window (see snapshotwindow.h): "snapshotwindow", the nobox
// object that owns the window's patcher and holds the commands, and
// "snapshotlistview", its one box, whose component shows the list.
//
// The list box's first row is the section header, so list-box row r + 1 is
// snapshot r; the rules below number snapshots from 0 and leave the header
// to the component.
#include "app/panels/snapshotwindow.h"
#include "app/panels/tablewindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <algorithm>

#include "graphics/draw/jgraphics_internal.h"
#include "graphics/menu/lookandfeel.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/classdefer.h"
#include "kiv/atom.h"
#include "kiv/attrdict.h"
#include "kiv/sysmem.h"
#include "kiv/qelem.h"
#include "kiv/attr.h"
#include "kiv/classfactory.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/eventcontext.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeom.h"
#include "kiv/jcolor.h"
#include "kiv/jgraphics.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherservices.h"
#include "kiv/jsvg.h"
#include "kiv/message.h"
#include "kiv/newargs.h"
#include "kiv/path.h"
#include "kiv/registry.h"
#include "kiv/subclass.h"
#include "kiv/symbol.h"
#include "kiv/translate.h"
#include "ui/dataview/HierarchicalListBox.h"

// Shows the snapshots of one object in a list and turns clicks, keys, drags and toolbar commands
// into messages to that object. The window object picks the object shown, from the selection in
// the view it follows or from its first argument, and passes it to the list box as "refobject"; a
// JUCE component made per view draws the rows. Row actions travel the other way: component to box
// message, box to its owner, owner to a command that reads the selected row back from the box.
// Changes return as notifications, which refresh the list and clamp its selection. The box keeps
// the selection itself while it has no component, so commands work without a view. Classes are
// built on first use, and windows still open are freed at shutdown.
class SnapshotListComponent;

// The row fields are snapshot numbers from 0, with -1 for none, so listview_new has to set them: a
// zero would name the first snapshot.
struct t_snapshotlistview {
    t_jbox box;
    SnapshotListComponent *component;  // owned while the box has a view
    t_symbol *fontname;
    double scrollpos;
    // The object whose snapshots are listed. The window sets it through the "refobject" attribute,
    // whose setter also refreshes the list.
    t_object *refobject;
    // Receives what the box is asked to do, through send_owner. The popup code also casts it to
    // t_snapshotwindow, so it has to be a snapshot window.
    t_object *owner;
    // Snapshot whose name is being edited, or -1. Writing it through the attribute refreshes the
    // list, and that refresh is what opens or closes the editor.
    t_atom_long rowtoedit;
    // Set when a drag is described, cleared on mouse up; -1 otherwise. mouseDrag does nothing
    // while it is negative.
    t_atom_long draggedrow;
    // The gap the dragged row would drop into, counted before the row is taken out: 0 is above the
    // first snapshot.
    t_atom_long insertionindex;
    // Unlike selected, it keeps its value when the selection is cleared or moves to the "New..."
    // row. cmd_add hands it to "proposename".
    t_atom_long lastselectedrow;
    char focused;
    t_atom_long selected;  // the selected snapshot, -1 none; the component's when there is one
};

// Every pointer here except the holder's two is watched by notification: window_notify sets it to
// null when its object is freed, so the other functions test for null before use.
struct t_snapshotwindow {
    t_object ob;
    t_object *patcher;  // owned
    t_object *view;
    t_object *listbox;
    // The object the window is docked in, from the second creation argument; null when the window
    // opens on its own.
    t_object *holder;
    // Filled by the holder's "getholder". follow_active compares the active window with it, so
    // activating some other window does not change what is followed.
    t_object *holderwindow;
    // The holder's current tab view. Its selected boxes decide which object is shown; while it is
    // null the window keeps the object it was made with.
    t_object *followed;
    t_object *app;
    t_object *snapshots;
    // Nonzero between the followed view's "startdrag" and "enddrag", when selection changes are
    // ignored.
    char dragging;
};

namespace {

t_symbol *S(const char *text) { return gensym(text); }

// Stays null until registration succeeds. window_new refuses to run without it, and
// snapshotwindow_build takes a set value as a sign that its work is done.
t_kivclass *s_windowclass = nullptr;
// The snapshot windows open: no document owns them, so the program's end
// frees those still open.
std::vector<t_object *> s_openwindows;
t_kivclass *s_listclass = nullptr;
// Shared by all snapshot windows: whether an empty selection shows the patcher's own snapshots. A
// toggle rechecks just the window that ran the command.
bool s_patchersnapshots = true;

// A null object answers 0, so callers can ask for the number of snapshots with nothing shown and
// get an empty list.
t_atom_long ask_long(t_object *o, const char *message)
{
    return o ? reinterpret_cast<t_atom_long>(object_method(o, S(message))) : 0;
}
// The argument travels as a pointer-sized value, which is how an untyped message carries an
// integer.
t_atom_long ask_long(t_object *o, const char *message, t_atom_long arg)
{
    return o ? reinterpret_cast<t_atom_long>(object_method(o, S(message), reinterpret_cast<void *>(arg))) : 0;
}

// The list's edits with two arguments are typed messages: sent as atoms.
void send_two(t_object *o, const char *message, t_atom_long index, t_atom_long value)
{
    t_atom a[2];
    atom_setlong(a, index);
    atom_setlong(a + 1, value);
    object_method_typed(o, S(message), 2, a, nullptr);
}

void send_index(t_object *o, const char *message, t_atom_long index)
{
    t_atom a;
    atom_setlong(&a, index);
    object_method_typed(o, S(message), 1, &a, nullptr);
}

// The snapshot-command context: inside it the list sends its edits through
// the patcher controller, so that they can be undone.
struct SnapshotCommand {
    // Begin and end are tied to the scope, so an early return cannot leave the context open.
    // Copying is deleted because a copy would end the same context twice.
    explicit SnapshotCommand(t_object *snapshots) { eventcontext_begin(2, 0, 772, snapshots); }
    ~SnapshotCommand() { eventcontext_end(); }
    SnapshotCommand(const SnapshotCommand &) = delete;
    SnapshotCommand &operator=(const SnapshotCommand &) = delete;
};

// A name the theme cannot resolve gives grey, so painting goes on with a visible colour.
juce::Colour theme_colour(const char *name)
{
    t_jrgba c{0, 0, 0, 1};
    if (jcolor_getcolor(S(name), &c, nullptr) != 0)
        return juce::Colours::grey;
    return juce::Colour::fromFloatRGBA(static_cast<float>(c.red), static_cast<float>(c.green),
                                       static_cast<float>(c.blue), static_cast<float>(c.alpha));
}


void listview_refresh(t_snapshotlistview *x);

}  // namespace

// ---- The rules --------------------------------------------------------------------------------

SnapshotClickZone snapshotlist_clickzone(int x, bool popupmodifiers)
{
    if (x < 42)
        return kSnapshotClickRestore;
    if (x <= 53)
        return kSnapshotClickEmbed;
    return popupmodifiers ? kSnapshotClickPopup : kSnapshotClickSelect;
}

// The insertion gap is counted with the dragged row still in place, and taking that row out moves
// later rows up by one. Dragging 1 to gap 4 gives index 3; dragging 3 to gap 1 gives 1; dragging 2
// to gap 3, its own lower edge, gives 2, no move.
long snapshotlist_droptarget(long dragged, long insertion) { return insertion > dragged ? insertion - 1 : insertion; }

// With 3 snapshots, -1 goes to 0, 0 to 1, and 2 stays at 2: it stops at the last one and does not
// wrap. An empty list gives -1.
long snapshotlist_nextrow(long selected, long count)
{
    if (count <= 0)
        return -1;
    if (selected < 0)
        return 0;
    return selected + 1 < count ? selected + 1 : count - 1;
}

// Keeps a selection valid after the list has shrunk: with 3 left, 4 becomes 2 and 1 stays 1. With
// none left, 0 becomes -1.
long snapshotlist_fixrow(long selected, long count)
{
    if (selected >= count)
        return count > 0 ? count - 1 : -1;
    return selected < 0 ? -1 : selected;
}

// The order is a contract with sectionItemClicked, whose table of messages is indexed by the
// chosen position. The strings are static and untranslated; the caller translates them.
void snapshotlist_popupitems(bool embedded, const char *items[7])
{
    static const char *const names[7] = {"Restore Snapshot", "Snapshot",        "Add Snapshot",  "Embed Snapshot",
                                         "Rename Snapshot",  "Delete Snapshot", "Show in Finder"};
    for (int i = 0; i < 7; ++i)
        items[i] = names[i];
    if (embedded)
        items[3] = "Unembed Snapshot";
}

// Gives indexes into the model's seven icons, or -1 for no icon when there is no object or the row
// is out of range, which covers the "New..." row. Either output pointer may be null.
void snapshotlist_rowicons(t_object *snapshots, long row, int *icon, int *side)
{
    int main = -1, second = -1;
    if (snapshots && row >= 0 && row < ask_long(snapshots, "getnumsnapshots")) {
        if (row != ask_long(snapshots, "getcurrentsnapshot"))
            main = 1;
        else
            main = object_attr_getlong(snapshots, S("snapshotvalid")) ? 0 : 2;
        const bool embedded = ask_long(snapshots, "getembedsnapshot", row) != 0;
        // The row's parity picks the variant recoloured for that stripe. Embedded rows 0 and 1
        // give 3 and 4; rows 2 and 3, not embedded, give 5 and 6.
        second = (embedded ? 3 : 5) + static_cast<int>(row & 1);
    }
    if (icon)
        *icon = main;
    if (side)
        *side = second;
}

// Returns true once the message has been sent, whatever the object makes of it. A name that is
// empty or all white space is refused, so the old one stays.
bool snapshotlist_rename(t_object *snapshots, long row, const char *name)
{
    if (!snapshots || !name)
        return false;
    bool blank = true;
    for (const char *c = name; *c; ++c)
        if (!std::isspace(static_cast<unsigned char>(*c)))
            blank = false;
    if (blank || row < 0 || row >= ask_long(snapshots, "getnumsnapshots"))
        return false;
    SnapshotCommand context(snapshots);
    t_atom a[2];
    atom_setlong(a, row);
    atom_setsym(a + 1, S(name));
    object_method_typed(snapshots, S("setsnapshotname"), 2, a, nullptr);
    return true;
}

bool snapshotwindow_patchersnapshots() { return s_patchersnapshots; }
void snapshotwindow_setpatchersnapshots(bool on) { s_patchersnapshots = on; }

t_object *snapshotwindow_listbox(t_object *window)
{
    return window ? reinterpret_cast<t_snapshotwindow *>(window)->listbox : nullptr;
}
t_object *snapshotwindow_shown(t_object *window)
{
    return window ? reinterpret_cast<t_snapshotwindow *>(window)->snapshots : nullptr;
}
t_object *snapshotwindow_patcher(t_object *window)
{
    return window ? reinterpret_cast<t_snapshotwindow *>(window)->patcher : nullptr;
}

// ---- The component ----------------------------------------------------------------------------

namespace {

// The owner's commands run as commands (their handler is told its name);
// its other messages are plain ones.
void send_owner(t_snapshotlistview *x, const char *message)
{
    if (!x->owner)
        return;
    method m = nullptr;
    if (object_getcommand(x->owner, S(message), &m) == 0 && m) {
        t_atom rv;
        object_handlecommand(x->owner, S(message), 0, nullptr, &rv);
    } else {
        object_method(x->owner, S(message));
    }
}

constexpr int kRowHeight = 24;

// The name editor laid over a row. It sends no rename itself: hiding the editor resets
// "rowtoedit", and the list refresh that follows makes the model read the text and send it.
class SnapshotLabel : public juce::Label {
public:
    explicit SnapshotLabel(t_snapshotlistview *box) : box(box)
    {
        // One click or a double click starts editing, and the last false keeps the typed text when
        // focus is lost, so clicking elsewhere commits the name.
        setEditable(true, true, false);
        setColour(juce::Label::backgroundColourId, theme_colour("inspector_texteditor_background"));
        setColour(juce::TextEditor::highlightColourId, theme_colour("inspector_selection"));
    }
    void parentHierarchyChanged() override
    {
        // Opens the editor as soon as the list puts the label into a row, so the user can type
        // without another click. The second test avoids reopening an editor that is already up.
        if (getParentComponent() && !isBeingEdited())
            showEditor();
    }
    void resized() override { juce::Label::resized(); }
    void place()
    {
        if (juce::Component *parent = getParentComponent())
            setBounds(54 + parent->getX() - parent->getX(), 2, parent->getWidth() - 56, parent->getHeight() - 4);
    }
    void editorAboutToBeHidden(juce::TextEditor *editor) override
    {
        juce::Label::editorAboutToBeHidden(editor);
        // Deferred: the row that owns the label is refreshed by the change.
        auto *b = box;
        // The label may be deleted before the message loop runs this. The box pointer is used only
        // while the label still exists.
        juce::MessageManager::callAsync([b, alive = juce::Component::SafePointer<SnapshotLabel>(this)] {
            // The attribute's setter refreshes the list even if the value was already -1, and
            // refreshComponentForSectionRow then finds the finished label and sends its text.
            if (alive)
                object_attr_setlong(b, S("rowtoedit"), -1);
        });
    }

private:
    t_snapshotlistview *box;
};

class SnapshotListModel;

class SnapshotListBox : public HierarchicalListBox {
public:
    SnapshotListBox(SnapshotListModel *model, t_snapshotlistview *box);
    // Overridden so that moving down stops at the last snapshot and does not step onto the
    // "New..." row.
    void selectNext() override;
    void fixSelection();
    t_snapshotlistview *box;
};

// Presents the snapshots as one section that is always open, plus a last row for "New...". Nothing
// is cached but the icons: counts, names and states are asked of the object each time, so a
// refresh is enough to show a change.
class SnapshotListModel : public HierarchicalListBoxModel {
public:
    explicit SnapshotListModel(t_snapshotlistview *box) : box(box) { makeIcons(); }
    ~SnapshotListModel() override = default;

    t_object *snapshots() const { return box->refobject; }
    int count() const { return static_cast<int>(ask_long(snapshots(), "getnumsnapshots")); }

    int getNumSections() override { return 1; }
    void *getSectionAtIndex(int) override { return this; }
    bool sectionHeaderIsSelectable(void *) override { return false; }
    bool isSectionOpen(void *) override { return true; }
    void sectionSetOpen(void *, bool) override {}
    bool sectionShowsAll(void *) override { return true; }
    bool isSectionHeaderVisible(void *) override { return true; }
    // The extra row is "New...", whose row number equals count(). Without an object there is no
    // row at all.
    int getNumRowsForSection(void *) override { return snapshots() ? count() + 1 : 0; }
    juce::String getSectionHeaderName(void *) override { return str_tr("Snapshots"); }
    int getSectionDefaultShowingItemCount(void *) override { return 30; }
    bool getSectionHeaderShowItemCount(void *) override { return false; }
    void getSectionItem(void *, int row, juce::Image &icon, juce::Image *second, juce::String &text,
                        juce::String &detail) override
    {
        // The "New..." row puts its words in text and leaves detail alone; a snapshot does the
        // reverse. The fallback painting relies on this to tell which string to draw.
        if (row >= count()) {
            text = str_tr("New...");
            return;
        }
        text = juce::String();
        auto *name = static_cast<t_symbol *>(
            object_method(snapshots(), S("getsnapshotname"), reinterpret_cast<void *>(static_cast<t_atom_long>(row))));
        detail = juce::String::fromUTF8(name ? name->s_name : "");
        int main = -1, side = -1;
        snapshotlist_rowicons(snapshots(), row, &main, &side);
        if (main >= 0)
            icon = icons[main];
        if (second && side >= 0 && icons[side].isValid())
            *second = icons[side];
    }
    juce::Font getSectionItemFont(void *, int) override
    {
        return hierarchical_system_font(13.0f, juce::Font::italic);
    }
    void sectionItemClicked(void *, int row, const juce::MouseEvent &event) override;
    void sectionItemDoubleClicked(void *, int row, const juce::MouseEvent &) override
    {
        if (row < count())
            object_method(box, S("renameselectedsnapshot"));
    }
    void selectedRowsChangedInSection(void *, int row) override
    {
        // List row 0 is the header, so row 1 is snapshot 0, and anything below 1 counts as no
        // selection. The list pointer is null until the component's constructor has set it.
        if (list)
            box->selected = list->getSelectedRow() >= 1 ? list->getSelectedRow() - 1 : -1;
        // Guarded so that clearing the selection or landing on "New..." leaves the last real
        // snapshot remembered.
        if (row >= 0 && row < count())
            box->lastselectedrow = row;
        // What a command may do depends on the selected row, so the window's toolbar has to ask
        // its enablers again after a change.
        send_owner(box, "refreshcommands");
    }
    bool paintSectionRowItem(void *section, int row, juce::Graphics &g, int width, int height, bool selected) override
    {
        // The look fills the row with the colour set here.
        g.setColour(getSectionItemBackgroundColour(section, row, selected));
        g.fillAll();
        juce::Image icon, second;
        juce::String text, detail;
        getSectionItem(section, row, icon, &second, text, detail);
        // Rows are drawn by the application's look when it is the default one. Otherwise the
        // branch below draws a plain version with the same strings and icons.
        if (auto *look = dynamic_cast<KivLookAndFeel *>(&juce::LookAndFeel::getDefaultLookAndFeel()))
            look->paintRowItem(g, width, height, selected, false, getSectionItemFont(section, row), icon,
                               row < count() ? &second : nullptr, text, detail, false);
        else {
            g.setColour(theme_colour("kivwindow_posttext"));
            g.setFont(getSectionItemFont(section, row));
            if (icon.isValid())
                g.drawImageAt(icon, 0, 0);
            if (second.isValid())
                g.drawImageAt(second, kRowHeight - 6, 0);
            g.drawText(text.isEmpty() ? detail : text, 54, 0, width - 54, height, juce::Justification::centredLeft);
        }
        // Negative outside a drag, when no drop mark is drawn.
        const t_atom_long insertion = box->insertionindex;
        if (insertion >= 0) {
            g.setColour(juce::Colours::steelblue);
            // The mark is a 2-pixel line on the top edge of the row the dragged one would be
            // placed before. It is left out at the dragged row's own position, where a drop
            // changes nothing.
            if (insertion == row && insertion != box->draggedrow)
                g.fillRect(0, 0, width, 2);
            else if (row == count() && insertion == count())
                g.fillRect(0, height - 2, width, 2);
        }
        return true;
    }
    bool paintSectionHeader(void *section, juce::Graphics &g, int width, int height, bool) override
    {
        g.fillAll(theme_colour("inspector_header_background"));
        g.setColour(theme_colour("inspector_headerline"));
        g.fillRect(0, 0, width, 1);
        g.setColour(theme_colour("kivwindow_posttext"));
        g.setFont(hierarchical_system_font(15.0f, juce::Font::bold));
        g.drawText(getSectionHeaderName(section), 26, 0, width - 26, height, juce::Justification::centredLeft, true);
        return true;
    }
    // Opens and closes the name editor as a side effect of refreshing rows. Any refresh that hands
    // back the label during an edit commits that edit, which is why recheck stays away while
    // "rowtoedit" is set.
    juce::Component *refreshComponentForSectionRow(void *, int row, bool selected, juce::Component *existing) override
    {
        if (existing && existing == label.get() && editedrow >= 0) {
            // The edit is over before the rename is sent: the rename's
            // notice refreshes this list again, which found the row still
            // being edited and renamed it again, without end, until the
            // stack ran out.
            const int row = editedrow;
            const juce::String text = label->getText();
            editedrow = -1;
            // The edit is over for the list too: the refresh the rename's
            // notice makes must not open the row's editor again, which
            // the next refresh took for an edit to send, again without end.
            if (box->rowtoedit == row)
                box->rowtoedit = -1;
            // Taken out of the row before the rename goes out, because the notice that answers it
            // refreshes these rows again while this call is still running.
            if (juce::Component *parent = label->getParentComponent())
                parent->removeChildComponent(label.get());
            snapshotlist_rename(snapshots(), row, text.toRawUTF8());
        }
        // The row must be selected as well as named by "rowtoedit"; cmd_edit satisfies both by
        // passing the selected row.
        if (selected && row < count() && row == box->rowtoedit) {
            if (!label)
                label = std::make_unique<SnapshotLabel>(box);
            auto *name = static_cast<t_symbol *>(object_method(
                snapshots(), S("getsnapshotname"), reinterpret_cast<void *>(static_cast<t_atom_long>(row))));
            label->setFont(getSectionItemFont(this, row));
            label->setText(juce::String::fromUTF8(name ? name->s_name : ""), juce::dontSendNotification);
            label->setBorderSize(juce::BorderSize<int>(0, 0, 0, 0));
            // Remembered apart from the box's "rowtoedit", which is already back at -1 by the time
            // the finished text is collected.
            editedrow = row;
            return label.get();
        }
        return nullptr;
    }
    juce::Colour getSectionHeaderBackgroundColour(void *, bool) override { return theme_colour("inspector_background"); }
    juce::Colour getSectionHeaderTextColour(void *, bool) override { return theme_colour("kivwindow_posttext"); }
    juce::Colour getSectionItemTextColour(void *, int, bool) override { return theme_colour("kivwindow_posttext"); }
    juce::Colour getSectionItemBackgroundColour(void *, int row, bool selected) override
    {
        if (selected) {
            juce::Colour c = theme_colour("inspector_selectedrow");
            // Half the opacity tells a selection without keyboard focus from one with it; the
            // box's focus methods redraw it on each change.
            return box->focused ? c : c.withMultipliedAlpha(0.5f);
        }
        // Odd rows take "inspector_background" and even ones "refbar_stripe2". makeIcons recolours
        // icons 3 to 6 with the same pair, so the stripes here and the icon table have to change
        // together.
        return theme_colour((row & 1) ? "inspector_background" : "refbar_stripe2");
    }
    int getRowHeight() override { return kRowHeight; }
    void deleteKeyPressed(void *, int row) override
    {
        // The message acts on the selected snapshot, not on the row passed in, so "New..." has to
        // be kept out here.
        if (row >= 0 && row < count())
            object_method(box, S("deleteselectedsnapshot"));
    }
    void returnKeyPressed(void *, int row) override
    {
        // Return on "New..." adds a snapshot; on a snapshot it does what a double click on the box
        // does, which restores it.
        object_method(box, S(row >= count() ? "addsnapshot" : "doubleclicked"));
    }
    bool getSelectionIsCircular() override { return false; }
    bool getTopIsSelectable() override { return false; }
    // Called when a drag of rows begins, and used for its side effect: the row stored here is what
    // mouseDrag and mouseUp work with. An empty description goes with no row to drag.
    juce::String getSectionDragSourceDescription(void *, const juce::SparseSet<int> &rows) override
    {
        box->draggedrow = rows.isEmpty() ? -1 : rows[0];
        return box->draggedrow >= 0 ? "snapshotlistview" : "";
    }

    SnapshotListBox *list = nullptr;

private:
    void makeIcons();

    t_snapshotlistview *box;
    // Snapshot the label was opened for, -1 when no text is waiting to be sent.
    int editedrow = -1;
    // Made at the first edit and used again for later ones, with its text and font set afresh each
    // time.
    std::unique_ptr<SnapshotLabel> label;
    juce::Image icons[7];
};

// The seven icons, drawn once: each file recoloured and drawn into a
// square as high as a row; a file that is not found leaves its icon empty.
void SnapshotListModel::makeIcons()
{
    struct IconSpec {
        const char *file;
        double divisor;
        const char *white, *black;
    };
    // The index is the icon number snapshotlist_rowicons returns: 0 to 2 for the restore triangle,
    // 3 and 4 for embedded rows, 5 and 6 for the others. The two names are the theme colours that
    // replace pure white and pure black in the file.
    static const IconSpec specs[7] = {
        {"cp_triangle_fill.svg", 2.25, "kivwindow_posttext", "kivwindow_posttext"},
        {"cp_triangle_fill.svg", 2.25, "toolbar_disabled_inactive", "toolbar_disabled_inactive"},
        {"cp_triangle_fill.svg", 2.25, "toolbar_enabled_modified", "toolbar_enabled_modified"},
        {"filledcircle.svg", 3, "refbar_stripe2", "kivwindow_posttext"},
        {"filledcircle.svg", 3, "inspector_background", "kivwindow_posttext"},
        {"circle.svg", 3, "refbar_stripe2", "kivwindow_posttext"},
        {"circle.svg", 3, "inspector_background", "kivwindow_posttext"},
    };
    const t_jrgba white{1, 1, 1, 1}, black{0, 0, 0, 1};
    for (int i = 0; i < 7; ++i) {
        char name[KIV_PATH_CHARS];
        std::snprintf(name, sizeof name, "%s", specs[i].file);
        short path = 0;
        t_fourcc type = 0;
        // Nonzero means not found. The slot keeps its default, invalid image, which the painting
        // code tests for.
        if (locatefile_extended(name, &path, &type, nullptr, 0) != 0)
            continue;
        t_jsvg *svg = jsvg_create_from_file(name, path);
        if (!svg)
            continue;
        t_jrgba w{}, b{};
        jcolor_getcolor(S(specs[i].white), &w, nullptr);
        jcolor_getcolor(S(specs[i].black), &b, nullptr);
        // Stays null when no remap can be made; the drawing below then uses the file's own
        // colours.
        t_jsvg *coloured = nullptr;
        if (t_jsvg_remap *remap = jsvg_remap_create(svg)) {
            jsvg_remap_addcolor(remap, &white, &w);
            jsvg_remap_addcolor(remap, &black, &b);
            jsvg_remap_perform(remap, &coloured);
            jsvg_remap_destroy(remap);
        }
        // Cleared to transparent, so the row's colour shows around the shape.
        juce::Image image(juce::Image::ARGB, kRowHeight, kRowHeight, true);
        {
            // The inner scope destroys the graphics context before the image is stored, which
            // completes the drawing into it.
            juce::Graphics jg(image);
            if (t_jgraphics *g = jgraphics_create_internal(jg, juce::AffineTransform(), kRowHeight, kRowHeight)) {
                // The division is cut to a whole number: 24 / 2.25 gives 10, placed at x = 7 and y
                // = 3; 24 / 3 gives 8, placed at x = 8 and y = 4. The 4 taken from y lifts the
                // shape above the middle of the row.
                const int size = static_cast<int>(kRowHeight / specs[i].divisor);
                const int at = kRowHeight / 2 - size / 2;
                t_rect r{static_cast<double>(at), static_cast<double>(at - 4), static_cast<double>(size),
                         static_cast<double>(size)};
                jgraphics_draw_jsvg(g, coloured ? coloured : svg, &r, 0, 1.0);
                jgraphics_destroy(g);
            }
        }
        icons[i] = image;
        jsvg_destroy(coloured);
        jsvg_destroy(svg);
    }
    // A missing side icon hides them all.
    for (int i = 3; i < 7; ++i)
        if (!icons[i].isValid()) {
            for (int j = 3; j < 7; ++j)
                icons[j] = juce::Image();
            break;
        }
}

void SnapshotListModel::sectionItemClicked(void *, int row, const juce::MouseEvent &event)
{
    t_object *o = snapshots();
    if (!o)
        return;
    // On the "New..." row the horizontal position does not matter: a click anywhere adds a
    // snapshot.
    if (row >= count()) {
        object_method(box, S("addsnapshot"));
        return;
    }
    switch (snapshotlist_clickzone(event.getMouseDownX(), event.mods.isPopupMenu())) {
    case kSnapshotClickRestore:
        object_method(box, S("doubleclicked"));
        return;
    case kSnapshotClickEmbed: {
        // Works on the clicked row and goes straight to the object, where the menu's item goes
        // through the box and acts on the selected row.
        const t_atom_long embedded = ask_long(o, "getembedsnapshot", row);
        send_two(o, "setembedsnapshot", row, !embedded);
        if (list)
            list->repaint();
        return;
    }
    case kSnapshotClickSelect:
        // Ends a name edit that is still open. The setter refreshes the list, and the refresh
        // sends the text.
        object_attr_setlong(box, S("rowtoedit"), -1);
        // Called directly so that the box's fields and the window's commands are updated even when
        // the clicked row was already selected.
        selectedRowsChangedInSection(this, row);
        return;
    case kSnapshotClickPopup:
        break;
    }
    const char *items[7];
    snapshotlist_popupitems(ask_long(o, "getembedsnapshot", row) != 0, items);
    // The menu takes symbols, so each item is translated first and then interned.
    t_symbol *names[7];
    for (int i = 0; i < 7; ++i)
        names[i] = S(str_tr(items[i]));
    long sx = 0, sy = 0;
    juce::Point<int> at = event.getScreenPosition();
    sx = at.x;
    sy = at.y;
    t_object *owner = box->owner;
    t_object *view = owner ? reinterpret_cast<t_snapshotwindow *>(owner)->view : nullptr;
    // The menu belongs to the window's view when there is one, else to the box. The choice is an
    // index into the seven items, negative when nothing was picked.
    const long choice = jmenu_proxy_popup(7, names, view ? view : &box->box.ob, sx, sy);
    // Same order as snapshotlist_popupitems. These are messages of the box, which forwards them to
    // the window under the window's own names: "snapshotselected", for one, runs the command
    // "snapshotwindowsnapshot".
    static const char *const sent[6] = {"doubleclicked",        "snapshotselected",      "addsnapshot",
                                        "toggleembedsnapshot", "renameselectedsnapshot", "deleteselectedsnapshot"};
    if (choice >= 0 && choice < 6)
        object_method(box, S(sent[choice]));
    // "Show in Finder" needs the workspace object, which is not built: it
    // does nothing.
}

SnapshotListBox::SnapshotListBox(SnapshotListModel *model, t_snapshotlistview *b)
    : HierarchicalListBox(juce::String(), model), box(b)
{
}

void SnapshotListBox::selectNext()
{
    auto *model = static_cast<SnapshotListModel *>(getModel());
    const int count = model ? model->count() : 0;
    const int selected = getSelectedRow() - 1;
    // With no selection getSelectedRow() is -1, so selected is -2 and the step goes to snapshot 0,
    // list row 1. With 3 snapshots and the last selected, 2 >= 2 returns.
    if (count <= 0 || selected >= count - 1)
        return;
    selectRow(1 + static_cast<int>(snapshotlist_nextrow(selected, count)));
}

// Brings the list's selection back into range and copies it to the box. The "New..." row counts as
// out of range too: with 3 snapshots it is list row 4, so selected is 3, is fixed to 2, and list
// row 3 is selected.
void SnapshotListBox::fixSelection()
{
    auto *model = static_cast<SnapshotListModel *>(getModel());
    const int count = model ? model->count() : 0;
    const int selected = getSelectedRow() - 1;
    if (getSelectedRow() >= 1 && selected >= count) {
        const long fixed = snapshotlist_fixrow(selected, count);
        if (fixed < 0)
            deselectAllRows();
        else
            selectRow(1 + static_cast<int>(fixed));
    }
    box->selected = getSelectedRow() >= 1 ? getSelectedRow() - 1 : -1;
    // Called even when the selection stands, so that the last selected row and the command states
    // follow a change in the list's contents.
    if (model)
        model->selectedRowsChangedInSection(model, static_cast<int>(box->selected));
}

}  // namespace

// Holds the model and the list for one view, and tracks drags across them. The box keeps a plain
// pointer to it and clears that when the view goes.
class SnapshotListComponent : public juce::Component {
public:
    // The list takes the model's address, so the model is declared, and so built, before it; on
    // the way out the list is destroyed first. The model learns of the list only here in the body.
    explicit SnapshotListComponent(t_snapshotlistview *box) : box(box), model(box), list(&model, box)
    {
        model.list = &list;
        addAndMakeVisible(list);
        list.setColour(juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
        list.setRowHeight(kRowHeight);
        // The rows, not this component, receive the mouse. Listening with the nested flag on
        // brings their drag and release events here.
        addMouseListener(this, true);
    }
    ~SnapshotListComponent() override { removeMouseListener(this); }
    void resized() override { list.setBounds(getLocalBounds()); }
    void mouseDrag(const juce::MouseEvent &e) override
    {
        if (box->draggedrow < 0)
            return;
        // The event is relative to whichever row component got it, so it is converted to the
        // list's coordinates first.
        const juce::MouseEvent here = e.getEventRelativeTo(&list);
        const int flat = list.getInsertionIndexForPosition(here.x, here.y);
        // The list counts its header as row 0, so flat 3 is gap 2 among the snapshots, and a
        // position at or above the header becomes gap 0.
        box->insertionindex = flat < 1 ? 0 : flat - 1;
        list.repaint();
    }
    void mouseUp(const juce::MouseEvent &) override
    {
        const t_atom_long dragged = box->draggedrow, insertion = box->insertionindex;
        bool moved = false;
        // Both are set only after a real drag, so a plain click falls through to the clean-up.
        if (dragged >= 0 && insertion >= 0 && box->refobject) {
            // Ends with this block, so the context covers the move and not the refreshing of the
            // list below.
            SnapshotCommand context(box->refobject);
            send_two(box->refobject, "movesnapshot", dragged, snapshotlist_droptarget(dragged, insertion));
            moved = true;
        }
        // Cleared on each release, dropped or not, before the repaint that removes the drop mark.
        box->draggedrow = -1;
        box->insertionindex = -1;
        if (moved)
            list.updateContent();
        list.fixSelection();
        list.repaint();
    }
    void refresh()
    {
        // The list's own selection stands: the box's follows it.
        list.updateContent();
        list.fixSelection();
        list.repaint();
    }
    void selectSnapshot(t_atom_long r)
    {
        // The rows are counted again first: cmd_add selects a snapshot that has just been made,
        // and its row has to exist before it can be selected.
        list.updateContent();
        if (r < 0)
            list.deselectAllRows();
        else
            list.selectRow(static_cast<int>(r) + 1, true, true);
        list.fixSelection();
        list.repaint();
    }

private:
    t_snapshotlistview *box;
    SnapshotListModel model;
    SnapshotListBox list;
};

// ---- The box ----------------------------------------------------------------------------------

namespace {

// With a component the list's own selection is clamped and copied to the box. Without one the
// box's number is clamped directly, so commands sent before a view exists still act on a valid
// row.
void listview_refresh(t_snapshotlistview *x)
{
    if (x->component)
        x->component->refresh();
    else
        x->selected = snapshotlist_fixrow(x->selected, ask_long(x->refobject, "getnumsnapshots"));
}

void *listview_new(t_symbol *, long ac, t_atom *av)
{
    KIV_ASSERT_MAIN_THREAD();
    t_dictionary *d = object_dictionaryarg(ac, av);
    if (!d || !s_listclass)
        return nullptr;
    auto *x = static_cast<t_snapshotlistview *>(object_alloc(s_listclass));
    if (!x)
        return nullptr;
    // Set before the dictionary is processed, since attributes saved there may run setters that
    // read or replace these values.
    x->rowtoedit = x->draggedrow = x->insertionindex = x->lastselectedrow = x->selected = -1;
    if (jbox_new(&x->box, 0x43, ac, av) != KIV_ERR_NONE) {
        object_free(x);
        return nullptr;
    }
    x->box.object = &x->box.ob;
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

// The view owns the component it was given; the box forgets it when the
// view goes.
void listview_freepatcherview(t_snapshotlistview *x, t_object *) { x->component = nullptr; }

void listview_free(t_snapshotlistview *x)
{
    x->component = nullptr;
    jbox_free(&x->box);
}

t_kiv_err listview_notify(t_snapshotlistview *x, t_symbol *s, t_symbol *msg, void *sender, void *data)
{
    return jbox_notify(&x->box, s, msg, sender, data);
}

// A box shows in one view at a time: while it has a component, a further view gets none.
void listview_newpatcherview(t_snapshotlistview *x, t_object *view)
{
    if (!view || x->component)
        return;
    x->component = new SnapshotListComponent(x);
    x->component->setVisible(true);
    // Hands the component to the view, which deletes it; the box does not delete it anywhere.
    object_method(view, S("setcontainedcomponent"), x, x->component);
    x->component->refresh();
}

void listview_nothing(t_snapshotlistview *, t_object *) {}

// One forwarding method per name. A string literal cannot be a template argument, so the parameter
// is the address of one of the named constants below.
template <const char *const *Message>
void listview_toowner(t_snapshotlistview *x)
{
    send_owner(x, *Message);
    // Asked again after the owner has run, because the message may have closed the view and
    // cleared the pointer.
    if (x->component)
        x->component->repaint();
}

// This name and the next are plain methods of the window; the four after them are entries in its
// command table. send_owner handles both kinds.
const char *const kDoubleclicked = "doubleclicked";
const char *const kDeleteselected = "deleteselectedsnapshot";
const char *const kSnapshotselected = "snapshotwindowsnapshot";
const char *const kAddsnapshot = "snapshotwindowaddsnapshot";
const char *const kRename = "snapshotwindoweditsnapshot";
const char *const kToggleembed = "snapshotwindowtoggleembedsnapshot";

void listview_focusgained(t_snapshotlistview *x, t_object *)
{
    x->focused = 1;
    jbox_redraw(&x->box);
}
void listview_focuslost(t_snapshotlistview *x, t_object *)
{
    x->focused = 0;
    jbox_redraw(&x->box);
}

t_kiv_err refobject_set(t_snapshotlistview *x, t_object *, long ac, t_atom *av)
{
    // Anything but an object atom, an empty list included, clears the reference and so empties the
    // list.
    x->refobject = ac > 0 && av && atom_gettype(av) == A_OBJ ? static_cast<t_object *>(atom_getobj(av)) : nullptr;
    listview_refresh(x);
    return KIV_ERR_NONE;
}

t_kiv_err rowtoedit_set(t_snapshotlistview *x, t_object *, long ac, t_atom *av)
{
    // Stored before the refresh, which reads it to decide which row gets the editor. No argument
    // means -1, which ends an edit.
    x->rowtoedit = ac > 0 && av ? atom_getlong(av) : -1;
    listview_refresh(x);
    return KIV_ERR_NONE;
}

t_kiv_err selected_get(t_snapshotlistview *x, t_object *, long *ac, t_atom **av)
{
    if (!ac || !av)
        return KIV_ERR_GENERIC;
    // Uses the caller's atom when there is room for one, else allocates one that becomes the
    // caller's to free. The count is set to 1 either way.
    if (!*av || *ac < 1) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
        if (!*av)
            return KIV_ERR_OUT_OF_MEM;
    }
    *ac = 1;
    atom_setlong(*av, x->selected);
    return KIV_ERR_NONE;
}

// A negative number or no argument clears the selection. The branch without a component does the
// component's bookkeeping itself: with 3 snapshots, 7 becomes 2, the last selected row follows,
// and the commands are refreshed.
t_kiv_err selected_set(t_snapshotlistview *x, t_object *, long ac, t_atom *av)
{
    const t_atom_long r = ac > 0 && av ? atom_getlong(av) : -1;
    if (x->component) {
        x->component->selectSnapshot(r);
    } else {
        const t_atom_long count = ask_long(x->refobject, "getnumsnapshots");
        x->selected = r < 0 ? -1 : snapshotlist_fixrow(r, count);
        if (x->selected >= 0)
            x->lastselectedrow = x->selected;
        send_owner(x, "refreshcommands");
    }
    return KIV_ERR_NONE;
}

// ---- The window -------------------------------------------------------------------------------

t_atom_long selected_of(t_snapshotwindow *x)
{
    return x->listbox ? object_attr_getlong(x->listbox, S("selectedsnapshot")) : -1;
}

void set_title(t_snapshotwindow *x)
{
    if (!x->patcher)
        return;
    char title[512];
    if (!x->snapshots) {
        std::snprintf(title, sizeof title, "%s", str_tr("snapshots"));
    } else {
        std::string part;
        // Symbols are interned, so comparing pointers compares names. A patcher is called
        // "patcher", an object with "helpname" supplies its own name, and others go by their class
        // name.
        if (object_classname(x->snapshots) == S("jpatcher")) {
            part = "patcher";
        } else if (object_getmethod(x->snapshots, S("helpname"))) {
            char name[256] = "";
            object_method(x->snapshots, S("helpname"), name);
            part = name;
        } else {
            part = object_classname(x->snapshots)->s_name;
        }
        sprintf_tr(title, "%s snapshots", part.c_str());
    }
    jpatcher_set_title(x->patcher, S(title));
}

// Switches the window to another object, or to none for null. The attachment moves only when the
// object differs, but the list, the title and the autosave notice are redone each time, so calling
// it with the same object is a refresh.
void show_object(t_snapshotwindow *x, t_object *o)
{
    if (x->snapshots != o) {
        if (x->snapshots)
            object_detach_byptr(x, x->snapshots);
        x->snapshots = o;
        if (o)
            object_attach_byptr(x, o);
    }
    // The setter refreshes the list at once, which also ends a name edit in progress.
    if (x->listbox)
        object_attr_setobj(x->listbox, S("refobject"), o);
    set_title(x);
    object_notify(x, S("updateautosavesnapshotstate"), nullptr);
}

// The box fills the window's view.
void fit_box(t_snapshotwindow *x)
{
    t_rect r{};
    if (x->listbox && x->view && patcherview_get_rect(x->view, &r) == 0) {
        // The view's rectangle has its own origin; the box is placed inside the view, so it starts
        // at zero and takes just the size.
        r.x = r.y = 0;
        jbox_set_rect_for_view(x->listbox, x->view, &r);
    }
}

// The method has to exist and answer nonzero: the first test keeps the question from objects that
// do not know it.
bool can_snapshot(t_object *o) { return o && object_getmethod(o, S("cansnapshot")) && ask_long(o, "cansnapshot"); }

// Decides again what to show. One selected box whose object can take snapshots wins; several
// boxes, or one that cannot, show nothing; an empty selection shows the top patcher if that is
// switched on. A hidden or absent view leaves everything as it is.
void recheck(t_snapshotwindow *x)
{
    if (!x->view || !patcherview_get_visible(x->view))
        return;
    // A window that follows no view keeps the object it was made with:
    // there is no selection to take another from, and its list's own
    // changes must not empty it.
    if (!x->followed) {
        if (x->listbox)
            listview_refresh(reinterpret_cast<t_snapshotlistview *>(x->listbox));
        fit_box(x);
        return;
    }
    t_object *candidate = nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    bool nothing = true;
    if (x->followed && object_attr_getvalueof(x->followed, S("selectedboxes"), &ac, &av) == 0 && ac > 0) {
        // A selection that gives no candidate must still count as a selection, otherwise a box
        // without snapshots would bring up the patcher's.
        nothing = false;
        if (ac == 1 && atom_gettype(av) == A_OBJ)
            if (t_object *o = jbox_get_object(static_cast<t_object *>(atom_getobj(av))); can_snapshot(o))
                candidate = o;
    }
    // Frees the atoms the attribute getter returned; av is still null when none were given.
    sysmem_freeptr(av);
    if (nothing && s_patchersnapshots && x->followed) {
        t_object *root = nullptr;
        object_method(x->followed, S("rootpatcherview"), &root);
        // The view may leave root untouched when it has no such message; the topmost view then
        // serves.
        if (!root)
            root = patcherview_get_topview(x->followed);
        if (t_object *p = root ? patcherview_get_patcher(root) : nullptr)
            if (object_getmethod(p, S("cansnapshot")))
                candidate = p;
    }
    // Showing the same object again would refresh the list and commit a name the user is still
    // typing. A different object is shown regardless.
    if (candidate == x->snapshots && x->listbox && object_attr_getlong(x->listbox, S("rowtoedit")) != -1)
        return;
    show_object(x, candidate);
    fit_box(x);
}

// Follows the holder's current tab when the holder's window becomes active. When this window's own
// view is the active one, nothing changes, so clicking in the list does not lose the object being
// worked on.
void follow_active(t_snapshotwindow *x)
{
    if (!x->holder || !x->app)
        return;
    t_object *active = object_attr_getobj(x->app, S("activewindow"));
    if (!active)
        return;
    t_object *assoc = nullptr;
    object_method(active, S("getassoc"), &assoc);
    if (assoc == x->view || active != x->holderwindow)
        return;
    t_object *tab = static_cast<t_object *>(object_method(x->holder, S("currenttabpatcherview")));
    if (tab == x->followed)
        return;
    // The old tab is detached before the pointer is replaced, otherwise its selection changes
    // would go on arriving here.
    if (x->followed)
        object_detach_byptr(x, x->followed);
    x->followed = tab;
    if (tab)
        object_attach_byptr(x, tab);
    recheck(x);
}

void *window_new(t_symbol *, long ac, t_atom *av);
void window_free(t_snapshotwindow *x);

// Runs from the deferred queue, when the notification that asked for it has returned.
void window_free_later(t_snapshotwindow *x, t_symbol *, long, t_atom *) { object_free(x); }

t_kiv_err window_notify(t_snapshotwindow *x, t_symbol *, t_symbol *msg, void *sender, void *data)
{
    if (msg == S("free")) {
        // The patcher is going on its own, for instance because its window was closed, so this
        // object has to go too. It cannot be freed inside the patcher's notification, so that is
        // deferred; the pointers are cleared now, and window_free then finds no patcher to free a
        // second time.
        if (sender == x->patcher) {
            if (x->listbox)
                object_detach_byptr(x, x->listbox);
            if (x->view)
                object_detach_byptr(x, x->view);
            object_detach_byptr(x, x->patcher);
            x->patcher = nullptr;
            x->view = nullptr;
            x->listbox = nullptr;
            defer_low_typed<window_free_later>(x, nullptr, 0, nullptr);
        } else if (sender == x->view) {
            x->view = nullptr;
        } else if (sender == x->followed) {
            x->followed = nullptr;
        } else if (sender == x->snapshots) {
            x->snapshots = nullptr;
            // The list must drop its reference as well, before anything asks the freed object for
            // its snapshots.
            if (x->listbox)
                object_attr_setobj(x->listbox, S("refobject"), nullptr);
        } else if (sender == x->listbox) {
            x->listbox = nullptr;
        } else if (sender == x->app) {
            x->app = nullptr;
        }
        return KIV_ERR_NONE;
    }
    if (msg == S("attr_modified")) {
        t_symbol *name = data ? static_cast<t_symbol *>(object_method(data, S("getname"))) : nullptr;
        if (sender == x->app && name == S("activewindow"))
            follow_active(x);
        else if (sender == x->view && name == S("rect"))
            fit_box(x);
        else if (sender == x->followed && name == S("selectedboxes") && !x->dragging)
            recheck(x);
        else if (sender == x->snapshots && name == S("snapshotvalid"))
            recheck(x);
        return KIV_ERR_NONE;
    }
    if (sender == x->followed && msg == S("startdrag")) {
        x->dragging = 1;
    } else if (sender == x->followed && msg == S("enddrag")) {
        x->dragging = 0;
        recheck(x);
    } else if (sender == x->snapshots && msg == S("snapshotlistchanged")) {
        recheck(x);
        // Done as well as the recheck, which returns early when the view is hidden or a name is
        // being edited and would then leave the list out of date.
        if (x->listbox)
            if (auto *b = reinterpret_cast<t_snapshotlistview *>(x->listbox); b)
                listview_refresh(b);
    }
    return KIV_ERR_NONE;
}

// ---- Commands ---------------------------------------------------------------------------------

t_object *controller_of(t_snapshotwindow *x)
{
    t_object *p = x->followed ? patcherview_get_patcher(x->followed) : nullptr;
    if (!p && x->snapshots && object_classname(x->snapshots) == S("jpatcher"))
        p = x->snapshots;
    return p ? jpatcher_get_controller(p) : nullptr;
}

bool ready(t_snapshotwindow *x) { return x->snapshots && x->listbox; }
bool selected_ready(t_snapshotwindow *x) { return ready(x) && selected_of(x) >= 0; }

long en_always(t_snapshotwindow *, t_symbol *) { return 1; }
long en_object(t_snapshotwindow *x, t_symbol *) { return ready(x); }
long en_selected(t_snapshotwindow *x, t_symbol *) { return selected_ready(x); }
long en_add(t_snapshotwindow *x, t_symbol *) { return ready(x) && ask_long(x->snapshots, "cansnapshot") != 0; }
long en_exportall(t_snapshotwindow *x, t_symbol *) { return ready(x) && ask_long(x->snapshots, "getnumsnapshots") > 0; }
// Serves both commands and tells them apart by name. It is enabled only when the topmost step is
// in the "snapshotlist" category, so this window does not undo other edits of the patcher.
long en_undo(t_snapshotwindow *x, t_symbol *s)
{
    t_object *c = controller_of(x);
    const bool redo = s == S("redo");
    if (!c || !ask_long(c, redo ? "canredo" : "canundo"))
        return 0;
    return static_cast<t_symbol *>(object_method(c, S(redo ? "topredocategory" : "topundocategory"))) ==
           S("snapshotlist");
}

// Works without a snapshot object: it goes to the followed view and does nothing when there is
// none.
t_kiv_err cmd_closesidebar(t_snapshotwindow *x)
{
    if (x->followed)
        object_method(x->followed, S("closesidebar"));
    return KIV_ERR_NONE;
}
// For the entries that carry a name and an enabler but no action.
t_kiv_err cmd_nothing(t_snapshotwindow *) { return KIV_ERR_NONE; }
t_kiv_err cmd_patchersnapshots(t_snapshotwindow *x)
{
    s_patchersnapshots = !s_patchersnapshots;
    recheck(x);
    return KIV_ERR_NONE;
}
t_kiv_err cmd_restore(t_snapshotwindow *x)
{
    if (!selected_ready(x))
        return KIV_ERR_GENERIC;
    send_index(x->snapshots, "restore", selected_of(x));
    return KIV_ERR_NONE;
}
t_kiv_err cmd_snapshot(t_snapshotwindow *x)
{
    if (!selected_ready(x))
        return KIV_ERR_GENERIC;
    const t_atom_long r = selected_of(x);
    {
        SnapshotCommand context(x->snapshots);
        send_index(x->snapshots, "snapshot", r);
    }
    object_method(x->snapshots, S("setcurrentsnapshot"), reinterpret_cast<void *>(r));
    return KIV_ERR_NONE;
}
// The number sent is the present count, so the new snapshot goes to the end: with 3 there, it is
// number 3. Its name is proposed by the object from the last selected row.
t_kiv_err cmd_add(t_snapshotwindow *x)
{
    if (!ready(x) || !ask_long(x->snapshots, "cansnapshot"))
        return KIV_ERR_GENERIC;
    const t_atom_long last = object_attr_getlong(x->listbox, S("lastselectedrow"));
    auto *name = static_cast<t_symbol *>(object_method(x->snapshots, S("proposename"), reinterpret_cast<void *>(last)));
    t_atom av[2];
    atom_setlong(av, ask_long(x->snapshots, "getnumsnapshots"));
    atom_setsym(av + 1, name ? name : S(""));
    {
        SnapshotCommand context(x->snapshots);
        object_method_typed(x->snapshots, S("addsnapshot"), 2, av, nullptr);
    }
    // Selects what the object now calls current. The "selectedsnapshot" setter recounts the rows
    // first, so the new one can be selected.
    object_attr_setlong(x->listbox, S("selectedsnapshot"), ask_long(x->snapshots, "getcurrentsnapshot"));
    return KIV_ERR_NONE;
}
// Only marks the row; the refresh this causes puts the editor there, and the rename is sent when
// the edit ends.
t_kiv_err cmd_edit(t_snapshotwindow *x)
{
    if (!selected_ready(x))
        return KIV_ERR_GENERIC;
    object_attr_setlong(x->listbox, S("rowtoedit"), selected_of(x));
    return KIV_ERR_NONE;
}
t_kiv_err cmd_toggleembed(t_snapshotwindow *x)
{
    if (!selected_ready(x))
        return KIV_ERR_GENERIC;
    const t_atom_long r = selected_of(x);
    const t_atom_long embedded = ask_long(x->snapshots, "getembedsnapshot", r);
    send_two(x->snapshots, "setembedsnapshot", r, !embedded);
    return KIV_ERR_NONE;
}
// The selection is not moved here: when the object reports the change, the refresh clamps it, so
// deleting the last of 3 selects number 1.
t_kiv_err cmd_delete(t_snapshotwindow *x)
{
    if (!selected_ready(x))
        return KIV_ERR_GENERIC;
    SnapshotCommand context(x->snapshots);
    send_index(x->snapshots, "deletesnapshot", selected_of(x));
    return KIV_ERR_NONE;
}
t_kiv_err cmd_exportall(t_snapshotwindow *x)
{
    if (!ready(x))
        return KIV_ERR_GENERIC;
    object_method(x->snapshots, S("exportallsnapshots"));
    return KIV_ERR_NONE;
}
t_kiv_err cmd_export(t_snapshotwindow *x)
{
    if (!selected_ready(x))
        return KIV_ERR_GENERIC;
    send_index(x->snapshots, "exportsnapshot", selected_of(x));
    return KIV_ERR_NONE;
}
t_kiv_err cmd_import(t_snapshotwindow *x)
{
    if (!ready(x))
        return KIV_ERR_GENERIC;
    object_method(x->snapshots, S("importsnapshots"));
    return KIV_ERR_NONE;
}
t_kiv_err cmd_undo(t_snapshotwindow *x)
{
    if (t_object *c = controller_of(x))
        object_method(c, S("undo"));
    return KIV_ERR_NONE;
}
t_kiv_err cmd_redo(t_snapshotwindow *x)
{
    if (t_object *c = controller_of(x))
        object_method(c, S("redo"));
    return KIV_ERR_NONE;
}

// Name, action and enabler in one row, so that registration, running and enabling all read the
// same table. An entry added to it needs no change elsewhere in the window class.
struct WindowCommand {
    const char *name;
    t_kiv_err (*cmd)(t_snapshotwindow *);
    long (*enabler)(t_snapshotwindow *, t_symbol *);
};
const WindowCommand kCommands[] = {
    {"closesidebar", cmd_closesidebar, en_always},
    {"titleenabler", cmd_nothing, en_always},
    {"sidebarpatchersnapshots", cmd_patchersnapshots, en_always},
    {"snapshotwindowrestore", cmd_restore, en_selected},
    {"snapshotwindowsnapshot", cmd_snapshot, en_selected},
    {"snapshotwindowaddsnapshot", cmd_add, en_add},
    {"snapshotwindoweditsnapshot", cmd_edit, en_selected},
    {"snapshotwindowtoggleembedsnapshot", cmd_toggleembed, en_selected},
    {"snapshotwindowdeletesnapshot", cmd_delete, en_selected},
    {"exportallsnapshots", cmd_exportall, en_exportall},
    {"exportsnapshot", cmd_export, en_selected},
    {"importsnapshots", cmd_import, en_object},
    {"autosavesnapshotenabler", cmd_nothing, en_object},
    {"undo", cmd_undo, en_undo},
    {"redo", cmd_redo, en_undo},
};

// Null for a name that is not in the table or for a null symbol. Running it then gives an error
// and its enabler answers 0.
const WindowCommand *command_named(t_symbol *s)
{
    for (const WindowCommand &cm : kCommands)
        if (s && std::strcmp(s->s_name, cm.name) == 0)
            return &cm;
    return nullptr;
}

// Every command fails without a snapshot object or a list box, except
// the ones that act on neither.
t_kiv_err window_command(t_snapshotwindow *x, t_symbol *s, long, t_atom *, t_atom *)
{
    const WindowCommand *cm = command_named(s);
    return cm ? cm->cmd(x) : static_cast<t_kiv_err>(KIV_ERR_GENERIC);
}

long window_enabler(t_snapshotwindow *x, t_symbol *s)
{
    const WindowCommand *cm = command_named(s);
    return cm ? cm->enabler(x, s) : 0;
}

// Reports the enabled state as the return value; the optional result is set to 1 whatever the
// state.
long window_updatecommand(t_snapshotwindow *x, t_symbol *command, long *result)
{
    if (result)
        *result = 1;
    return object_commandenabled(&x->ob, command);
}

void window_refreshcommands(t_snapshotwindow *x)
{
    if (t_object *v = x->patcher ? jpatcher_getfirstview(x->patcher) : nullptr)
        object_method(v, S("commandupdate"));
}

// Hides just one command, the switch for the patcher's snapshots, and that only while the object
// shown is not a patcher. Other names are visible.
long window_toolbarcommandvisible(t_snapshotwindow *x, t_symbol *command)
{
    return !(command == S("sidebarpatchersnapshots") &&
             !(x->snapshots && object_classname(x->snapshots) == S("jpatcher")));
}

t_atom_long window_getautosave(t_snapshotwindow *x)
{
    return x->snapshots ? object_attr_getlong(x->snapshots, S("autosavesnapshot")) : 0;
}

void window_setautosave(t_snapshotwindow *x, t_atom_long on)
{
    if (!x->snapshots)
        return;
    // The controller is preferred when it has such a method; otherwise the attribute is set on the
    // object directly.
    if (t_object *c = controller_of(x); c && object_getmethod(c, S("autosavesnapshot"))) {
        object_method(c, S("autosavesnapshot"), x->snapshots, reinterpret_cast<void *>(on));
        return;
    }
    object_attr_setlong(x->snapshots, S("autosavesnapshot"), on);
}

void window_doubleclicked(t_snapshotwindow *x) { cmd_restore(x); }
void window_deleteselected(t_snapshotwindow *x) { cmd_delete(x); }

// Returns the patcher already attached and registered, or null. The rectangle is the same as the
// one window_new gives the list box, which is later resized to the view.
t_object *make_patcher(t_snapshotwindow *x)
{
    tablewindow_patcherspec spec;
    spec.rect = {600, 100, 250, 600};
    spec.title = "snapshots";
    spec.toolbarid = "snapshots";
    spec.lockedbgtheme = "inspector_background";
    t_object *p = tablewindow_newpatcher(spec);
    if (!p)
        return nullptr;
    // Registration can fail, so a second attempt uses a fresh unique name and attaches separately.
    // The attachment is needed either way: it brings the "free" notice that ends this window.
    if (object_attach_byptr_register(x, p, S("nobox")) != KIV_ERR_NONE) {
        object_register(S("nobox"), symbol_unique(), p);
        object_attach_byptr(x, p);
    }
    return p;
}

// A view of the patcher without a window (the empty symbol as the window
// class), as a holder docks it.
t_object *make_docked_view(t_object *patcher)
{
    if (!class_findbyname(S("nobox"), S("patcherview")))
        return nullptr;
    t_atom av[2];
    atom_setobj(av, patcher);
    atom_setsym(av + 1, S(""));
    return static_cast<t_object *>(object_new_typed(S("nobox"), S("patcherview"), 2, av));
}

void *window_new(t_symbol *, long ac, t_atom *av)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!s_windowclass)
        return nullptr;
    auto *x = static_cast<t_snapshotwindow *>(object_alloc(s_windowclass));
    if (!x)
        return nullptr;
    // Entered before anything can fail. The failure path below frees the object, and window_free
    // takes it out again.
    s_openwindows.push_back(&x->ob);
    t_object *first = ac > 0 && atom_gettype(av) == A_OBJ ? static_cast<t_object *>(atom_getobj(av)) : nullptr;
    x->holder = ac > 1 && atom_gettype(av + 1) == A_OBJ ? static_cast<t_object *>(atom_getobj(av + 1)) : nullptr;
    x->patcher = make_patcher(x);
    if (!x->patcher) {
        object_free(x);
        return nullptr;
    }
    x->listbox = newobject_sprintf(x->patcher, "@kivclass snapshotlistview @patching_rect %.2f %.2f %.2f %.2f",
                                   600.0, 100.0, 250.0, 600.0);
    if (x->listbox) {
        object_attr_setobj(x->listbox, S("owner"), &x->ob);
        object_attach_byptr_register(x, x->listbox, S("nobox"));
    }
    // Comes before the view exists, so the list already has its object when it is first drawn.
    show_object(x, first);
    if (x->holder) {
        // Docked, the view has no window of its own: the holder puts it in
        // its window, and shows it there.
        x->view = make_docked_view(x->patcher);
        object_method(x->holder, S("getholder"), &x->holderwindow);
        if (x->view)
            object_method(x->holder, S("setdocwindowview"), x->view);
    } else {
        object_method(x->patcher, S("vis"));
        x->view = jpatcher_getfirstview(x->patcher);
    }
    if (x->view) {
        // Lets the view find the window object that answers for its commands. The attachment after
        // it brings the "rect" changes that keep the box fitted.
        object_attr_setobj(x->view, S("owner"), &x->ob);
        object_attach_byptr(x, x->view);
        fit_box(x);
    }
    // The application object is found through the symbol it is bound to. Without it the window
    // still opens but does not react to the active window changing.
    if (t_object *app = S("kiv")->s_thing) {
        x->app = app;
        object_attach_byptr(x, app);
        // Run once now, since no notice comes for a window that is already active.
        follow_active(x);
    }
    return x;
}

// Detaches from everything before freeing the patcher. If it were still attached, the patcher's
// "free" notice would reach window_notify and schedule a second free of this object.
void window_free(t_snapshotwindow *x)
{
    s_openwindows.erase(std::remove(s_openwindows.begin(), s_openwindows.end(), &x->ob), s_openwindows.end());
    if (x->app)
        object_detach_byptr(x, x->app);
    if (x->followed)
        object_detach_byptr(x, x->followed);
    if (x->snapshots)
        object_detach_byptr(x, x->snapshots);
    if (x->view)
        object_detach_byptr(x, x->view);
    if (t_object *p = x->patcher) {
        if (x->listbox)
            object_detach_byptr(x, x->listbox);
        object_detach_byptr(x, p);
        // Cleared before object_free, so nothing that runs during the patcher's free can reach it
        // or its box through this window.
        x->patcher = nullptr;
        x->listbox = nullptr;
        object_free(p);
    }
}

// Builds the list class first, then the window class. Each static pointer is set only when its
// registration succeeds, and the creation functions return null without it.
void snapshotwindow_build()
{
    if (s_windowclass)
        return;
    auto v = classbuild<t_snapshotlistview>::make<listview_new, listview_free, A_GIMME>("snapshotlistview");
    t_kivclass *c = v.klass();
    v.setflags(KIV_CLASS_FLAG_NEWDICTIONARY);
    jbox_initclass(c, 0);
    v.addmethod<listview_notify, A_CANT>("notify");
    v.addmethod<listview_newpatcherview, A_CANT>("newpatcherview");
    v.addmethod<listview_freepatcherview, A_CANT>("freepatcherview");
    v.addmethod<listview_nothing, A_CANT>("patcherview_vis");
    v.addmethod<listview_nothing, A_CANT>("patcherview_invis");
    v.addmethod<listview_focusgained, A_CANT>("focusgained");
    v.addmethod<listview_focuslost, A_CANT>("focuslost");
    v.addmethod<listview_toowner<&kDoubleclicked>>("doubleclicked");
    v.addmethod<listview_toowner<&kDeleteselected>>("deleteselectedsnapshot");
    v.addmethod<listview_toowner<&kSnapshotselected>>("snapshotselected");
    v.addmethod<listview_toowner<&kAddsnapshot>>("addsnapshot");
    v.addmethod<listview_toowner<&kRename>>("renameselectedsnapshot");
    v.addmethod<listview_toowner<&kToggleembed>>("toggleembedsnapshot");
    auto offset = [](size_t o) { return static_cast<long>(o); };
    class_addattr(c, attr_offset_new("fontname", S("symbol"), 0, nullptr, nullptr,
                                     offset(offsetof(t_snapshotlistview, fontname))));
    class_addattr(c, attr_offset_new("scrollpos", S("float64"), 0, nullptr, nullptr,
                                     offset(offsetof(t_snapshotlistview, scrollpos))));
    class_addattr(c, attr_offset_new("refobject", S("object"), 0, nullptr, attr_setter_typed<refobject_set>(),
                                     offset(offsetof(t_snapshotlistview, refobject))));
    class_addattr(c, attr_offset_new("owner", S("object"), 0, nullptr, nullptr,
                                     offset(offsetof(t_snapshotlistview, owner))));
    class_addattr(c, attr_offset_new("rowtoedit", S("long"), 0, nullptr, attr_setter_typed<rowtoedit_set>(),
                                     offset(offsetof(t_snapshotlistview, rowtoedit))));
    class_addattr(c, attr_offset_new("draggedrow", S("long"), 0, nullptr, nullptr,
                                     offset(offsetof(t_snapshotlistview, draggedrow))));
    class_addattr(c, attr_offset_new("insertionindex", S("long"), 0, nullptr, nullptr,
                                     offset(offsetof(t_snapshotlistview, insertionindex))));
    class_addattr(c, attr_offset_new("lastselectedrow", S("long"), 0, nullptr, nullptr,
                                     offset(offsetof(t_snapshotlistview, lastselectedrow))));
    class_addattr(c, attr_offset_new("focused", S("char"), 0, nullptr, nullptr,
                                     offset(offsetof(t_snapshotlistview, focused))));
    // Has no field offset of its own: its getter and setter go through the component when there is
    // one and keep the other fields in step.
    class_addattr(c, attr_offset_new("selectedsnapshot", S("long"), 0, attr_getter_typed<selected_get>(),
                                     attr_setter_typed<selected_set>(), 0));
    class_attr_addattr_parse(c, "patching_rect", "default", S("float64"), 0, "0. 0. 100. 100.");
    if (v.registerclass("box") == KIV_ERR_NONE)
        s_listclass = c;

    auto w = classbuild<t_snapshotwindow>::make<window_new, window_free, A_GIMME>("snapshotwindow");
    t_kivclass *k = w.klass();
    w.addmethod<window_notify, A_CANT>("notify");
    w.addmethod<window_updatecommand, A_CANT>("updatecommand");
    w.addmethod<window_refreshcommands>("refreshcommands");
    w.addmethod<window_toolbarcommandvisible, A_CANT>("toolbarcommandvisible");
    w.addmethod<window_getautosave, A_CANT>("getautosavesnapshotstate");
    w.addmethod<window_setautosave, A_LONG>("setautosavesnapshotstate");
    w.addmethod<window_doubleclicked>("doubleclicked");
    w.addmethod<window_deleteselected>("deleteselectedsnapshot");
    // Each table entry is registered with the same two callbacks, which find the entry again by
    // the command's name.
    for (const WindowCommand &cm : kCommands)
        class_addcommand(k, classbuild_callback<window_command, t_kiv_err, void *, t_symbol *, long, t_atom *, t_atom *>(),
                         classbuild_callback<window_enabler, long, void *, t_symbol *>(), nullptr, cm.name);
    if (w.registerclass("nobox") == KIV_ERR_NONE)
        s_windowclass = k;
}

// Built when the window or its list is first asked for by name, not at
// start.
constexpr class_deferred_name kClassNames[] = {{"nobox", "snapshotwindow"}, {"box", "snapshotlistview"}};
void snapshotwindow_initclass() { class_defer_build_once("snapshotwindow", kClassNames, 2, snapshotwindow_build); }

}  // namespace

namespace {

// The windows still open at the program's end go with the documents.
void snapshotwindow_shutdown()
{
    // Ends because window_free removes the window from the vector; without that removal the loop
    // would free the same object again. Taking the last one each time avoids an iterator that the
    // removal would invalidate.
    while (!s_openwindows.empty())
        object_free(s_openwindows.back());
}

}  // namespace

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_UI + 37, snapshotwindow_initclass);
// Right after the Watchpoints window, which no document owns either.
KIV_HOST_SHUTDOWN_STEP(KIV_HOST_STOP_UI_TAPWINDOW + 1, snapshotwindow_shutdown);
