// The text area of a box with a text field: placed over the box less the
// text field's margins and drawn by the text field's own "paint" with the
// view's current drawing context. While the box's text is edited it holds
// a toolkit text editor laid exactly over the text, and for boxes that
// offer it the name-completion popup. What was typed reaches the box at
// every change ("settext") and the patcher when the edit ends. Main
// thread only.
#ifndef KIV_UI_VIEW_TEXTFIELDCOMPONENT_H
#define KIV_UI_VIEW_TEXTFIELDCOMPONENT_H

#include <memory>

#include "kiv/object.h"
#include "ui/canvas/ZoomableComponent.h"

class BoxComponent;
class TextfieldComponent;
class AutoCompletionComponent;

// The in-box editor. Keys pass the box's rules (completion, the object's
// key filter, commit keys) before the toolkit's editor sees them.
class TextfieldTextEditor : public juce::TextEditor {
public:
    TextfieldTextEditor(BoxComponent *box, TextfieldComponent *owner);
    ~TextfieldTextEditor() override;

    bool keyPressed(const juce::KeyPress &key) override;
    // Text an input method inserts during a key event is typed one
    // character at a time through the key rules; any other insertion
    // happens at once.
    void insertTextAtCaret(const juce::String &text) override;
    void mouseDown(const juce::MouseEvent &event) override;
    // The keyboard taken by the editor's own window (not by a click or a
    // key elsewhere) comes back at once, before any key reaches the window.
    void focusLost(FocusChangeType cause) override;
    // The run of letters and digits at the index (the one before it when
    // the index is not in one).
    juce::String getWordAtIndex(int index) const;
    BoxComponent *getOwnerBox() const { return ownerBox; }
    // Replaces the whole text at once (the box hears the change; no key
    // rules apply).
    void setTextAtOnce(const juce::String &text);

private:
    friend class TextfieldComponent;
    // Word wrapping of one long run of characters costs the toolkit time
    // that grows with the square of its length: beyond this many
    // characters the text is laid out without wrapping.
    static constexpr int kLongestWrappedText = 4096;
    void applyWordWrap(int length);
    BoxComponent *ownerBox;
    TextfieldComponent *ownerText;
    int reentry = 0;
    bool wantsWordWrap = false;
    JUCE_DECLARE_WEAK_REFERENCEABLE(TextfieldTextEditor)
};

class TextfieldComponent : public ZoomableComponent,
                           public juce::TextEditor::Listener,
                           private juce::FocusChangeListener {
public:
    explicit TextfieldComponent(BoxComponent *owner);
    ~TextfieldComponent() override;

    t_object *getTextfield() const { return textfield; }
    bool isEditing() const { return editor != nullptr; }
    TextfieldTextEditor *getEditor() const { return editor.get(); }
    AutoCompletionComponent *getCompletion() const { return completion.get(); }
    void setEditableWhenUnlocked(bool on) { commitThroughController = on; }

    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;
    void paint(juce::Graphics &g, const juce::AffineTransform &transform) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent &event) override;
    void mouseDrag(const juce::MouseEvent &event) override;
    void mouseUp(const juce::MouseEvent &event) override;

    // Text, colour and layout changes: drawn again, and while editing the
    // editor takes the new settings.
    void somethingChanged();
    void updateMouseInterception();
    // Starts editing (the key, when given and not Return, typed into it).
    void beginEdit(const juce::KeyPress *key);
    // Commits what was typed and removes the editor; false when the commit
    // made the box anew (the old box object is gone then).
    bool endEdit();
    void showAutocompletion();
    void editorKeyPressed(const juce::KeyPress &key);
    void editorMouseDown();
    bool canCutOrCopy() const;
    // Called by the editor after every change of its text.
    void textEditorTextChangedSync(TextfieldTextEditor &editor);

    // The editor's settings as the text field gives them (for tests).
    static int justificationFlags(long textfieldJustification);

    // ---- juce::TextEditor::Listener ----
    void textEditorTextChanged(juce::TextEditor &) override {}
    void textEditorReturnKeyPressed(juce::TextEditor &) override;
    void textEditorEscapeKeyPressed(juce::TextEditor &) override {}
    void textEditorFocusLost(juce::TextEditor &) override;

private:
    // The window that holds the editor takes the keyboard itself when the
    // window manager's notice of its activation is read after the editor
    // took the keyboard: the editor takes it back and the edit goes on.
    void globalFocusChanged(juce::Component *focused) override;
    bool keyboardTakenByOwnWindow() const;
    friend class TextfieldTextEditor;
    void createTextEditor();
    void initTextEditorParams();
    void initTextEditorFont();
    void initTextEditorColors();
    void updateTextEditorText(t_object *view);
    void createAutoCompletion();
    // Compares the editor's text with the last seen and runs the change
    // path when it differs (the toolkit tells its changes late).
    void checkTextChanged();

    BoxComponent *owner;
    std::unique_ptr<TextfieldTextEditor> editor;
    t_object *textfield;
    bool settingUp = false;
    bool textChanged = false;
    bool commitThroughController = false;
    bool beganByClick = false;
    bool clickDragged = false;
    std::unique_ptr<AutoCompletionComponent> completion;
    juce::String lastText;
};

#endif
