// The component of one box on a view's canvas. It never draws the box by
// itself: it paints the box's background layer and calls the box object's
// own "paint" with the view (the view's current drawing context set for
// the call); the frame with its inlets and outlets goes over the children
// (paintOverChildren, paintFrame). It is larger than the box by a margin
// of 7 canvas units on every side, so outlines and handles drawn outside
// the box stay inside it. It holds the box's text component, an optional
// component the object embeds, and the box's named drawing layers. Main
// thread only.
#ifndef KIV_UI_VIEW_BOXCOMPONENT_H
#define KIV_UI_VIEW_BOXCOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

#include "kiv/hashtab.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeom.h"
#include "kiv/jgraphics.h"
#include "kiv/rect.h"
#include "ui/canvas/DragRecipient.h"
#include "ui/canvas/SelectableComponent.h"
#include "ui/view/BoxComponentMouseListener.h"

class PatcherComponent;
class TextfieldComponent;

class BoxComponent : public SelectableComponent, public juce::TooltipClient, public DragRecipient {
public:
    BoxComponent(PatcherComponent *canvas, t_object *box);
    ~BoxComponent() override;

    t_object *getBox() const { return box; }
    t_jbox *getJBox() const { return reinterpret_cast<t_jbox *>(box); }
    t_object *getView() const;

    // ---- Selection ----
    t_object *getObject() override { return box; }
    t_symbol *getType() override;
    // False while the box's text is being edited.
    bool canSelect() override;
    void selectionStatusChanged(bool selected) override;

    // ---- Geometry ----
    // The box's rectangle for the view (its presentation rectangle when it
    // is in the presentation and the view shows it, else its patching
    // rectangle), and that grown by the margin.
    t_rect getBoxRect() const;
    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;
    static constexpr double kMargin = 7.0;
    double getMargin() const { return kMargin; }
    // The margin in pixels at the view's zoom.
    int getMarginForScreen() const;
    // Repaints the component less inset (times the zoom, truncated) plus
    // the pixel margin on every side.
    void repaintCanvasInset(double inset);

    // ---- Layers ----
    // The named layer, made when missing and create is set (null when the
    // table or the layer cannot be made).
    t_object *getLayer(t_symbol *name, bool create);
    long removeLayer(t_symbol *name);
    long invalidateLayer(t_symbol *name);
    void invalidateAllLayers();
    // Both layers the component draws itself ("#framelayer", "#bglayer").
    void invalidateFrame();

    // ---- Painting ----
    // Whether the object has the method (its own or its class's), and
    // whether two colours are the same.
    static bool objectHasMethod(t_object *x, t_symbol *s);
    static bool sameColour(const t_jrgba &a, const t_jrgba &b);
    void paint(juce::Graphics &g, const juce::AffineTransform &transform) override;
    // The frame, inlets, outlets and selection marks over the children.
    void paintOverChildren(juce::Graphics &g, const juce::AffineTransform &transform) override;
    // Draws the border, the inlets and outlets and the presentation mark
    // into the context (its origin the box's top-left corner).
    virtual void paintFrame(t_jgraphics *g, t_jboxdrawparams *params);
    // The mark of a box in the presentation, around the rectangle, while
    // the view is unlocked in patching mode and the box unselected.
    void paintPresentationFrame(t_jgraphics *g, t_jboxdrawparams *params, t_rect rect);
    // Buffers the component to an image when wanted, unless the zoom is
    // above 4 or a side reaches the "maxbuffertoimagesize" limit.
    void setBufferedToImage(bool wanted);
    bool wantsBufferedImage() const { return wantsImageBuffer; }
    // Whether the component keeps a picture of itself: false before its
    // first paint, as with no buffer at all.
    bool holdsBufferedPicture() const;
    // The application's "maxbuffertoimagesize" (default 4096 pixels).
    static long getMaxBufferToImageSize() { return s_maxbuffertoimagesize; }
    static void setMaxBufferToImageSize(long pixels) { s_maxbuffertoimagesize = pixels; }

    void resized() override;
    void moved() override;

    // ---- The mouse (the canvas hears it first) ----
    // The hover target follows the mouse over the box; the wide outline of
    // an auto-locked box follows the box-for-editing zone and Shift.
    void mouseEnter(const juce::MouseEvent &event) override;
    void mouseMove(const juce::MouseEvent &event) override;
    void mouseExit(const juce::MouseEvent &event) override;

    // ---- The model's notifications ----
    void notify_rect();
    void notify_presentation_rect();
    void notify_presentation();
    virtual void notify_locked(bool locked);
    void notify_canhilite(bool locked);
    void notify_textchanged();
    void notify_textcolor();
    void notify_readonly();
    void notify_wordwrap();
    void notify_useellipsis();
    void notify_autoscroll();
    void notify_wantsreturn();
    void notify_wantstab();
    void notify_textmargins();
    void notify_editonclick();

    // ---- Embedded component ----
    void setContainedComponent(juce::Component *component, bool zooms);
    juce::Component *getContainedComponent() const { return containedComponent.getComponent(); }
    virtual void forgetContainedComponent() {}

    // ---- Text ----
    TextfieldComponent *getTextfieldComponent() const { return textfieldComponent.get(); }
    // Ends the editing of the box's text (nothing when none is edited).
    void endEdit();

    // ---- Keys, focus, text editing and the object's mouse ----
    // (BoxComponentKeys.cpp, BoxComponentEdit.cpp, BoxComponentMouse.cpp)
    bool isEditing() const;
    // Whether the box's text may be edited now (a text field component,
    // and a locked canvas, "editwhenunlocked", or an unselected box of an
    // auto-locked canvas).
    bool canEdit();
    // Starts editing the box's text, the key (may be null) typed into it
    // unless it is Return; false when the text cannot be edited.
    bool beginEdit(const juce::KeyPress *key);
    bool canCutOrCopyTextEditing();
    // A negative length selects to the end of the text.
    void setTextHighlightedRegion(int start, int length);
    void setTextCaretPosition(int position);
    // Replaces the editor's text by the text, the caret after it.
    void insertText(const char *text);
    void showAutocompletion();
    void menu_cut();
    void menu_copy();
    void menu_paste();
    void menu_clear();
    void textfieldComponentNotifyTextChanged(const char *text);
    void textfieldComponentMouseDownOnCharacter(int index, int character, const juce::String &word);
    // Keys typed into the box's editor pass the object's "keyfilter", which
    // may rewrite the key; false: the key is swallowed.
    bool keyPressedFilter(juce::KeyPress &key);
    void editorKeyPressed(const juce::KeyPress &key);
    bool keyPressed(const juce::KeyPress &key) override;
    bool keyStateChanged(bool isKeyDown) override;
    void focusGained(FocusChangeType) override {}
    void focusLost(FocusChangeType cause) override;
    void focusOfChildComponentChanged(FocusChangeType cause) override;
    void handleFocusGained(FocusChangeType cause);
    void handleFocusLost();
    // Sends "key" (a repeat when the same press is already down).
    long sendKeyPressMessage(const juce::KeyPress &key);
    // The keys that went down in a box and were not yet reported released.
    static int getNumKeysDown();

    void mouseDown(const juce::MouseEvent &event) override;
    void mouseDrag(const juce::MouseEvent &event) override;
    void mouseUp(const juce::MouseEvent &event) override;
    void mouseDoubleClick(const juce::MouseEvent &event) override;
    void mouseWheelMove(const juce::MouseEvent &event, const juce::MouseWheelDetails &wheel) override;
    // The event's point in box coordinates (canvas units, (0, 0) at the
    // box's top-left corner).
    juce::Point<double> boxPointFromEvent(const juce::MouseEvent &event) const;
    // Sends the mouse message to the object ("mt_" records for multitouch
    // classes); the object's answer.
    t_atom_long sendMouseMessage(const juce::MouseEvent &event, t_symbol *message);
    t_atom_long sendMouseWheelMessage(const juce::MouseEvent &event, double dx, double dy);
    void sendMultitouchMouseMessage(const juce::MouseEvent &event, t_symbol *message);
    void beginMouseDown(const juce::MouseEvent &event);
    // Whether the canvas should pass a double click to the object.
    bool boxWantsDoubleClick();
    // The input sources down on this box (kind 1 mouse, 2 touch, 3 pen).
    int getNumMouseDownSources() const { return static_cast<int>(mouseDownSources.size()); }

    // ---- Inlets and outlets drawn highlighted (-1: none) ----
    void setHilitedInletOutlet(int index, bool outlet);
    int getHilitedInlet() const { return hilitedInlet; }
    int getHilitedOutlet() const { return hilitedOutlet; }

    // Whether the mouse may reach the box here: what the box's hit test
    // finds at the point (Alt reverses the cords' priority) is not nothing.
    bool hitTest(int x, int y) override;
    // An inspector button is attached to the box (its button says so).
    void setInspectorButtonShown(bool shown);
    bool getInspectorButtonShown() const { return inspectorButtonShown; }
    bool getHoverHighlight() const { return hoverHighlight; }

    virtual bool doesDisplayPatcherView() const { return false; }
    bool help(bool) { return false; }

    // ---- Hints, annotations, the inlet menu and progress (BoxComponentHints.cpp) ----
    // Writes the box's annotation, or a line about its class, into the clue
    // window; clearAnnotation empties it again.
    void showAnnotation();
    void clearAnnotation();
    bool isAnnotationShown() const { return annotationShown; }
    // The client whose tip applies now: this component (a hint of its own),
    // a hint object's under the mouse, or none.
    juce::TooltipClient *getTooltipClientUnderMouse();
    juce::String getTooltip() override;
    int getDelayBeforeTipAppears() override;
    void updateTooltipBounds(const juce::String &tip, juce::Point<int> position, juce::Rectangle<int> area,
                             juce::Rectangle<int> &bounds) override;
    // The two integers are not used.
    void showInletMenu(long, long);
    // A bar over the box that follows the value (the caller's, valid until
    // stopProgress); a second start keeps the first bar.
    void startProgress(double *value);
    void stopProgress();
    juce::ProgressBar *getProgressBar() const { return progressBar.get(); }

    // ---- DragRecipient ----
    t_object *getDragReceiver() override { return box; }
    t_object *getDragReference() override { return getView(); }

protected:
    // A drawing context over g as the box is drawn: the canvas transform
    // moved by the pixel margin, the box with its margin as its size; the
    // view's current context until it ends. Null when none can be made.
    t_jgraphics *beginBoxContext(juce::Graphics &g, const juce::AffineTransform &transform);
    void endBoxContext(t_jgraphics *ctx);
    // The buffering rule for the current size and zoom.
    void applyBufferingRule();
    void setFocusWishes(bool locked);

    t_object *box;
    std::unique_ptr<TextfieldComponent> textfieldComponent;
    juce::Component::SafePointer<juce::Component> containedComponent;
    bool containedComponentZooms = false;
    bool containedClicksSelf = true, containedClicksChildren = true;
    bool objectHasFocus = false;
    bool wantsImageBuffer = false;
    int hilitedInlet = -1;
    int hilitedOutlet = -1;
    bool hoverHighlight = false;
    t_hashtab *layers = nullptr;
    t_jboxdrawparams backgroundParams{};
    t_jboxdrawparams frameParams{};
    bool inspectorButtonShown = false;
    // ---- Keys, focus, text editing and the object's mouse ----
    struct MouseSource {
        int kind = 1;
        int index = 0;
        bool operator==(const MouseSource &) const = default;
    };
    std::vector<MouseSource> mouseDownSources;
    bool openedUserGesture = false;
    juce::Component::SafePointer<juce::Component> interactionComponent;
    juce::MouseCursor savedCursor;
    juce::Point<float> lastDragPosition;
    bool unboundedDrag = false;
    bool annotationShown = false;
    // Box hints and progress: the bar the view lays over the box.
    std::unique_ptr<juce::ProgressBar> progressBar;
    void removeMouseDownSource(const MouseSource &source);
    void dropReleasedMouseSources();
    // Box listeners: the patcher's listeners hear the mouse over the box.
    std::unique_ptr<BoxComponentMouseListener> boxListenerRelay;

private:
    // ---- The frame and the marks over the children ----
    // What the frame layer shows besides the drawing settings: it is drawn
    // again when one of these changes.
    struct FrameLayerKey {
        int hilitedInlet = -1, hilitedOutlet = -1;
        bool selected = false, hover = false, inspector = false, locked = false, presentationView = false,
             inPresentation = false, autolock = false;
        bool operator==(const FrameLayerKey &) const = default;
    };
    // The selection outline's path is kept while its line width (negated),
    // corner and the box's size are the same.
    struct SelectionOutlineKey {
        double width = 0, corner = 0, w = 0, h = 0;
        bool operator==(const SelectionOutlineKey &) const = default;
    };
    struct PathDeleter {
        void operator()(t_jpath *p) const noexcept { jgraphics_path_destroy(p); }
    };
    bool drawsOwnSelection() const;
    bool showsInletsAndOutlets() const;
    FrameLayerKey currentFrameLayerKey() const;
    void paintSelectionOutline(t_jgraphics *ctx, double corner, double w, double h);
    void paintFrameLayer(t_jgraphics *ctx, t_jboxdrawparams *params);
    FrameLayerKey frameLayerKey;
    std::unique_ptr<t_jpath, PathDeleter> selectionOutline;
    SelectionOutlineKey selectionOutlineKey;

    static long s_maxbuffertoimagesize;

    JUCE_DECLARE_NON_COPYABLE(BoxComponent)
};

// Whether the box is selected in the view: never in a locked view or
// while the view's format palette targets the box; otherwise whether the
// view's canvas holds the box's component selected (false without one).
bool jbox_is_selected_in_view(t_object *box, t_object *view);

#endif
