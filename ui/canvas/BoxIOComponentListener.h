// The canvas listener that highlights the inlet or outlet under the
// mouse on its box (a ring instead of a half disc), unless Command is
// held, and takes the highlight away when the mouse leaves it. Main
// thread only.
#ifndef KIV_UI_CANVAS_BOXIOCOMPONENTLISTENER_H
#define KIV_UI_CANVAS_BOXIOCOMPONENTLISTENER_H

#include "ui/canvas/PatcherComponentListener.h"

class BoxIOComponentListener : public PatcherComponentListener {
public:
    void mouseEnterOutletArea(PatcherComponent *canvas) override;
    void mouseExitOutletArea(PatcherComponent *canvas) override;
    void mouseEnterInletArea(PatcherComponent *canvas) override;
    void mouseExitInletArea(PatcherComponent *canvas) override;
};

#endif
