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
#include "ui/view/BoxComponent.h"
#include "ui/view/TextfieldComponent.h"
#include "ui/view/completion_rank.h"

namespace {

// An attribute the completion object describes: one word a field.
struct AttributeEntry {
    t_symbol *name;
    const char *type;
    const char *description;
    const char *digest;
    t_ptr_int mark;
    t_ptr_int size;
    const char *defaultvalue;
};

struct ArgumentEntry {
    t_symbol *name;
    const char *fullname;
    const char *type;
    const char *digest;
    const char *description;
    t_ptr_int optional;
};

// Shared by every popup for the whole run.
struct Shared {
    bool open[4] = {true, true, true, true};  // names, others, arguments, attributes
    int width = 0, height = 0;
};
Shared &shared()
{
    static Shared s;
    return s;
}

juce::Colour theme(const char *name)
{
    t_jrgba on{0, 0, 0, 0}, off{0, 0, 0, 0};
    if (jcolor_getcolor(gensym(name), &on, &off) != 0)
        return juce::Colours::transparentBlack;
    auto b = [](double v) { return static_cast<juce::uint8>(juce::jlimit(0.0, 255.0, v * 255.0)); };
    return juce::Colour(b(on.red), b(on.green), b(on.blue), b(on.alpha));
}

std::string firstWord(const std::string &text)
{
    const size_t space = text.find(' ');
    return space == std::string::npos ? text : text.substr(0, space);
}

class Popup final : public AutoCompletionComponent,
                    public juce::ResizableWindow,
                    public juce::ListBoxModel,
                    public juce::TextEditor::Listener,
                    public juce::ComponentMovementWatcher,
                    public juce::Button::Listener {
public:
    Popup(BoxComponent *b, juce::TextEditor *e, t_object *c, int margin)
        : juce::ResizableWindow({}, false), juce::ComponentMovementWatcher(e), box(b), editor(e), completion(c),
          bottomMargin(margin), done(str_tr("Done"))
    {
        setOpaque(true);
        setResizeLimits(250, 150, 5000, 5000);
        setResizable(true, true);
        setBackgroundColour(juce::Colours::white);
        setWantsKeyboardFocus(false);
        setMouseClickGrabsKeyboardFocus(false);
        setBroughtToFrontOnMouseClick(false);
        completion_winners();
        editor->addListener(this);
        done.setWantsKeyboardFocus(false);
        done.addListener(this);
        Component::addAndMakeVisible(done);
        spaceAccepts = preferences_getlong("autocompletionspace") != 0;

    }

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
        if (spaceAccepts && !editor->getHighlightedRegion().isEmpty() && inlineHighlight)
            editor->setCaretPosition(editor->getHighlightedRegion().getEnd());
        inlineHighlight = false;
        return false;
    }
    void notifyMouseDown() override { tryToComplete(false); }
    void notifyTextChanged() override
    {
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
        if (wasMoved)
            removeListBox();
    }
    void componentPeerChanged() override {}
    void componentVisibilityChanged() override {}
    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

    void buttonClicked(juce::Button *) override { removeListBox(); }

    // ---- juce::ListBoxModel: sections of rows ----
    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics &g, int width, int height, bool selected) override;
    void listBoxItemClicked(int row, const juce::MouseEvent &) override;
    void listBoxItemDoubleClicked(int row, const juce::MouseEvent &) override;

    // A strip for the close button under the list.
    juce::BorderSize<int> getContentComponentBorder() override { return juce::BorderSize<int>(0, 0, 20, 0); }

    void resized() override
    {
        juce::ResizableWindow::resized();
        done.setBounds(7, getHeight() - 15, 12, 12);
        if (isShowing() && content) {
            if (content->getWidth())
                shared().width = content->getWidth();
            if (content->getHeight())
                shared().height = content->getHeight();
        }
    }

    // For the tests: the candidates as ranked and what a row shows.
    int mode = 0;
    std::vector<t_symbol *> names, others;

private:
    struct Row {
        int section = -1;  // 0 names, 1 others, 2 arguments, 3 attributes
        int index = -1;    // -1: the header
    };
    std::vector<int> sections() const;
    int sectionRows(int section) const;
    Row rowAt(int row) const;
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
        textSet = true;
        if (auto *ed = dynamic_cast<TextfieldTextEditor *>(editor.getComponent()))
            ed->setTextAtOnce(text);
        else
            editor->setText(text, true);
    }

    BoxComponent *box;
    juce::Component::SafePointer<juce::TextEditor> editor;
    t_object *completion;
    int bottomMargin;
    juce::TextButton done;
    std::unique_ptr<juce::ListBox> list;
    std::unique_ptr<juce::Component> content;
    std::string typed;
    std::vector<void *> nameData, otherData;
    bool deleting = false, hasInfo = false, textSet = false, inlineHighlight = false, spaceAccepts = false,
         nameReplaced = false;
    std::string infoName, attributePrefix;
    AttributeEntry *attributes = nullptr;
    long attributeCount = 0;
    ArgumentEntry *arguments = nullptr;
    long argumentCount = 0;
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

void Popup::freeInfo()
{
    sysmem_freeptr(attributes);
    sysmem_freeptr(arguments);
    attributes = nullptr;
    arguments = nullptr;
    attributeCount = argumentCount = 0;
    marked.clear();
}

void Popup::query(long kind, const std::string &name, std::vector<t_symbol *> &into, std::vector<void *> &data)
{
    long count = 0;
    t_symbol **found = nullptr;
    void **kinds = nullptr;
    t_hashtab *history = nullptr;
    char sort = 0;
    object_method(completion, gensym("autocompletion_query"), const_cast<char *>(name.c_str()),
                  reinterpret_cast<void *>(kind), &count, &found, &kinds, &history, &sort);
    into.clear();
    data.clear();
    if (found && count > 0) {
        if (sort)
            completion_sort2(name.c_str(), found, kinds, count, history, completion_winners());
        into.assign(found, found + count);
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
    query(name.size() < 3 ? 1 : 2, name, others, otherData);
    updateList(text, !names.empty() || !others.empty());
}

void Popup::fetchInfo(const std::string &name)
{
    if (name == infoName)
        return;
    freeInfo();
    t_symbol *s = gensym(name.c_str());
    object_method(completion, gensym("getargumentinfo"), s, &argumentCount, &arguments);
    object_method(completion, gensym("getattributeinfo"), s, &attributeCount, &attributes);
    if (!arguments)
        argumentCount = 0;
    if (!attributes)
        attributeCount = 0;
    infoName = name;
    hasInfo = argumentCount > 0 || attributeCount > 0;
}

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
        const size_t at = text.rfind('@');
        if (at != std::string::npos)
            attributePrefix = firstWord(text.substr(at + 1));
    }
    markAttributes();
    updateList(text, hasInfo);
    if (list && oldMode != (attrs ? 2 : 1)) {
        shared().open[2] = !attrs;
        shared().open[3] = attrs;
        list->updateContent();
    }
}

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
    mode = static_cast<int>(reinterpret_cast<t_atom_long>(object_method(
        completion, gensym("tokenmode"), const_cast<char *>(utf8.c_str()), reinterpret_cast<void *>(caret), &start)));
    if (mode < 0 || mode > 2)
        mode = 0;
    std::string text = (start && start >= utf8.c_str() && start <= utf8.c_str() + utf8.size()) ? std::string(start) : utf8;
    if (mode != oldMode) {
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
        if (row < 0)
            nameReplaced = false;
        else if (list)
            list->selectRow(row);
    }
}

int Popup::autofill()
{
    if (!list || names.empty())
        return -1;
    t_symbol *candidate = names.front();
    const std::string typedName = firstWord(typed);
    if (candidate && std::strlen(candidate->s_name) > typedName.size()) {
        const long at = nameAutocomplete(candidate);
        if (at >= 0) {
            const int extra = juce::String::fromUTF8(candidate->s_name).length() -
                              juce::String::fromUTF8(typedName.c_str()).length();
            editor->setHighlightedRegion({static_cast<int>(at), static_cast<int>(at) + extra});
            inlineHighlight = true;
        }
    }
    return 0;
}

long Popup::nameAutocomplete(t_symbol *candidate)
{
    const juce::Range<int> kept = editor->getHighlightedRegion();
    const std::string typedName = firstWord(typed);
    nameReplaced = strncasecmp(typed.c_str(), candidate->s_name, typedName.size()) != 0 ||
                   typed.size() > std::strlen(candidate->s_name);
    const std::string text = editor->getText().toStdString();
    char *newtext = nullptr;
    long selstart = 0, selend = 0;
    object_method(completion, gensym("replacenametext"), candidate, const_cast<char *>(text.c_str()),
                  reinterpret_cast<void *>(static_cast<t_atom_long>(editor->getCaretPosition())), &newtext, &selstart,
                  &selend);
    long answer = -1;
    if (newtext && text != newtext) {
        answer = editor->getCaretPosition();
        setEditorText(juce::String::fromUTF8(newtext));
    }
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
    if (r.index < 0)
        return;
    if (mode == 0 && (r.section == 0 || r.section == 1)) {
        const auto &v = r.section == 0 ? names : others;
        if (r.index < static_cast<int>(v.size()) && v[static_cast<size_t>(r.index)]) {
            nameAutocomplete(v[static_cast<size_t>(r.index)]);
            if (byKeyboard)
                inlineHighlight = true;
        }
    } else if (r.section == 3) {
        acceptAttribute(r.index);
    }
}

void Popup::notifyKeyPressed(const juce::KeyPress &key)
{
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::escapeKey) {
        removeListBox();
    } else if (code == juce::KeyPress::backspaceKey || code == juce::KeyPress::deleteKey) {
        deleting = true;
    } else if (code == juce::KeyPress::upKey) {
        if (list && list->getSelectedRow() > 0) {
            int row = list->getSelectedRow() - 1;
            while (row > 0 && rowAt(row).index < 0)
                --row;
            if (rowAt(row).index >= 0) {
                list->selectRow(row);
                eventcontext_begin(0, 0, 0, nullptr);
                chooseRow(row, true);
                eventcontext_end();
            }
        }
    } else if (code == juce::KeyPress::downKey) {
        if (list) {
            const int n = getNumRows();
            if (n > 0) {
                const int step = key.getModifiers().isShiftDown() ? -1 : 1;
                int row = list->getSelectedRow();
                for (int tries = 0; tries < n; ++tries) {
                    row = ((row + step) % n + n) % n;
                    if (rowAt(row).index >= 0)
                        break;
                }
                list->selectRow(row);
                eventcontext_begin(0, 0, 0, nullptr);
                chooseRow(row, true);
                eventcontext_end();
            }
        }
    } else if (code == juce::KeyPress::tabKey || code == juce::KeyPress::returnKey) {
        if (!editor->getHighlightedRegion().isEmpty() && inlineHighlight)
            editor->setCaretPosition(editor->getHighlightedRegion().getEnd());
    } else if (code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey) {
    } else if (!key.getModifiers().isCommandDown() && key.getTextCharacter() != 0) {
        tryToComplete(false);
    }
}

void Popup::textEditorTextChanged(juce::TextEditor &)
{
    if (textSet) {
        textSet = false;
        if (editor->getHighlightedRegion().isEmpty())
            inlineHighlight = false;
        return;
    }
    if (list)
        list->deselectAllRows();
    const juce::Range<int> sel = editor->getHighlightedRegion();
    if (inlineHighlight && deleting && !sel.isEmpty() && editor->getCaretPosition() > 1) {
        const int c = editor->getCaretPosition() - 1;
        editor->setHighlightedRegion({c, c + 1});
    }
    tryToComplete(!deleting);
    deleting = false;
    if (inlineHighlight && editor && editor->getHighlightedRegion().isEmpty())
        inlineHighlight = false;
}

std::vector<int> Popup::sections() const
{
    if (mode != 0)
        return {2, 3};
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
        return static_cast<int>(marked.size());
    }
}

int Popup::getNumRows()
{
    int n = 0;
    for (int s : sections())
        n += (mode != 0 ? 1 : 0) + (shared().open[s] ? sectionRows(s) : 0);
    return n;
}

Popup::Row Popup::rowAt(int row) const
{
    for (int s : sections()) {
        if (mode != 0) {
            if (row == 0)
                return {s, -1};
            --row;
        }
        const int rows = shared().open[s] ? sectionRows(s) : 0;
        if (row < rows)
            return {s, row};
        row -= rows;
    }
    return {};
}

void Popup::paintListBoxItem(int row, juce::Graphics &g, int width, int height, bool selected)
{
    const Row r = rowAt(row);
    if (r.section < 0)
        return;
    if (r.index < 0) {
        g.fillAll(theme("inspector_header_background"));
        g.setColour(theme("inspector_headerline"));
        g.fillRect(0, 0, width, 1);
        g.setColour(theme("kivwindow_posttext"));
        g.setFont(juce::Font(13.0f, juce::Font::bold));
        juce::String header = r.section == 2 ? str_tr("Arguments") : str_tr("Attributes");
        if (hasInfo)
            header = juce::String::fromUTF8(infoName.c_str()) + " " + header;
        const long count = r.section == 2 ? argumentCount : attributeCount;
        if (count)
            header << " (" << static_cast<int>(count) << ")";
        g.drawText(header, 23, 0, width - 23, height, juce::Justification::centredLeft, true);
        return;
    }
    g.fillAll(selected ? theme("inspector_selectedrow")
                       : (row % 2 ? theme("inspector_background") : theme("refbar_stripe2")));
    g.setColour(theme("toolbar_enabled_off"));
    juce::String text;
    if (r.section == 0 || r.section == 1) {
        const auto &v = r.section == 0 ? names : others;
        if (r.index < static_cast<int>(v.size()) && v[static_cast<size_t>(r.index)])
            text = juce::String::fromUTF8(v[static_cast<size_t>(r.index)]->s_name);
    } else if (r.section == 2) {
        const ArgumentEntry &a = arguments[r.index];
        text = a.name ? juce::String::fromUTF8(a.name->s_name) : juce::String();
        if (a.type)
            text << " " << (a.optional ? juce::String::formatted("(%s)", a.type)
                                       : juce::String::formatted("(%s, %s)", a.type, str_tr("required")));
    } else {
        const AttributeEntry &a = attributes[marked[static_cast<size_t>(r.index)]];
        text = "@" + (a.name ? juce::String::fromUTF8(a.name->s_name) : juce::String());
        if (a.type) {
            juce::String beside = a.size < 2 ? juce::String::fromUTF8(a.type)
                                             : juce::String::formatted("%ld %ss", static_cast<long>(a.size), a.type);
            if (a.defaultvalue)
                beside << ": " << juce::String::fromUTF8(a.defaultvalue);
            text << " (" << beside << ")";
            if (a.digest && std::strcmp(a.digest, "TEXT_HERE") != 0)
                text << " - " << juce::String::fromUTF8(a.digest);
        }
    }
    g.drawText(text, 6, 0, width - 8, height, juce::Justification::centredLeft, true);
}

void Popup::listBoxItemClicked(int row, const juce::MouseEvent &)
{
    const Row r = rowAt(row);
    if (r.index < 0 && r.section >= 0) {
        shared().open[r.section] = !shared().open[r.section];
        if (list)
            list->updateContent();
        return;
    }
    chooseRow(row, false);
}

void Popup::listBoxItemDoubleClicked(int row, const juce::MouseEvent &)
{
    const Row r = rowAt(row);
    if (mode != 0 || r.index < 0)
        return;
    const auto &v = r.section == 0 ? names : others;
    if (r.index >= static_cast<int>(v.size()) || !v[static_cast<size_t>(r.index)])
        return;
    nameAutocomplete(v[static_cast<size_t>(r.index)]);
    removeListBox();
    if (editor && !editor->getHighlightedRegion().isEmpty() && inlineHighlight)
        editor->setCaretPosition(editor->getHighlightedRegion().getEnd());
}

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
        list->scrollToEnsureRowIsOnscreen(0);
    int w = shared().width, h = shared().height;
    if (!w && !h) {
        w = 350;
        h = 20 * juce::jlimit(7, 10, getNumRows());
    }
    if (content && (content->getWidth() != w || content->getHeight() != h))
        content->setSize(w, h);
}

void Popup::showList()
{
    if (!list) {
        list = std::make_unique<juce::ListBox>("completion", this);
        list->setColour(juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
        list->setOpaque(false);
        list->setWantsKeyboardFocus(false);
        list->setRowHeight(20);
        list->getViewport()->setScrollBarsShown(true, false, false, false);
        content = std::make_unique<juce::Component>();
        content->setWantsKeyboardFocus(false);
        content->addAndMakeVisible(list.get());
        content->setSize(350, 140);
        setContentNonOwned(content.get(), true);
        list->setBounds(content->getLocalBounds());
    }
    if (!juce::Component::isOnDesktop() && editor && editor->isShowing())
        place();
}

void Popup::place()
{
    if (!editor || !editor->isShowing())
        return;
    const juce::Point<int> at = editor->getScreenPosition().translated(0, editor->getHeight() + bottomMargin);
    editorHeight = editor->getHeight();
    setTopLeftPosition(at);
    if (!juce::Component::isOnDesktop()) {
        addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses |
                     getDesktopWindowStyleFlags());
        setAlwaysOnTop(true);
        setVisible(true);
    }
}

void Popup::removeListBox()
{
    hasInfo = false;
    infoName.clear();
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
    if (!box || !editor || !completion)
        return nullptr;
    return std::make_unique<Popup>(box, editor, completion, bottomMargin);
}
