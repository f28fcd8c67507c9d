// The name-completion popup: the candidates come from the completion
// object (for object boxes the box itself) through named queries; the
// popup decides the mode from the caret, ranks the names, writes the best
// one inline with its untyped part selected, and lists the candidates in a
// small window below the box's text.
#include "ui/view/completion.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "kiv/eventcontext.h"
#include "kiv/hashtab.h"
#include "kiv/jcolor.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/preferences.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"
#include "ui/dataview/HierarchicalListBox.h"
#include "ui/view/BoxComponent.h"
#include "ui/view/TextfieldComponent.h"
#include "ui/view/completion_rank.h"

namespace {

// An attribute the completion object describes: one word a field.
struct AttributeEntry {
    // The completion object owns the symbol. A null name is handled wherever entries are read: it
    // matches as an empty string and is shown as a bare "@".
    t_symbol *name;
    const char *type;
    const char *description;
    const char *digest;
    // Written by markAttributes: 1 when the name begins with the typed prefix, else 0. The list's
    // rows come from the marked vector, not from this field.
    t_ptr_int mark;
    // Below 2 the type is shown alone; with 4 and the type "float" the row reads "4 floats".
    t_ptr_int size;
    const char *defaultvalue;
};

struct ArgumentEntry {
    t_symbol *name;
    const char *fullname;
    const char *type;
    const char *digest;
    const char *description;
    // Zero adds "required" after the type in the argument's row; any other value leaves the type
    // alone in its brackets.
    t_ptr_int optional;
};

// Shared by every popup for the whole run.
struct Shared {
    // Indexed by section number. infoCompletion overwrites entries 2 and 3 when the mode changes;
    // clicks on headers change them through sectionSetOpen.
    bool open[4] = {true, true, true, true};  // names, others, arguments, attributes
    // The list's last size on screen, written by resized. While both are zero, updateList works
    // out a default.
    int width = 0, height = 0;
};
Shared &shared()
{
    // Built at the first call and kept until the program ends, so one popup's section states and
    // size carry over to the next.
    static Shared s;
    return s;
}

// Looks a theme colour up by name and takes its "on" variant. A name the theme doesn't know gives
// transparent black, so drawing with it leaves no mark.
juce::Colour theme(const char *name)
{
    t_jrgba on{0, 0, 0, 0}, off{0, 0, 0, 0};
    if (jcolor_getcolor(gensym(name), &on, &off) != 0)
        return juce::Colours::transparentBlack;
    // Clamping comes before the cast because converting an out-of-range double to an 8-bit integer
    // is undefined. 1.2 gives 306, held to 255; 0.5 gives 127.5, cut to 127.
    auto b = [](double v) { return static_cast<juce::uint8>(juce::jlimit(0.0, 255.0, v * 255.0)); };
    return juce::Colour(b(on.red), b(on.green), b(on.blue), b(on.alpha));
}

// Everything before the first space: "cycle~ 440" gives "cycle~". Text that starts with a space
// gives an empty string, and text without one comes back whole.
std::string firstWord(const std::string &text)
{
    const size_t space = text.find(' ');
    return space == std::string::npos ? text : text.substr(0, space);
}

// One popup serves one editor and outlives its window: showList builds the list and its holder
// when there is something to show, and removeListBox destroys them and takes the window off the
// desktop. The popup is also the list's model, so the candidate vectors and info arrays must stay
// valid while a list exists.
class Popup final : public AutoCompletionComponent,
                    public juce::ResizableWindow,
                    public HierarchicalListBoxModel,
                    public juce::TextEditor::Listener,
                    public juce::ComponentMovementWatcher,
                    public juce::Button::Listener {
public:
    // The window isn't put on the desktop here; place does that once the editor is showing. The
    // movement watcher follows the editor, not the popup.
    Popup(BoxComponent *b, juce::TextEditor *e, t_object *c, int margin)
        : juce::ResizableWindow({}, false), juce::ComponentMovementWatcher(e), box(b), editor(e), completion(c),
          bottomMargin(margin), done(str_tr("Done"))
    {
        setOpaque(true);
        setResizeLimits(250, 150, 5000, 5000);
        setResizable(true, true);
        setBackgroundColour(juce::Colours::white);
        // Typing has to stay in the box's editor while the popup is up, so neither the window, the
        // list, its holder nor the button takes the keyboard.
        setWantsKeyboardFocus(false);
        setMouseClickGrabsKeyboardFocus(false);
        setBroughtToFrontOnMouseClick(false);
        completion_winners();
        editor->addListener(this);
        done.setWantsKeyboardFocus(false);
        done.addListener(this);
        Component::addAndMakeVisible(done);
        // Read once, so a change of the preference reaches popups created after it.
        spaceAccepts = preferences_getlong("autocompletionspace") != 0;

    }

    // The editor may have been deleted first, hence the test. The list goes before the candidates
    // and info because it reads them through this model.
    ~Popup() override
    {
        if (editor)
            editor->removeListener(this);
        removeListBox();
        freeCandidates();
        freeInfo();
    }

    // ---- The interface the in-box editor uses ----
    void tryToComplete(bool autofill) override;
    void notifyKeyPressed(const juce::KeyPress &key) override;
    bool handleSpaceBar() override
    {
        // Moving the caret to the end drops the selection, so the completed part stays when the
        // space is typed; a selection would be replaced by it. With "cyc" typed and "le~"
        // selected, the caret lands after "cycle~".
        if (spaceAccepts && !editor->getHighlightedRegion().isEmpty() && inlineHighlight)
            editor->setCaretPosition(editor->getHighlightedRegion().getEnd());
        inlineHighlight = false;
        return false;
    }
    // A click may move the caret from the name to the arguments, which changes the mode. Autofill
    // is off, so the best name isn't written in.
    void notifyMouseDown() override { tryToComplete(false); }
    void notifyTextChanged() override
    {
        // Text that wraps onto another line makes the editor taller than it was when place last
        // ran; the popup then moves down to stay below it.
        if (isOnDesktop() && editor->getHeight() != editorHeight)
            place();
    }
    bool listBoxVisible() const override { return list != nullptr; }
    bool isOnDesktop() const override { return juce::Component::isOnDesktop(); }
    juce::String getActualText() const override { return {}; }

    // ---- juce::TextEditor::Listener ----
    void textEditorTextChanged(juce::TextEditor &) override;
    void textEditorReturnKeyPressed(juce::TextEditor &) override { removeListBox(); }
    void textEditorEscapeKeyPressed(juce::TextEditor &) override { removeListBox(); }

    // ---- juce::ComponentMovementWatcher: a moved window closes the list ----
    void componentMovedOrResized(bool wasMoved, bool) override
    {
        // A change of size alone keeps the list, since the editor grows while the user types.
        if (wasMoved)
            removeListBox();
    }
    void componentPeerChanged() override {}
    void componentVisibilityChanged() override {}
    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

    void buttonClicked(juce::Button *) override { removeListBox(); }

    // ---- The list's model: the candidates by section ----
    int getNumSections() override { return static_cast<int>(sections().size()); }
    void *getSectionAtIndex(int index) override
    {
        const std::vector<int> s = sections();
        return index >= 0 && index < static_cast<int>(s.size()) ? sectionHandle(s[static_cast<size_t>(index)])
                                                                 : nullptr;
    }
    // The state lives in the shared record, so opening or closing a section also affects popups
    // made later.
    bool isSectionOpen(void *section) override { return shared().open[sectionId(section)]; }
    void sectionSetOpen(void *section, bool open) override { shared().open[sectionId(section)] = open; }
    // Every row of an open section shows.
    bool sectionShowsAll(void *) override { return true; }
    // Names are listed without headers, which makes row 0 of the list the first name;
    // tryToComplete relies on that when it selects the autofilled row.
    bool isSectionHeaderVisible(void *) override { return mode != 0; }
    int getNumRowsForSection(void *section) override { return sectionRows(sectionId(section)); }
    juce::String getSectionHeaderName(void *section) override;
    int getSectionDefaultShowingItemCount(void *section) override { return sectionId(section) < 2 ? 5 : 0; }
    void getSectionItem(void *section, int row, juce::Image &icon, juce::Image *secondIcon, juce::String &text,
                        juce::String &detail) override;
    juce::Colour getSectionItemTextColour(void *, int, bool) override { return theme("toolbar_enabled_off"); }
    juce::Colour getSectionItemBackgroundColour(void *section, int row, bool selected) override;
    bool paintSectionHeader(void *section, juce::Graphics &g, int width, int height, bool selected) override;
    void sectionItemClicked(void *section, int row, const juce::MouseEvent &) override;
    void sectionItemDoubleClicked(void *section, int row, const juce::MouseEvent &) override;
    int getRowHeight() override { return 20; }

    // A temporary window that takes no keys. The window's own flags carry
    // them: the toolkit adds a resizable window to the desktop again with
    // those flags alone once it is there, and without them the window
    // manager gave the popup the keyboard, which ended the edit.
    int getDesktopWindowStyleFlags() const override
    {
        return juce::ResizableWindow::getDesktopWindowStyleFlags() | juce::ComponentPeer::windowIsTemporary |
               juce::ComponentPeer::windowIgnoresKeyPresses;
    }

    // A strip for the close button under the list.
    juce::BorderSize<int> getContentComponentBorder() override { return juce::BorderSize<int>(0, 0, 20, 0); }

    void resized() override
    {
        juce::ResizableWindow::resized();
        // The button sits in the 20 pixel strip kept free by the content border: 12 pixels high,
        // ending 3 above the window's bottom edge.
        done.setBounds(7, getHeight() - 15, 12, 12);
        // Sizes set while the window is still being put together are not recorded, so the 350 by
        // 140 that showList starts with doesn't replace the user's size before the window shows.
        if (isShowing() && content) {
            if (content->getWidth())
                shared().width = content->getWidth();
            if (content->getHeight())
                shared().height = content->getHeight();
        }
    }

    // For the tests: the candidates as ranked and what a row shows.
    int mode = 0;
    // Ranked best first when the completion object asks for sorting. Each has a companion vector
    // of the same length, nameData and otherData, indexed alike.
    std::vector<t_symbol *> names, others;

private:
    // Sections: 0 names, 1 others, 2 arguments, 3 attributes; their
    // handles point at their numbers.
    static void *sectionHandle(int id)
    {
        // Static storage keeps the handles valid for the whole run, whatever happens to the popup
        // that gave them out.
        static int ids[4] = {0, 1, 2, 3};
        return &ids[id];
    }
    // A null handle reads as section 0, so a caller that must tell "no section" from "names" has
    // to test for null first, as rowAt does.
    static int sectionId(void *section) { return section ? *static_cast<int *>(section) : 0; }
    std::vector<int> sections() const;
    int sectionRows(int section) const;
    // An item row of the list as its section and row; index -1 for a
    // header or no row.
    struct Row {
        int section = -1;
        int index = -1;
    };
    Row rowAt(int row);
    void chooseItem(int section, int index, bool byKeyboard);
    void nameCompletion(const std::string &text);
    void infoCompletion(const std::string &text, int oldMode, bool attributes);
    void fetchInfo(const std::string &name);
    void markAttributes();
    int autofill();
    long nameAutocomplete(t_symbol *candidate);
    void acceptAttribute(int marked);
    void chooseRow(int row, bool byKeyboard);
    void updateList(const std::string &text, bool show);
    void showList();
    void place();
    void removeListBox();
    void freeCandidates();
    void freeInfo();
    void query(long kind, const std::string &name, std::vector<t_symbol *> &into, std::vector<void *> &data);
    // Writes the editor's text with the popup's own change marked.
    void setEditorText(const juce::String &text)
    {
        // Raised before the write, because textEditorTextChanged uses the flag to recognise the
        // popup's own change and lowers it again.
        textSet = true;
        if (auto *ed = dynamic_cast<TextfieldTextEditor *>(editor.getComponent()))
            ed->setTextAtOnce(text);
        else
            editor->setText(text, true);
    }

    BoxComponent *box;
    // Becomes null when the editor is deleted, which can happen before the popup goes.
    juce::Component::SafePointer<juce::TextEditor> editor;
    t_object *completion;
    int bottomMargin;
    juce::TextButton done;
    // The list is a child of content, but content doesn't own it. Both are made in showList and
    // destroyed together in removeListBox.
    std::unique_ptr<HierarchicalListBox> list;
    std::unique_ptr<juce::Component> content;
    // The text last passed to updateList. autofill and nameAutocomplete read the typed name from
    // here, so updateList has to run before them.
    std::string typed;
    std::vector<void *> nameData, otherData;
    // deleting lasts from a Backspace or Delete key to the next text change. inlineHighlight says
    // that the editor's selection is a completion that Tab, Return or Space may accept.
    // nameReplaced says that the name written in doesn't continue what was typed.
    bool deleting = false, hasInfo = false, textSet = false, inlineHighlight = false, spaceAccepts = false,
         nameReplaced = false;
    // infoName is the name the arguments and attributes were fetched for, and lets fetchInfo skip
    // a repeated query. attributePrefix is the word after the last "@".
    std::string infoName, attributePrefix;
    AttributeEntry *attributes = nullptr;
    long attributeCount = 0;
    ArgumentEntry *arguments = nullptr;
    long argumentCount = 0;
    // Indices into attributes, in their order. Rows of section 3 count in this vector, so a row
    // must go through it to reach its attribute.
    std::vector<int> marked;
    int editorHeight = 0;
};

void Popup::freeCandidates()
{
    names.clear();
    others.clear();
    nameData.clear();
    otherData.clear();
}

// The pointers and counts are reset so that a later call can't free a block twice, and marked is
// emptied because its indices point into the freed array.
void Popup::freeInfo()
{
    sysmem_freeptr(attributes);
    sysmem_freeptr(arguments);
    attributes = nullptr;
    arguments = nullptr;
    attributeCount = argumentCount = 0;
    marked.clear();
}

// The completion object hands over the arrays and the history table, which are released here after
// their contents are copied. The entries themselves, symbols and data pointers, are not freed.
void Popup::query(long kind, const std::string &name, std::vector<t_symbol *> &into, std::vector<void *> &data)
{
    long count = 0;
    t_symbol **found = nullptr;
    void **kinds = nullptr;
    t_hashtab *history = nullptr;
    char sort = 0;
    // If the object fills nothing in, the initial null and zero values stand and both vectors end
    // up empty.
    object_method(completion, gensym("autocompletion_query"), const_cast<char *>(name.c_str()),
                  reinterpret_cast<void *>(kind), &count, &found, &kinds, &history, &sort);
    into.clear();
    data.clear();
    if (found && count > 0) {
        // Sorting works on the object's arrays before the copy, so the vectors take over the
        // ranked order and a name keeps its data pointer beside it.
        if (sort)
            completion_sort2(name.c_str(), found, kinds, count, history, completion_winners());
        into.assign(found, found + count);
        // Without data from the object, nulls keep the companion vector as long as the names.
        if (kinds)
            data.assign(kinds, kinds + count);
        else
            data.assign(static_cast<size_t>(count), nullptr);
    }
    sysmem_freeptr(found);
    sysmem_freeptr(kinds);
    if (history)
        object_free(history);
}

void Popup::nameCompletion(const std::string &text)
{
    const std::string name = firstWord(text);
    query(0, name, names, nameData);
    // The second query's kind depends on the length in bytes: "os" uses kind 1, "osc" uses kind 2.
    query(name.size() < 3 ? 1 : 2, name, others, otherData);
    updateList(text, !names.empty() || !others.empty());
}

void Popup::fetchInfo(const std::string &name)
{
    // While the user types arguments the name stays the same, so the arrays are kept and not
    // fetched again at each key.
    if (name == infoName)
        return;
    freeInfo();
    t_symbol *s = gensym(name.c_str());
    object_method(completion, gensym("getargumentinfo"), s, &argumentCount, &arguments);
    object_method(completion, gensym("getattributeinfo"), s, &attributeCount, &attributes);
    // A count without an array is set to zero, since the row functions index the arrays up to the
    // count without testing for null.
    if (!arguments)
        argumentCount = 0;
    if (!attributes)
        attributeCount = 0;
    infoName = name;
    hasInfo = argumentCount > 0 || attributeCount > 0;
}

// Case is ignored: the prefix "bg" marks "bgcolor" and "BgColor". An empty prefix compares zero
// characters and so marks every attribute, which is what shows right after "@".
void Popup::markAttributes()
{
    marked.clear();
    for (long i = 0; i < attributeCount; ++i) {
        const char *n = attributes[i].name ? attributes[i].name->s_name : "";
        const bool m = strncasecmp(n, attributePrefix.c_str(), attributePrefix.size()) == 0;
        attributes[i].mark = m;
        if (m)
            marked.push_back(static_cast<int>(i));
    }
}

void Popup::infoCompletion(const std::string &text, int oldMode, bool attrs)
{
    fetchInfo(firstWord(text));
    attributePrefix.clear();
    if (attrs) {
        // The last "@" counts: "cycle~ 440 @fre" gives the prefix "fre".
        const size_t at = text.rfind('@');
        if (at != std::string::npos)
            attributePrefix = firstWord(text.substr(at + 1));
    }
    markAttributes();
    updateList(text, hasInfo);
    // The open states are set when the mode is entered and not at each key, which would undo what
    // the user opened or closed. updateList may have removed the list, and the content is
    // refreshed once more because the flags changed after it ran.
    if (list && oldMode != (attrs ? 2 : 1)) {
        shared().open[2] = !attrs;
        shared().open[3] = attrs;
        list->updateContent();
    }
}

// Asks the completion object what the caret stands in, then refreshes the list for that mode: 0
// for the name, 1 for arguments, 2 for attributes. Empty text closes the list. With autofill, name
// mode also writes in the best name.
void Popup::tryToComplete(bool autofill)
{
    const juce::String full = editor->getText();
    if (full.isEmpty()) {
        removeListBox();
        return;
    }
    const int oldMode = mode;
    const std::string utf8 = full.toStdString();
    const char *start = nullptr;
    // The caret as a byte offset of the text.
    const long caret = static_cast<long>(full.substring(0, editor->getCaretPosition()).getNumBytesAsUTF8());
    // start comes back as a pointer into utf8, so that string must stay unchanged until the text
    // has been copied from it.
    mode = static_cast<int>(reinterpret_cast<t_atom_long>(object_method(
        completion, gensym("tokenmode"), const_cast<char *>(utf8.c_str()), reinterpret_cast<void *>(caret), &start)));
    if (mode < 0 || mode > 2)
        mode = 0;
    // A start outside the buffer is ignored and the whole text used. Otherwise the text runs from
    // start to the end, past the caret.
    std::string text = (start && start >= utf8.c_str() && start <= utf8.c_str() + utf8.size()) ? std::string(start) : utf8;
    if (mode != oldMode) {
        // On leaving the name after a replacement, the caret goes to the end and the whole text is
        // read again, because text came from the state before that move.
        if (oldMode == 0 && nameReplaced) {
            editor->moveCaretToEnd();
            text = editor->getText().toStdString();
        }
        if (list)
            list->deselectAllRows();
    }
    if (text.empty()) {
        removeListBox();
        return;
    }
    if (mode == 2)
        infoCompletion(text, oldMode, true);
    else if (mode == 1)
        infoCompletion(text, oldMode, false);
    else
        nameCompletion(text);
    if (mode == 0 && autofill) {
        const int row = this->autofill();
        // With nothing to offer, an earlier replacement no longer counts.
        if (row < 0)
            nameReplaced = false;
        else if (list)
            list->selectRow(row);
    }
}

// Writes the first name into the editor and selects the part the user hasn't typed. Returns the
// row to select, 0, or -1 without a list or names. A candidate no longer than the typed name is
// left unwritten but its row is still selected.
int Popup::autofill()
{
    if (!list || names.empty())
        return -1;
    t_symbol *candidate = names.front();
    const std::string typedName = firstWord(typed);
    if (candidate && std::strlen(candidate->s_name) > typedName.size()) {
        const long at = nameAutocomplete(candidate);
        if (at >= 0) {
            // Counted in characters, as the editor does: "cyc" typed and "cycle~" offered gives 6
            // - 3 = 3, so with the caret at 3 the selection is 3 to 6.
            const int extra = juce::String::fromUTF8(candidate->s_name).length() -
                              juce::String::fromUTF8(typedName.c_str()).length();
            editor->setHighlightedRegion({static_cast<int>(at), static_cast<int>(at) + extra});
            inlineHighlight = true;
        }
    }
    return 0;
}

// Has the completion object build the text with the candidate in place of the name, and writes it.
// Returns the caret position from before the write, or -1 when the text didn't change.
long Popup::nameAutocomplete(t_symbol *candidate)
{
    const juce::Range<int> kept = editor->getHighlightedRegion();
    const std::string typedName = firstWord(typed);
    // True when the candidate doesn't begin with the typed name, or is shorter than the typed
    // text: "cycle~" continues "cyc" but replaces "osc".
    nameReplaced = strncasecmp(typed.c_str(), candidate->s_name, typedName.size()) != 0 ||
                   typed.size() > std::strlen(candidate->s_name);
    const std::string text = editor->getText().toStdString();
    char *newtext = nullptr;
    long selstart = 0, selend = 0;
    object_method(completion, gensym("replacenametext"), candidate, const_cast<char *>(text.c_str()),
                  reinterpret_cast<void *>(static_cast<t_atom_long>(editor->getCaretPosition())), &newtext, &selstart,
                  &selend);
    long answer = -1;
    // Equal text isn't written, so textSet isn't raised for a change that never comes.
    if (newtext && text != newtext) {
        answer = editor->getCaretPosition();
        setEditorText(juce::String::fromUTF8(newtext));
    }
    // The write can run listeners, so the editor is tested again. The selection runs from its old
    // start to the end the object gave; jmax stops it from running backwards when that end lies
    // before the start.
    if (editor)
        editor->setHighlightedRegion({kept.getStart(), juce::jmax(kept.getStart(), static_cast<int>(selend))});
    sysmem_freeptr(newtext);
    return answer;
}

void Popup::acceptAttribute(int index)
{
    if (index < 0 || index >= static_cast<int>(marked.size()))
        return;
    const AttributeEntry &a = attributes[marked[static_cast<size_t>(index)]];
    if (!a.name)
        return;
    // Replaces the word from the last "@" up to the next space and keeps what follows. Choosing
    // "frequency" in "cycle~ 440 @fre 5" finds "@" at 11, keeps " 5", gives "cycle~ 440 @frequency
    // 5" and puts the caret at 11 + 10 = 21.
    const juce::String text = editor->getText();
    const int at = text.lastIndexOfChar('@');
    const juce::String before = at < 0 ? text : text.substring(0, at);
    const juce::String from = at < 0 ? juce::String() : text.substring(at);
    const int space = from.indexOfChar(' ');
    const juce::String rest = space < 0 ? juce::String() : from.substring(space);
    const juce::String inserted = "@" + juce::String::fromUTF8(a.name->s_name);
    setEditorText(before + inserted + rest);
    const int caret = at < 0 ? editor->getTotalNumChars() : at + inserted.length();
    editor->setCaretPosition(caret);
}

void Popup::chooseRow(int row, bool byKeyboard)
{
    const Row r = rowAt(row);
    chooseItem(r.section, r.index, byKeyboard);
}

void Popup::chooseItem(int section, int index, bool byKeyboard)
{
    // Headers and missing rows arrive as -1 from rowAt. Arguments, section 2, match no branch
    // below: their rows inform and can't be chosen.
    if (index < 0)
        return;
    if (mode == 0 && (section == 0 || section == 1)) {
        const auto &v = section == 0 ? names : others;
        if (index < static_cast<int>(v.size()) && v[static_cast<size_t>(index)]) {
            nameAutocomplete(v[static_cast<size_t>(index)]);
            // A name reached with the arrow keys counts as an inline completion, so Tab, Return or
            // Space can accept its selection.
            if (byKeyboard)
                inlineHighlight = true;
        }
    } else if (section == 3) {
        acceptAttribute(index);
    }
}

void Popup::notifyKeyPressed(const juce::KeyPress &key)
{
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::escapeKey) {
        removeListBox();
    } else if (code == juce::KeyPress::backspaceKey || code == juce::KeyPress::deleteKey) {
        // Noted here for the text change that follows, which then skips autofill.
        deleting = true;
    } else if (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey) {
        // The list walks its sections, skipping headers and wrapping once;
        // Up does nothing on the first row, Shift-Down goes up.
        if (!list || (code == juce::KeyPress::upKey && list->getSelectedRow() == 0))
            return;
        if (code == juce::KeyPress::upKey || key.getModifiers().isShiftDown())
            list->selectPrevious();
        else
            list->selectNext();
        eventcontext_begin(0, 0, 0, nullptr);
        chooseRow(list->getSelectedRow(), true);
        eventcontext_end();
    } else if (code == juce::KeyPress::tabKey || code == juce::KeyPress::returnKey) {
        // Accepting means moving the caret to the end of the selected part, which keeps it as
        // ordinary text.
        if (!editor->getHighlightedRegion().isEmpty() && inlineHighlight)
            editor->setCaretPosition(editor->getHighlightedRegion().getEnd());
    } else if (code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey) {
    } else if (!key.getModifiers().isCommandDown() && key.getTextCharacter() != 0) {
        // This refreshes the list alone; writing in the best name is left to
        // textEditorTextChanged.
        tryToComplete(false);
    }
}

void Popup::textEditorTextChanged(juce::TextEditor &)
{
    // The popup's own write must not start another completion, which would write again.
    if (textSet) {
        textSet = false;
        if (editor->getHighlightedRegion().isEmpty())
            inlineHighlight = false;
        return;
    }
    if (list)
        list->deselectAllRows();
    const juce::Range<int> sel = editor->getHighlightedRegion();
    // With the caret at 4, the selection becomes the single character from 3 to 4.
    if (inlineHighlight && deleting && !sel.isEmpty() && editor->getCaretPosition() > 1) {
        const int c = editor->getCaretPosition() - 1;
        editor->setHighlightedRegion({c, c + 1});
    }
    // After a deletion autofill stays off, or the removed letters would be put straight back.
    tryToComplete(!deleting);
    deleting = false;
    // Without a selection there is no completion left to accept.
    if (inlineHighlight && editor && editor->getHighlightedRegion().isEmpty())
        inlineHighlight = false;
}

std::vector<int> Popup::sections() const
{
    if (mode != 0)
        return {2, 3};
    // A message box offers names alone; other boxes also get the section of descriptions and tags.
    if (object_classname(box->getBox()) == gensym("message"))
        return {0};
    return {0, 1};
}

int Popup::sectionRows(int section) const
{
    switch (section) {
    case 0:
        return static_cast<int>(names.size());
    case 1:
        return static_cast<int>(others.size());
    case 2:
        return static_cast<int>(argumentCount);
    default:
        // Attributes that don't match the prefix get no row.
        return static_cast<int>(marked.size());
    }
}

Popup::Row Popup::rowAt(int row)
{
    if (!list)
        return {};
    void *section = nullptr;
    int index = -1;
    bool header = false;
    list->rowToSectionAndRow(row, &section, &index, &header);
    // Headers and rows outside the list give -1 for both numbers, which chooseItem ignores.
    if (!section || header)
        return {};
    return {sectionId(section), index};
}

juce::String Popup::getSectionHeaderName(void *section)
{
    const int id = sectionId(section);
    if (id == 0)
        return str_tr("Text Completion");
    if (id == 1)
        return str_tr("Descriptions and Tags");
    juce::String header;
    if (hasInfo)
        header = juce::String::fromUTF8(infoName.c_str()) + " ";
    header << str_tr(id == 2 ? "Arguments" : "Attributes");
    // Counts all the attributes of the object, not just those matching the prefix, as in "cycle~
    // Attributes (12)". A zero is left out.
    const long count = id == 2 ? argumentCount : attributeCount;
    if (count)
        header << " (" << static_cast<int>(count) << ")";
    return header;
}

void Popup::getSectionItem(void *section, int row, juce::Image &icon, juce::Image *secondIcon, juce::String &text,
                           juce::String &detail)
{
    HierarchicalListBoxModel::getSectionItem(section, row, icon, secondIcon, text, detail);
    const int id = sectionId(section);
    // The list may ask for a row that a newer query no longer has; it then keeps the base class's
    // answer.
    if (row < 0 || row >= sectionRows(id))
        return;
    if (id == 0 || id == 1) {
        const auto &v = id == 0 ? names : others;
        const auto &data = id == 0 ? nameData : otherData;
        t_symbol *name = v[static_cast<size_t>(row)];
        if (!name)
            return;
        text = juce::String::fromUTF8(name->s_name);
        // The digest beside the name; the icon surface is not asked for
        // (object boxes have none).
        const char *digest = nullptr;
        // The data pointer that the query gave for this name goes back to the object with it.
        object_method(completion, gensym("getnametextandicon"), name,
                      static_cast<size_t>(row) < data.size() ? data[static_cast<size_t>(row)] : nullptr, &digest,
                      nullptr);
        if (digest && *digest)
            detail = "- " + juce::String::fromUTF8(digest);
    } else if (id == 2) {
        const ArgumentEntry &a = arguments[row];
        text = a.name ? juce::String::fromUTF8(a.name->s_name) : juce::String();
        // An optional argument of type "int" shows "(int)", a required one "(int, required)".
        if (a.type)
            detail = a.optional ? juce::String::formatted("(%s)", a.type)
                                : juce::String::formatted("(%s, %s)", a.type, str_tr("required"));
    } else {
        const AttributeEntry &a = attributes[marked[static_cast<size_t>(row)]];
        text = "@" + (a.name ? juce::String::fromUTF8(a.name->s_name) : juce::String());
        if (a.type) {
            // Size 4, type "float" and default "0 0 0 1" give "(4 floats: 0 0 0 1)", followed by
            // the digest if there is one.
            juce::String beside = a.size < 2 ? juce::String::fromUTF8(a.type)
                                             : juce::String::formatted("%ld %ss", static_cast<long>(a.size), a.type);
            if (a.defaultvalue)
                beside << ": " << juce::String::fromUTF8(a.defaultvalue);
            detail = "(" + beside + ")";
            if (a.digest && std::strcmp(a.digest, "TEXT_HERE") != 0)
                detail << " - " << juce::String::fromUTF8(a.digest);
        }
    }
}

juce::Colour Popup::getSectionItemBackgroundColour(void *section, int row, bool selected)
{
    if (selected)
        return theme("inspector_selectedrow");
    // Stripes by the row of the whole list.
    int flat = row;
    // Turns the section's row into the list's, so that the stripes go on evenly from one section
    // to the next. Without a list the section's own row is used.
    if (list)
        list->sectionAndRowToRow(section, row, &flat);
    return flat % 2 ? theme("inspector_background") : theme("refbar_stripe2");
}

bool Popup::paintSectionHeader(void *section, juce::Graphics &g, int width, int height, bool)
{
    g.fillAll(theme("inspector_header_background"));
    g.setColour(theme("inspector_headerline"));
    g.fillRect(0, 0, width, 1);
    hierarchical_disclosure_triangle(g, height, isSectionOpen(section), theme("kivwindow_posttext"));
    g.setColour(theme("kivwindow_posttext"));
    g.setFont(getSectionHeaderFont(section));
    // The title starts 23 pixels in to clear the triangle, and its width shrinks by as much so
    // that long titles are cut at the right edge.
    g.drawText(getSectionHeaderName(section), 23, 0, width - 23, height, juce::Justification::centredLeft, true);
    return true;
}

void Popup::sectionItemClicked(void *section, int row, const juce::MouseEvent &)
{
    chooseItem(sectionId(section), row, false);
}

// The first click has already offered the name; a double click writes it, closes the list and
// accepts a pending inline part. Rows of arguments and attributes ignore it.
void Popup::sectionItemDoubleClicked(void *section, int row, const juce::MouseEvent &)
{
    const int id = sectionId(section);
    if (mode != 0 || (id != 0 && id != 1))
        return;
    const auto &v = id == 0 ? names : others;
    if (row < 0 || row >= static_cast<int>(v.size()) || !v[static_cast<size_t>(row)])
        return;
    nameAutocomplete(v[static_cast<size_t>(row)]);
    removeListBox();
    if (editor && !editor->getHighlightedRegion().isEmpty() && inlineHighlight)
        editor->setCaretPosition(editor->getHighlightedRegion().getEnd());
}

// Shows the list for the text or, without candidates, closes it. showList comes first because the
// lines after it use list without a test.
void Popup::updateList(const std::string &text, bool show)
{
    if (!show) {
        removeListBox();
        return;
    }
    showList();
    typed = text;
    list->updateContent();
    list->repaint();
    if (mode != 0)
        list->scrollToSectionHeader(getSectionAtIndex(0));
    int w = shared().width, h = shared().height;
    if (!w && !h) {
        w = 350;
        // Between 7 and 10 rows of 20 pixels: 3 names give 140, 30 names give 200.
        h = 20 * juce::jlimit(7, 10, list->getNumRows());
    }
    if (content && (content->getWidth() != w || content->getHeight() != h))
        content->setSize(w, h);
}

void Popup::showList()
{
    if (!list) {
        list = std::make_unique<HierarchicalListBox>("completion", this);
        list->setColour(juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
        list->setOpaque(false);
        list->setWantsKeyboardFocus(false);
        list->setRowHeight(20);
        list->getViewport()->setScrollBarsShown(true, false, false, false);
        content = std::make_unique<juce::Component>();
        content->setWantsKeyboardFocus(false);
        content->addAndMakeVisible(list.get());
        content->setSize(350, 140);
        // The window doesn't own content, so removeListBox must detach it before deleting it. The
        // second argument makes the window follow content's size.
        setContentNonOwned(content.get(), true);
        list->setBounds(content->getLocalBounds());
    }
    if (!juce::Component::isOnDesktop() && editor && editor->isShowing())
        place();
}

// Puts the popup's top left corner under the editor: an editor at 100 with a height of 18 and a
// margin of 2 gives 120. A popup already on the desktop is just moved.
void Popup::place()
{
    if (!editor || !editor->isShowing())
        return;
    const juce::Point<int> at = editor->getScreenPosition().translated(0, editor->getHeight() + bottomMargin);
    // Kept so that notifyTextChanged can tell when the editor's height has changed.
    editorHeight = editor->getHeight();
    setTopLeftPosition(at);
    if (!juce::Component::isOnDesktop()) {
        addToDesktop(getDesktopWindowStyleFlags());
        setAlwaysOnTop(true);
        setVisible(true);
        // A click on the list leaves the keyboard with the box's editor.
        if (auto *peer = getPeer())
            peer->setInhibitBecomeFirstResponder(true);
    }
}

// Can be called with nothing open. Clearing infoName makes the next fetchInfo ask the object
// again. Candidates and info arrays stay until they are replaced or the popup is destroyed.
void Popup::removeListBox()
{
    hasInfo = false;
    infoName.clear();
    // Detached first, so that the window never keeps a pointer to a deleted component.
    if (content)
        clearContentComponent();
    list.reset();
    content.reset();
    if (juce::Component::isOnDesktop())
        removeFromDesktop();
    setVisible(false);
}

}  // namespace

std::unique_ptr<AutoCompletionComponent> AutoCompletionComponent::create(BoxComponent *box, juce::TextEditor *editor,
                                                                         t_object *completion, int bottomMargin)
{
    // The constructor uses the editor without a test, so a missing argument ends here with null,
    // which the caller has to expect.
    if (!box || !editor || !completion)
        return nullptr;
    return std::make_unique<Popup>(box, editor, completion, bottomMargin);
}
