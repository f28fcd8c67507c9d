// The editing canvas of one patcher view: one component per box and per
// patch cord, stacked in six layers inside a content component that a
// viewport scrolls, the two selections, the listeners that hear what the
// mouse does over boxes and cords, the zoom controller, and two screens
// that can cover the whole canvas. The view makes exactly one and deletes
// it with itself; the canvas follows the model through the view's
// notifications (boxes and cords appear, go, hide and restack). Main
// thread only; nothing is locked.
#ifndef KIV_UI_CANVAS_PATCHERCOMPONENT_H
#define KIV_UI_CANVAS_PATCHERCOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "kiv/atom.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/object.h"
#include "kiv/rect.h"
#include "kiv/symbol.h"
#include "ui/canvas/BoxScalingComponent.h"
#include "ui/canvas/DragRecipient.h"
#include "ui/canvas/PatcherComponentListener.h"
#include "ui/canvas/SelectedComponentSet.h"
#include "ui/canvas/ZoomController.h"

class BoxComponent;
class BoxSizingComponent;
class PatchlineComponent;
class PatchlineHandleComponent;
class PatcherContentComponent;
class PatcherViewport;
class PatcherComponentDisableScreen;
// Keyboard commands, overlays and snapping.
class SizingPatcherComponentListener;
class AlignmentGuideComponent;  // drops on the canvas
class TingeComponent;
class PaletteTargetComponent;
class InspectorButtonComponent;
struct t_pvselinfo;

// What lies under the mouse (the canvas's hover target kinds and the
// boxes' hit test answers).
enum HitTestResult : int {
    HitNothing = 0,
    HitBoxContent = 1,
    HitInlet = 2,
    HitOutlet = 3,
    HitSizingHandle = 4,
    HitPatchline = 5,
    HitPatchlineLocked = 6,
    HitBoxForEditing = 7
};

class PatcherComponent : public juce::Component,
                         public DragRecipient,
                         public juce::DragAndDropContainer,
                         public juce::TooltipClient,
                         public juce::ChangeListener {
public:
    // Component properties the selection and moves keep on box components.
    static const juce::Identifier PROP_SELECTED;
    static const juce::Identifier PROP_START_X;
    static const juce::Identifier PROP_START_Y;
    static const juce::Identifier PROP_START_WIDTH;
    static const juce::Identifier PROP_START_HEIGHT;
    static const juce::Identifier PROP_START_FONTSIZE;
    static const juce::Identifier PROP_SELECTED_AT_DRAG_START;

    // The fade of components that go, in milliseconds.
    static int s_boxfadetime;
    // The preference "patcher_boxsnapmargin" (never negative).
    static long s_boxsnapmargin;

    PatcherComponent(t_object *patcher, t_object *view);
    ~PatcherComponent() override;

    t_object *getPatcher() const { return patcher; }
    t_object *getView() const { return view; }
    t_jpatchercontroller *getController() const { return controller; }

    ZoomController *getZoomController() const { return zoomController.get(); }
    PatcherViewport *getViewport() const { return viewport.get(); }
    PatcherContentComponent *getContentComponent() const { return content.get(); }
    juce::Component *getBackgroundBoxLayer() const { return backgroundBoxLayer.get(); }
    juce::Component *getBoxLayer() const { return boxLayer.get(); }
    juce::Component *getPatchlineLayer() const { return patchlineLayer.get(); }
    juce::Component *getHideWhenDraggingLayer() const { return hideWhenDraggingLayer.get(); }
    juce::Component *getToolsLayer() const { return toolsLayer.get(); }
    juce::Component *getPatchingToolsLayer() const { return patchingToolsLayer.get(); }
    PatcherComponentDisableScreen *getDisableUIScreen() const { return disableUIScreen.get(); }
    PatcherComponentDisableScreen *getDeviceStateScreen() const { return deviceStateScreen.get(); }

    // The view's lock and presentation states.
    bool getLocked() const;
    bool getPresentation() const;

    BoxComponent *boxComponentFromBox(t_object *box) const;
    PatchlineComponent *patchlineComponentFromLine(t_object *line) const;
    const juce::OwnedArray<BoxComponent> &getBoxComponents() const { return boxComponents; }
    const juce::OwnedArray<PatchlineComponent> &getPatchlineComponents() const { return patchlineComponents; }
    SelectedComponentSet &getBoxSelection() { return selectedBoxes; }
    SelectedComponentSet &getLineSelection() { return selectedLines; }
    const juce::Array<BoxComponent *> &getMovingBoxes() const { return movingBoxes; }
    const juce::Array<t_object *> &getPendingLines() const { return pendingLines; }

    // Shows or hides every box and cord component for the view's mode,
    // faded over the patcher's "boxanimatetime" when animate is set.
    void updateVisibilityOfContent(bool animate);
    // Drops the boxes' cached images and the viewport's.
    void freeCachedImages();

    // The hover target: what the mouse is over, with its kind
    // (HitTestResult) and its inlet, outlet or segment number. A change
    // tells every listener the exit of the old kind, then the entry of the
    // new one; setting the same three again tells nothing.
    void updateMouseNearParameters(int kind, juce::Component *component, long index);
    void clearHoverTarget() { updateMouseNearParameters(HitNothing, nullptr, 0); }
    juce::Component *getHoverComponent() const { return hoverComponent; }
    int getHoverKind() const { return hoverKind; }
    long getHoverIndex() const { return hoverIndex; }

    // ---- The model's notifications (the view passes them on) ----
    void boxnotify_newobject(t_object *box);
    void boxnotify_hidden(t_object *box);
    void boxnotify_zorder(t_object *box);
    void boxnotify_free(t_object *box);
    // A cord's component; unplaced (hidden, without bounds) leaves its
    // bounds and showing to the view being made, whose content is shown
    // whole right after: placed now, each cord's bounds were found twice.
    void linenotify_newobject(t_object *line, bool placed = true);
    void linenotify_hidden(t_object *line);
    void linenotify_free(t_object *line);
    void linenotify_linechanged(t_object *line);
    // Parameter-mapping mode switched (the overlay that shows it lands
    // later): on, the first selected parameter box takes the learning
    // focus and nothing stays selected; off, the focus goes.
    // The view's mapping mode changed (the colour is the source's, or null).
    void patcherviewnotify_mappingenabled(bool enabled, t_symbol *type, const t_jrgba *colour = nullptr);
    BoxComponent *getLearningFocusBox() const;
    // The box's object is a parameter mapped for the source type.
    bool isBoxMapped(BoxComponent *component, t_symbol *type) const;
    // The viewport's mapping overlay repaints.
    void repaintMappingOverlay();
    // From a box component's destructor: the box leaves the box map.
    void notifyBoxComponentIsAboutToDie(BoxComponent *component, t_object *box);
    // From a cord component's destructor: the cord leaves the cord map,
    // and nothing of the canvas keeps the component.
    void notifyPatchlineComponentIsAboutToDie(PatchlineComponent *component, t_object *line);
    // The patcher of a content component whose canvas is set, else null.
    static t_object *patcherFromContentComponent(juce::Component *component);

    // ---- Selection and hidden flags (0 on success, -1 on failure) ----
    long getSelectedBoxes(long *count, t_atom **atoms, long before = 0, long after = 0);
    long getSelectedLines(long *count, t_atom **atoms);
    long setSelectedBoxes(long count, t_atom *atoms);
    long setSelectedLines(long count, t_atom *atoms);
    long getHiddenBoxes(long *count, t_atom **atoms);
    long getHiddenLines(long *count, t_atom **atoms);
    long setHiddenBoxes(long count, t_atom *atoms);
    long setHiddenLines(long count, t_atom *atoms);
    void addBoxesToSelection(long count, t_atom *atoms);
    void deselectAll();
    void updateSelectedBoxesForView();
    BoxComponent *getGroupIndividualSelection() const { return groupIndividualSelection; }
    void setGroupIndividualSelection(BoxComponent *b) { groupIndividualSelection = b; }
    // Deletes the selected boxes and cords through the controller (Shift
    // with one box of a chain extracts it); nothing in mapping mode.
    void deleteSelection();
    // Whether the box (its only cords entering inlet 0 and leaving outlet
    // 0, each source able to reach each destination) can leave its chain.
    static bool canBoxBeExtracted(t_object *patcher, t_object *box);
    // Joins every source of the box's entering cords to every destination
    // of its leaving cords (keeping colours and midpoints) and removes its
    // cords, through the controller.
    void extractBox(t_object *box);

    // ---- Grow handles of selected boxes ----
    // The handle of a box component at the two sizing modes; its index.
    int createBoxSizingComponent(BoxComponent *component, int horizontalMode, int verticalMode);
    void deleteSizingHandlesOf(BoxComponent *component);
    int getNumSizingHandles() const { return sizingHandles.size(); }
    BoxSizingComponent *getSizingHandle(int index) const { return sizingHandles[index]; }
    // Told of every handle made (tests record the grow-handle rules by it).
    using SizingHandleHook = std::function<void(BoxComponent *, int, int)>;
    static void setSizingHandleHook(SizingHandleHook hook);

    // ---- Zoom, bounds and scrolling (PatcherComponentBounds.cpp) ----
    // How long an animated scroll takes, in milliseconds (0: scrolls jump).
    static int s_scrollanimatetime;
    // Zooms to the factor around the middle of the visible area (of the
    // selected boxes' span when boxes are selected): every component takes
    // its bounds anew, the content its extent and the boxes' layers are
    // drawn again. A factor within 0.005 of 1 is 1; a change under 0.001
    // does nothing. A factor that is not finite and above 0 would make the
    // mapping singular: it is refused (false) and nothing changes.
    bool ZoomTo(double factor);
    double getZoomFactor() const;
    // Coalesced on the redraw queue (doUpdateBounds with false).
    void triggerBoundsUpdate();
    // Recomputes the content's extent (the boxes, the canvas's own size, the
    // view's minimum span and what is on screen) and where canvas point
    // (0, 0) lies in it, keeping the visible area where it is. Unless forced
    // it waits while a gesture edits, the patcher animates or components
    // glide, and runs once they end.
    void doUpdateBounds(bool force);
    // The editing gesture's flag (a move, a size, a connection, a cord
    // segment's drag); its end runs a recomputation that waited for it.
    void setEditingGesture(bool on);
    bool isBoundsPending() const { return boundsPendingAfterAnimation; }
    // The view's "minimumviewspan" (null: none): the content always holds it.
    void setMinimumViewSpan(const t_rect *span);
    bool getMinimumViewSpan(t_rect *span) const;
    // Conversions: a child component's pixel, a content pixel or a screen
    // pixel to canvas units, and canvas units to a screen pixel.
    juce::Point<double> componentPositionToCanvas(const juce::Component *component, double x, double y) const;
    juce::Point<double> worldToCanvas(double x, double y) const;
    juce::Point<double> screenToCanvas(double x, double y) const;
    juce::Point<int> canvasToScreen(double x, double y) const;
    // The canvas point at the top-left of the visible area (null: nothing).
    void scrollViewportTo(const t_pt *point, bool animate);
    // The least scroll that shows the canvas rectangle.
    void scrollViewportToShow(const t_rect &rect, bool animate);
    // Shows the selected boxes' span with 20 units around it.
    void scrollSelectedObjectsIntoView(bool animate);
    // Scrolls so that canvas point (-x, -y) is at the top-left, the content
    // holding the canvas's size from there (a view inside a box).
    void updateOffset(double x, double y);
    // The visible area in canvas units (the view position and the visible
    // size of the viewport).
    t_rect getVisibleCanvasRect() const;
    // Between the view's "jpatcheranimator_begin" and "_end" bounds updates
    // wait; the end runs a held one.
    void setPatcherAnimating(bool animating);
    bool isPatcherAnimating() const { return patcherAnimating; }
    bool isInEditingGesture() const { return editingGesture; }

    // ---- Text editing and connecting (their gestures land later) ----
    BoxComponent *getCurrentEditBox() const;
    void setCurrentEditBox(BoxComponent *box);
    // Ends text editing in the outermost canvas; the edited box's
    // component here afterwards (its box may have been made anew), or null.
    BoxComponent *endEditBox();
    // Frees the pending cords (at once, or retracting) and ends the gesture.
    void abandonPendingLine(bool immediately);
    // The outermost canvas of a nest of canvases (this one when none
    // contains it).
    PatcherComponent *getOutermostPatcherComponent();

    // ---- Cords under the mouse, the ends of pending cords, snapshots ----
    // The cord under the mouse, and the segment hit: while a cord handle is
    // pressed, the handle's cord; else, with the cord layer shown, the
    // first shown cord the hit square at the mouse touches, the selected
    // cords first (in selection order), then all in the order they came.
    PatchlineComponent *getPatchLineForMouseEvent(const juce::MouseEvent &e, long *segment);
    // The same search at a point of the content component.
    PatchlineComponent *getPatchLineAt(juce::Point<int> contentPoint, long *segment);
    // Moves the open ends of the pending cords to the point (content
    // pixels), spread by the spacing while a cord-end drag runs, and looks
    // for the inlet (or outlet) that would take them.
    void updatePendingLinesEndpoint(juce::Point<int> contentPoint);
    // The search for that inlet or outlet at a canvas point; it becomes the
    // hover target (the kind hit with no component when none qualifies).
    void updateHighlightedInletOrOutlet(double x, double y);

    // The last ten mouse positions in canvas units, newest first.
    void addMousePositionToHistory(const juce::MouseEvent &e);
    void addCanvasPointToHistory(juce::Point<float> p);
    const juce::Array<juce::Point<float>> &getMouseHistory() const { return mouseHistory; }

    // ---- The connecting gesture's state ----
    struct ConnectionState {
        bool fromOutlet = false;  // the pending cords' open end is their destination
        bool dragStarted = false;  // a cord-end drag runs
        bool dragMove = false;     // it moves the grabbed cords (else duplicates them)
        t_object *grabbedBox = nullptr;
        long grabbedNumber = -1;  // the inlet or outlet number at the grabbed end
        double spacing = 0;       // between neighbouring inlets or outlets
        // Each pending cord of a cord-end drag: the number its grabbed end had.
        std::unordered_map<t_object *, long> grabbedNumbers;
    };
    ConnectionState &getConnectionState() { return connection; }
    void appendPendingLine(t_object *line);
    bool isSegmented() const { return segmented; }
    void setSegmented(bool on) { segmented = on; }
    // The cord handle under the mouse (set and cleared by the handles).
    PatchlineHandleComponent *getMouseOverHandle() const;
    void setMouseOverHandle(PatchlineHandleComponent *handle);

    // ---- Listeners ----
    void addPatcherComponentListener(PatcherComponentListener *listener);
    // Calls f on every listener, the last made first.
    void notifyListeners(const std::function<void(PatcherComponentListener &)> &f);
    int getNumListeners() const { return listeners.size(); }
    PatcherComponentListener *getListener(int index) const { return listeners[index]; }

    // ---- Boxes in an unlocked view ----
    // Whether an unselected box behaves as if locked: the view's
    // "autolockunselected"; asked for a box, false too when the box ignores
    // clicks or its object answers "noautolockunselected" non-zero
    // (PatcherComponentHover.cpp).
    bool getAutoLockUnselected(BoxComponent *component) const;
    // The box being operated in the unlocked view (its component draws the
    // use mark); setting another repaints both.
    BoxComponent *getCurrentUseBox() const;
    void setCurrentUseBox(BoxComponent *component);
    // Boxes are being moved or sized (their outlines are not drawn then).
    bool isMovingOrSizingBoxes() const { return moving || sizingMode != 9; }

    // ---- The mouse over a box (the box component passes its events) ----
    // Each answers whether the box's object should see the event too. The
    // mouse over a box of the unlocked view sets the hover target to what
    // the box's hit test finds there; leaving the box clears it.
    using juce::Component::mouseEnter;
    using juce::Component::mouseExit;
    using juce::Component::mouseMove;
    bool mouseEnter(const juce::MouseEvent &event, BoxComponent *component);
    bool mouseMove(const juce::MouseEvent &event, BoxComponent *component);
    bool mouseExit(const juce::MouseEvent &event, BoxComponent *component);
    BoxComponent *getBoxUnderMouse() const;

    // ---- Presses on boxes, moving and sizing boxes, edit commands ----
    // Presses, drags, releases, double-clicks, wheel and keys over a box
    // (its sizing handles pass the box they belong to). Each does the
    // canvas's editing work and answers whether the box's object should see
    // the event too. kind is the box's hit test answer (HitTestResult),
    // number the inlet, outlet or sizing mode; fromBox is false for the
    // sizing handles; interactionStarts hands the press to the object.
    using juce::Component::keyPressed;
    using juce::Component::mouseDoubleClick;
    using juce::Component::mouseDown;
    using juce::Component::mouseDrag;
    using juce::Component::mouseUp;
    bool mouseDown(const juce::MouseEvent &event, BoxComponent *component, int kind, long number, bool fromBox,
                   bool interactionStarts);
    bool mouseDrag(const juce::MouseEvent &event, BoxComponent *component);
    bool mouseUp(const juce::MouseEvent &event, BoxComponent *component);
    bool mouseDoubleClick(const juce::MouseEvent &event, BoxComponent *component);
    bool mouseWheelMoveOverBox(const juce::MouseEvent &event, const juce::MouseWheelDetails &wheel,
                               BoxComponent *component);
    bool keyPressed(const juce::KeyPress &key, BoxComponent *component);

    // Sizing modes: the corner or edge dragged, clockwise from the top-left
    // corner (0-7), 8 inside (a move), 9 none.
    enum SizingMode : int { SizeTopLeft = 0, SizeTop, SizeTopRight, SizeRight, SizeBottomRight, SizeBottom,
                            SizeBottomLeft, SizeLeft, SizeInside, SizeNone };
    // Moves: a begin records every box's starting rectangle and opens one
    // undoable step named verb + " box"/" boxes" (at most 63 bytes); each
    // step places every box at its start plus the total displacement; the
    // end hands the start rectangles to the controller.
    void beginMoveSelectedBoxes(bool byMouse);
    void beginMoveBoxes(long count, t_atom *boxes, const char *verb, bool byMouse);
    void moveBoxes(double dx, double dy);
    void endMoveBoxes();
    bool isMovingBoxes() const { return moving; }
    // Sizes: the same with a sizing mode, named "sizebox"/"sizeboxes".
    void beginSizeSelectedBoxes(bool byMouse, int mode);
    void beginSizeBoxes(long count, t_atom *boxes, bool byMouse, int mode);
    void sizeBoxes(double dx, double dy);
    int getSizingMode() const { return sizingMode; }
    // Ends a sizing in progress (its listeners, handles, badges, records).
    void endSizeBoxes();
    // Keeps the starting rectangle's aspect ratio for the edges the mode
    // moves (the opposite corner or the centre line stays).
    static void constrainAspectRatio(int mode, double &left, double &top, double &right, double &bottom,
                                     const t_rect &start);
    void finishMoveOrSizeObjects();
    // The drag-over badges of the boxes that react to a moved box.
    void updateDragoverFeedback(bool ending);
    // A single Shift-dragged box over a cord it can be put into.
    void handleDragBoxOverLineHitTest();
    void clearDragBoxOverLineState();
    void handleDragBoxOverLineMouseUp();
    PatchlineComponent *getDragOverLine() const;
    long getDragOverLineSegment() const { return dragOverLineSegment; }
    // Whether an option-drag duplicated the selection in this gesture.
    bool getDuplicated() const { return duplicated; }

    // The edit commands: the box whose text is edited takes them first, an
    // object with the keyboard focus next (when the view is locked or it
    // claims continuous focus), else the selection through the controller.
    void menu_cut();
    void menu_copy(bool compressed);
    void menu_paste(bool contextual);
    void menu_clear();
    void menu_dup();
    void menu_reference();
    // The selection's counts for the menus (23 counters; the ninth stays 0).
    void menu_selectioninfo(t_pvselinfo *info);
    // 1 when something is selected (c filled when its colour can be read).
    int getColorOfSelection(t_jrgba *c);
    // Where the last Duplicate's copied boxes lay (zero: none remembered).
    t_rect getLastDuplicateRect() const { return lastDuplicateRect; }
    void clearLastDuplicateRect() { lastDuplicateRect = t_rect{}; }
    // Toggles the scaling frame of the mode around the selection (mode 2:
    // around the boxes below and right of the last press, which it
    // selects): the same mode again removes it, another replaces it. A
    // change of the box selection or of the lock removes it.
    void handle_scale_menu(BoxScalingComponent::Mode mode);
    BoxScalingComponent *getScalingHandles() const { return scalingHandles.get(); }
    // Removes the scaling frame (after the handler, when it is being
    // pressed); nothing while the frame is being made.
    void removeScalingHandles();
    // The canvas point of the last press on the canvas.
    juce::Point<double> getLastPressPoint() const;
    // The last mouse position in content pixels (Paste Here), kept by the
    // mouse history.
    void setLastMousePosition(juce::Point<int> p) { lastMousePosition = p; }
    juce::Point<int> getLastMousePosition() const { return lastMousePosition; }

    // ---- Text editing while the canvas goes ----
    // Set when the canvas starts to go: an edit ended then commits nothing
    // (the view no longer follows the boxes a commit would make anew).
    bool isClosing() const { return closing; }

    // ---- juce::Component ----
    // Moves over the canvas: pending cords follow, a cord under the mouse
    // becomes the hover target; leaving clears it.
    void mouseMove(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void resized() override;
    bool hitTest(int x, int y) override;
    void paint(juce::Graphics &) override {}
    void paintOverChildren(juce::Graphics &) override {}
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void lookAndFeelChanged() override;
    void focusGained(FocusChangeType cause) override;
    void focusLost(FocusChangeType) override {}
    void focusOfChildComponentChanged(FocusChangeType) override {}
    // Whether a box component may take the keyboard focus.
    bool focusGained(FocusChangeType cause, BoxComponent *box);

    // ---- juce::ChangeListener (the desktop's animator) ----
    void changeListenerCallback(juce::ChangeBroadcaster *source) override;

    // ---- Snapshots (PatcherComponentSnapshot.cpp) ----
    // The content's image of the canvas rectangle (null or without a
    // positive size: the whole content), children included, at scale 1,
    // drawn without selection marks. selectedOnly hides, for the while,
    // every box not selected and every cord not between two selected boxes
    // (their hidden flags set, and taken off the screen where the view
    // shows hidden ones, as unlocked); noFade makes what hides or shows meanwhile do so at once. Selections
    // and hidden flags are as before when it returns. An invalid image when
    // the image would be too large.
    juce::Image createPatcherSnapshot(const t_rect *rect, bool selectedOnly, bool noFade);
    // Whether an image of that size may be made: at most kLargestImageSide
    // pixels a side and kLargestImagePixels pixels in all. Posts why not.
    static constexpr int kLargestImageSide = 32768;
    static constexpr juce::int64 kLargestImagePixels = juce::int64(1) << 27;
    static bool imageSizeAllowed(juce::int64 width, juce::int64 height);

    // ---- Tips and the content's marks (PatcherComponentTooltips.cpp) ----
    // The box component under the mouse whose box has a hint, in a locked
    // view (in presentation only boxes of the presentation), or null.
    juce::TooltipClient *getTooltipClientForHintObjectUnderMouse();
    juce::String getTooltip() override;
    void updateTooltipBounds(const juce::String &tip, juce::Point<int> position, juce::Rectangle<int> parentArea,
                             juce::Rectangle<int> &bounds) override;
    int getDelayBeforeTipAppears() override;
    // The rubber band of a selecting drag, in content pixels.
    void setRubberBand(bool shown, juce::Rectangle<int> area);
    bool isRubberBandShown() const { return rubberBandShown; }
    juce::Rectangle<int> getRubberBand() const { return rubberBand; }
    // The mark of a drag that could drop here (the content frames what
    // shows).
    void setDragActive(bool active);
    bool isDragActive() const { return dragActive; }
    // The theme's selection colour, read by the first canvas.
    static juce::Colour getBoxSelectionColour();

    // ---- DragRecipient ----
    t_object *getDragReceiver() override { return patcher; }
    t_object *getDragReference() override { return view; }

    // ---- Mouse gestures on the canvas and connecting (PatcherComponentMouse.cpp,
    //      PatcherComponentConnect.cpp) ----
    // The state of one press, shared by the canvas's own handlers and the
    // per-box ones: a press begins in beginMouseDown and ends in endPress.
    struct MouseGesture {
        bool pressInProgress = false;
        juce::MouseInputSource::InputSourceType sourceType = juce::MouseInputSource::InputSourceType::mouse;
        int sourceIndex = -1;       // -1: no press
        bool lockedPress = false;   // the press began in a locked view
        juce::Point<int> pressPoint, lastPoint;  // content component pixels
        int dragMode = 0;           // 0 empty canvas, 5 a cord, else the box press's hit kind
        int previousDragMode = 0;
        long pressNumber = 0;       // inlet, outlet or sizing mode of a box press
        juce::ModifierKeys pressMods;
        bool dragging = false;      // inside the drag handler
        bool dragScroll = false;
        juce::Point<int> dragScrollOffset;
        juce::Component::SafePointer<PatchlineComponent> segmentLine;  // a segment drag
        long segment = 0;
        bool segmentFirstMove = false;
        bool sizeWidth = false, sizeHeight = false, sizeDevice = false;  // open-rectangle sizing
        double startRect[4] = {0, 0, 0, 0};
        bool transactionOpen = false;  // this canvas began a controller transaction
        bool popupToggle = false;
        bool lineAddedByClick = false;
        bool rubberBandActive = false;  // this press draws a rubber band
        bool selectionChangedDuringPress = false;
        bool connectionEnded = false;  // pending cords were finished or abandoned
        juce::int64 pressTime = 0;     // milliseconds of the press
    };
    MouseGesture &getMouseGesture() { return gesture; }
    juce::Component *getPressedComponent() const { return mouseDownComponent.getComponent(); }
    // Records a press (every press handler calls it first).
    void beginMouseDown(const juce::MouseEvent &e, juce::Component *pressed);
    // Whether the event comes from the source of the press in progress.
    bool isEventFromPressSource(const juce::MouseEvent &e) const;
    // Ends the press: the pressed component is dropped, no source.
    void endPress();
    void grabKeyboardFocus();
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void mouseDoubleClick(const juce::MouseEvent &) override {}
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseMagnify(const juce::MouseEvent &e, float scale) override;
    bool canSizeOpenRect(const juce::MouseEvent &e, bool &widthEdge, bool &heightEdge, bool &device);
    void handleClickOnPatchline(const juce::MouseEvent &e, PatchlineComponent *line, long segment);
    void handleDragPatchline(const juce::MouseEvent &e);
    void handleDragScroll(const juce::MouseEvent &e);
    void handleDragAutoScroll(const juce::MouseEvent &e);
    // Replaces the selections by what lies in the area (no area: all).
    void selectWithin(bool boxes, bool cords, const juce::Rectangle<int> *area, bool toggle);
    void showObjectPalette(const juce::MouseEvent &e);
    // Opens a transaction of this canvas unless one is open.
    void beginGestureTransaction(const char *name);
    // Ends this canvas's open transaction, if any.
    void endGestureTransaction();

    // Connecting: a pending cord from the box's outlet (or inlet), null
    // when none could be made.
    t_object *startConnecting(t_object *box, long index, bool fromOutlet);
    bool hasPendingLines() const { return !pendingLines.isEmpty(); }
    bool isConnectionFromOutlet() const { return connection.fromOutlet; }
    bool isConnectionContinued() const { return continued; }
    // Completes the pending cords at the inlet or outlet under the mouse,
    // or drops them.
    void finishPendingLine(const juce::MouseEvent &e);
    // Adds a corner at the canvas point to the first pending cord.
    void addPendingCorner(juce::Point<double> canvasPoint);
    // A press on a box's outlet (or inlet) starts a cord there: both
    // selections emptied, segmented drawing by "segpatchcords" (Shift
    // inverts it).
    void startConnectionFromBox(const juce::MouseEvent &e, t_object *box, long index, bool fromOutlet);
    // A press on a box while cords are pending (the box press calls it
    // when it takes the press).
    void pressWhilePending(const juce::MouseEvent &e, BoxComponent *component);
    // Whether a release on a box leaves the pending cords pending (a
    // click, segmented drawing, a continued connection).
    bool releaseKeepsPending(const juce::MouseEvent &e) const;
    // A drag on a cord handle turns the grabbed cords into pending ones.
    void handleDragConnection(const juce::MouseEvent &e);

    // The application's "buffercordstoimage": read when a canvas is made.
    static void setBufferCordsToImage(bool on) { s_buffercordstoimage = on; }

private:
    void makeLayers();
    void makeListeners();
    void repaintLineEnds(t_object *line);
    void placePatchlineLayer(bool locked);
    void applyBackgroundLayerClicks();
    void applyBoxClicks(BoxComponent *component, bool locked);
    void fadeOutAndHide(juce::Component *component, int ms);
    void finishMouseGestureOn(BoxComponent *component);
    void removeFromBoxSelection(BoxComponent *component);

    static bool s_buffercordstoimage;

    t_object *patcher;
    t_object *view;
    t_jpatchercontroller *controller = nullptr;
    bool segmented = false, continued = false;
    std::unique_ptr<ZoomController> zoomController;
    std::unique_ptr<PatcherViewport> viewport;
    std::unique_ptr<PatcherContentComponent> content;
    std::unique_ptr<juce::Component> backgroundBoxLayer, boxLayer, patchlineLayer, hideWhenDraggingLayer, toolsLayer,
        patchingToolsLayer;
    juce::OwnedArray<BoxSizingComponent> sizingHandles;
    std::unique_ptr<BoxScalingComponent> scalingHandles;
    bool makingScalingHandles = false;  // its own selection does not remove it
    // Each box's and cord's component: looked up for every notification and
    // every cord end, so a large patcher needs more than a short chain per key.
    std::unordered_map<t_object *, BoxComponent *> boxMap;
    std::unordered_map<t_object *, PatchlineComponent *> lineMap;
    juce::OwnedArray<BoxComponent> boxComponents;
    juce::OwnedArray<PatchlineComponent> patchlineComponents;
    SelectedComponentSet selectedBoxes;
    SelectedComponentSet selectedLines;
    juce::Array<BoxComponent *> movingBoxes;
    juce::Array<t_object *> pendingLines;
    ConnectionState connection;
    juce::Component::SafePointer<PatchlineHandleComponent> mouseOverHandle;
    juce::Array<juce::Point<float>> mouseHistory;
    juce::Component *hoverComponent = nullptr;
    int hoverKind = HitNothing;
    long hoverIndex = 0;
    juce::Component::SafePointer<juce::Component> mouseDownComponent;
    juce::Component::SafePointer<BoxComponent> currentEditBox;
    MouseGesture gesture;  // mouse gestures on the canvas
    int sizingMode = 9;
    bool moving = false;
    // A move begun, stepped and ended before anything paints (an arrow
    // key's nudge): the boxes never show the moving look, so their pictures
    // stay as they are and only their places are painted anew.
    bool movedInOneStep = false;
    juce::OwnedArray<PatcherComponentListener> listeners;
    t_object *boundsQueueElement = nullptr;
    bool rubberBandShown = false;
    juce::Rectangle<int> rubberBand;
    bool dragActive = false;
    bool hasMinimumViewSpan = false;
    t_rect minimumViewSpan{};
    bool editingGesture = false;
    bool patcherAnimating = false;
    bool boundsPendingAfterAnimation = false;
    bool contentVisibilityChanged = false;
    std::unique_ptr<PatcherComponentDisableScreen> disableUIScreen;
    std::unique_ptr<PatcherComponentDisableScreen> deviceStateScreen;
    juce::Component::SafePointer<BoxComponent> learningFocusBox;
    juce::Component::SafePointer<BoxComponent> currentUseBox;
    juce::Component::SafePointer<BoxComponent> boxUnderMouse;
    BoxComponent *groupIndividualSelection = nullptr;
    // Text editing while the canvas goes.
    bool closing = false;
    // Presses on boxes, moving and sizing boxes, edit commands.
    bool boxPressTakesIt(BoxComponent *component, int kind, bool interactionStarts,
                         const juce::ModifierKeys &mods) const;
    void applyBoxPressSelection(const juce::MouseEvent &event, BoxComponent *component, bool fromBox);
    // Box groups: a press selects the grouped box's whole group.
    bool handleBoxGroup(BoxComponent *component);
    void recordMovingBoxes(long count, t_atom *boxes);
    void hideDraggingLayerChildren(bool hide);
    void sizeOneBox(BoxComponent *component, double dx, double dy, bool shift);
    bool sendToFocusedObject(t_symbol *message);
    BoxComponent *editTargetOfCommand();
    bool commandTakenBeforeSelection(void (BoxComponent::*editCommand)(), t_symbol *objectMessage);
    // What a move looks up once rather than at every step (the cords
    // between the moving boxes that have midpoints, the boxes that react
    // to a dragged one); dropped when a box or cord comes or goes.
    void endBoxGesture();
    void dropMoveCaches();
    void fillMoveCaches();
    bool moveCachesValid = false;
    std::vector<t_atom> bentLinesOfMove;
    std::vector<t_atom> dragoverCandidates;
    bool selectedByThisPress = false;
    bool editOnClick = false;
    bool duplicated = false;
    bool firstMove = false;
    bool boxMovedOrSized = false;
    juce::Component::SafePointer<PatchlineComponent> dragOverLine;
    long dragOverLineSegment = 0;
    t_rect lastDuplicateRect{};
    juce::Point<int> lastMousePosition;

    // ---- Keyboard commands, overlays and snapping (PatcherComponentKeys.cpp,
    //      PatcherComponentOverlays.cpp) ----
public:
    // Keys reach the canvas only through its content component: a press
    // answers whether the canvas used it; a change of key state sends the
    // key-ups of released keys and answers false.
    bool keyPressedFromContentComponent(const juce::KeyPress &key);
    bool keyStateChangedFromContentComponent(bool isKeyDown);
    // Calls the object's method of that name (when it has one) with the
    // view, key code, modifier bits and character, between the view's
    // "keymessage_begin" and "keymessage_end"; whether it answered non-zero.
    bool sendKeyMessageToObject(t_object *object, const juce::KeyPress &key, t_symbol *message);
    // The keys passed on as key-downs and not yet released, shared by every
    // canvas, oldest first.
    static const juce::Array<juce::KeyPress> &getKeysHeld();
    // Sends the key-up of every held key and empties the list.
    static void releaseAllKeysHeld();
    // Whether one box comes before or at another in reading order (the
    // view's rectangles).
    static bool sortBoxes(t_object *view, t_object *a, t_object *b);
    // The learning focus of parameter-mapping mode (null: none).
    void setLearningFocusBox(BoxComponent *component, bool repaintIt);

    // Which snapping applies now (the view's "gridsnap" and "snaptoobjects"
    // with Shift, Option and Command); the Option latch keeps Option from
    // inverting until it is released.
    void getEffectiveSnapSettings(bool &snapToGrid, bool &snapToObjects);
    void setOptionLatch(bool on) { optionLatch = on; }
    bool getOptionLatch() const { return optionLatch; }
    // The listener that snaps moves and sizes and shows their readout.
    SizingPatcherComponentListener *getSizingListener() const { return sizingListener; }

    // A fading flash over the canvas rectangle (grown by 4): kept, it is
    // answered and stays until fadeTingeAndDelete; else null. scroll shows
    // the rectangle first when both scroll bars are on.
    TingeComponent *tinge(const t_rect &rect, bool hilite, bool scroll, bool animate, bool keep);
    // Ends a kept tinge: faded out (0 or more) or at once (negative). A
    // tinge not kept is left alone.
    void fadeTingeAndDelete(TingeComponent *tinge, long fadeTime);
    int getNumKeptTinges() const { return keptTinges.size(); }
    // From a tinge's destructor.
    void notifyTingeIsAboutToDie(TingeComponent *tinge);
    // The palette target marker at a canvas point (replacing the last), or
    // none.
    void showTarget(double x, double y);
    void hideTarget();
    PaletteTargetComponent *getPaletteTarget() const { return paletteTarget.get(); }
    // A drag-over badge of 16 units for the box (ID "%p_dofbadge").
    void addDragoverFeedbackBadge(BoxComponent *component, t_object *object);
    // The inspector button (one at most).
    void showInspectorButton(BoxComponent *component);
    void deleteInspectorButton();
    InspectorButtonComponent *getInspectorButton() const { return inspectorButton.get(); }
    // Opens the box's action menu (the inspector button goes).
    void showCircleMenuFor(BoxComponent *component);
    // The mouse moved over a box (hit kind, canvas point): the inspector
    // button shows over the box's left strip, and goes elsewhere.
    void updateInspectorButton(BoxComponent *component, int kind, juce::Point<double> canvasPoint,
                               const juce::ModifierKeys &mods);
    // A key command found by "lookupcommand" was run (tests read it).
    using KeyCommandHook = std::function<void(t_symbol *message, double x, double y)>;
    static void setKeyCommandHook(KeyCommandHook hook);

private:
    bool keyPressedInMappingMode(const juce::KeyPress &key);
    bool keyUsedForEditing(const juce::KeyPress &key, bool &gotoDelegate);
    bool runKeyCommand(const juce::KeyPress &key);
    void feedKeyInput(const juce::KeyPress &key);
    bool optionLatch = false;
    SizingPatcherComponentListener *sizingListener = nullptr;  // owned by listeners
    juce::Array<TingeComponent *> keptTinges;
    juce::Array<TingeComponent *> liveTinges;
    std::unique_ptr<PaletteTargetComponent> paletteTarget;
    std::unique_ptr<InspectorButtonComponent> inspectorButton;
    // ---- end of keyboard commands, overlays and snapping ----

    // ---- Drops on the canvas (PatcherComponentDrop.cpp) ----
public:
    // The dragged image snaps to the left and top edges of nearby boxes
    // (with guides) or to the grid; drops reach the patcher in canvas
    // coordinates with this view as the controller's view.
    void itemDragExit(const SourceDetails &details) override;
    void itemDropped(const SourceDetails &details) override;
    void filesDropped(const juce::StringArray &files, int x, int y) override;
    void itemSnapDragPosition(const SourceDetails &details, juce::Point<int> &imageTopLeft) override;
    AlignmentGuideComponent *getDropVerticalGuide() const { return dropVerticalGuide.get(); }
    AlignmentGuideComponent *getDropHorizontalGuide() const { return dropHorizontalGuide.get(); }
    void deleteDropGuides();

private:
    std::unique_ptr<AlignmentGuideComponent> dropVerticalGuide, dropHorizontalGuide;
    // ---- end of drops on the canvas ----

    JUCE_DECLARE_NON_COPYABLE(PatcherComponent)
};

// The preference "patcher_boxsnapmargin": its getter answers one long atom
// (the margin); its setter stores the first atom's long value, a negative
// one as 0, and always answers 0.
t_kiv_err patchercomponent_getboxsnapmargin(t_object *, t_object *, long *ac, t_atom **av);
t_kiv_err patchercomponent_setboxsnapmargin(t_object *, t_object *, long ac, t_atom *av);

#endif
