// A zoomable component that stands for one model object of the canvas (a
// box or a patch cord) and can be selected: a member of one of the
// canvas's two selection sets. Its "selected" property mirrors the
// membership and is what it reads when it paints. Main thread only.
#ifndef KIV_UI_CANVAS_SELECTABLECOMPONENT_H
#define KIV_UI_CANVAS_SELECTABLECOMPONENT_H

#include "kiv/object.h"
#include "kiv/symbol.h"
#include "ui/canvas/ZoomableComponent.h"

class PatcherComponent;

class SelectableComponent : public ZoomableComponent {
public:
    explicit SelectableComponent(PatcherComponent *canvas);

    // The box or the patch cord shown.
    virtual t_object *getObject() = 0;
    // "box" or "patchline".
    virtual t_symbol *getType() = 0;
    virtual bool canSelect() { return true; }
    virtual void selectionStatusChanged(bool /*selected*/) {}

    bool isSelected() const;
    PatcherComponent *getPatcherComponent() const { return patcherComponent; }

protected:
    PatcherComponent *patcherComponent;
};

#endif
