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

#include "kiv/atom.h"
#include "kiv/hashtab.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "ui/canvas/DragRecipient.h"
#include "ui/canvas/PatcherComponentListener.h"
#include "ui/canvas/SelectedComponentSet.h"
#include "ui/canvas/ZoomController.h"

class BoxComponent;
class BoxSizingComponent;
class PatchlineComponent;
class PatcherContentComponent;
class PatcherViewport;
class PatcherComponentDisableScreen;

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
    void linenotify_newobject(t_object *line);
    void linenotify_hidden(t_object *line);
    void linenotify_free(t_object *line);
    void linenotify_linechanged(t_object *line);
    // Parameter-mapping mode switched (the overlay that shows it lands
    // later): on, the first selected parameter box takes the learning
    // focus and nothing stays selected; off, the focus goes.
    void patcherviewnotify_mappingenabled(bool enabled, t_symbol *type);
    BoxComponent *getLearningFocusBox() const;
    // From a box component's destructor: the box leaves the box map.
    void notifyBoxComponentIsAboutToDie(BoxComponent *component, t_object *box);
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

    // Zooms to the factor (a factor that is not finite and above 0 is
    // refused: false): every component takes its bounds anew and the
    // boxes' layers are drawn again.
    bool zoomTo(double factor);

    // ---- Bounds (coalesced on the redraw queue) ----
    void triggerBoundsUpdate();
    void doUpdateBounds(bool force);
    // Between the view's "jpatcheranimator_begin" and "_end" bounds updates
    // wait; the end runs a held one.
    void setPatcherAnimating(bool animating);
    bool isPatcherAnimating() const { return patcherAnimating; }
    bool isInEditingGesture() const { return editingGesture; }

    // ---- Text editing and connecting (their gestures land later) ----
    BoxComponent *getCurrentEditBox() const;
    void setCurrentEditBox(BoxComponent *box);
    void endEditBox();
    void abandonPendingLine(bool notify);
    // The outermost canvas of a nest of canvases (this one when none
    // contains it).
    PatcherComponent *getOutermostPatcherComponent();

    // ---- Listeners ----
    void addPatcherComponentListener(PatcherComponentListener *listener);
    // Calls f on every listener, the last made first.
    void notifyListeners(const std::function<void(PatcherComponentListener &)> &f);
    int getNumListeners() const { return listeners.size(); }
    PatcherComponentListener *getListener(int index) const { return listeners[index]; }

    // ---- Boxes in an unlocked view ----
    // Whether an unselected box behaves as if locked: the view's
    // "autolockunselected"; asked for a box, false too when the box ignores
    // clicks or its object answers "noautolockunselected" non-zero.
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

    // ---- juce::Component ----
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

    // ---- juce::TooltipClient (the canvas's tips come later) ----
    juce::String getTooltip() override { return {}; }

    // ---- DragRecipient ----
    t_object *getDragReceiver() override { return patcher; }
    t_object *getDragReference() override { return view; }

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
    t_hashtab *boxMap = nullptr;
    t_hashtab *lineMap = nullptr;
    juce::OwnedArray<BoxComponent> boxComponents;
    juce::OwnedArray<PatchlineComponent> patchlineComponents;
    SelectedComponentSet selectedBoxes;
    SelectedComponentSet selectedLines;
    juce::Array<BoxComponent *> movingBoxes;
    juce::Array<t_object *> pendingLines;
    juce::Component *hoverComponent = nullptr;
    int hoverKind = HitNothing;
    long hoverIndex = 0;
    juce::Component::SafePointer<juce::Component> mouseDownComponent;
    juce::Component::SafePointer<BoxComponent> currentEditBox;
    int sizingMode = 9;
    bool moving = false;
    juce::OwnedArray<PatcherComponentListener> listeners;
    t_object *boundsQueueElement = nullptr;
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

    JUCE_DECLARE_NON_COPYABLE(PatcherComponent)
};

// The preference "patcher_boxsnapmargin": its getter answers one long atom
// (the margin); its setter stores the first atom's long value, a negative
// one as 0, and always answers 0.
t_kiv_err patchercomponent_getboxsnapmargin(t_object *, t_object *, long *ac, t_atom **av);
t_kiv_err patchercomponent_setboxsnapmargin(t_object *, t_object *, long ac, t_atom *av);

#endif
