// What a canvas tells the objects that watch the mouse over it: hovering
// inlets, outlets, boxes and patch cords, connecting, moving and sizing
// boxes and the opening rectangle, cords going and watchpoints firing.
// Every notification has an empty body, so a listener overrides only what
// it needs. The canvas owns its listeners and tells them from the last
// made to the first. Main thread only.
#ifndef KIV_UI_CANVAS_PATCHERCOMPONENTLISTENER_H
#define KIV_UI_CANVAS_PATCHERCOMPONENTLISTENER_H

class PatcherComponent;
class BoxComponent;
class PatchlineComponent;

class PatcherComponentListener {
public:
    virtual void mouseEnterOutletArea(PatcherComponent *) {}
    virtual void mouseExitOutletArea(PatcherComponent *) {}
    virtual void mouseEnterInletArea(PatcherComponent *) {}
    virtual void mouseExitInletArea(PatcherComponent *) {}
    virtual void mouseConnectBegin(PatcherComponent *) {}
    virtual void mouseConnectEnd(PatcherComponent *) {}
    virtual void mouseEnterBox(BoxComponent *) {}
    virtual void mouseExitBox(BoxComponent *) {}
    virtual void mouseMoveOverBox(PatcherComponent *) {}
    virtual void mouseDownOverBox(PatcherComponent *) {}
    virtual void mouseDragOnBox(PatcherComponent *) {}
    virtual void mouseUpOverBox(PatcherComponent *) {}
    virtual void mouseEnterLine(PatcherComponent *) {}
    virtual void mouseMoveOverLine(PatcherComponent *) {}
    virtual void mouseDownOverLine(PatcherComponent *) {}
    virtual void mouseUpOverLine(PatcherComponent *) {}
    virtual void mouseExitLine(PatcherComponent *) {}
    virtual void mouseEnterLineLocked(PatcherComponent *) {}
    virtual void mouseExitLineLocked(PatcherComponent *) {}
    virtual void moveBoxBegin(PatcherComponent *, bool /*byMouse*/) {}
    virtual void movedBox(PatcherComponent *) {}
    virtual void moveBoxEnd(PatcherComponent *) {}
    virtual void sizeBoxBegin(PatcherComponent *, bool /*byMouse*/) {}
    virtual void sizedBox(PatcherComponent *) {}
    virtual void sizeBoxEnd(PatcherComponent *) {}
    virtual void freeingLine(PatcherComponent *, PatchlineComponent *) {}
    virtual void sizeOpenRectBegin(PatcherComponent *) {}
    virtual void sizedOpenRect(PatcherComponent *) {}
    virtual void sizeOpenRectEnd(PatcherComponent *) {}
    virtual void lineWatchpointGotMessage(PatcherComponent *, PatchlineComponent *) {}
    virtual ~PatcherComponentListener() = default;
};

#endif
