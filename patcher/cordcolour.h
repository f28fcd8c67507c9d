// The patcher's cord colour read once for the cords a paste makes, or for
// those a paint of its view draws.
#ifndef KIV_PATCHER_CORDCOLOUR_H
#define KIV_PATCHER_CORDCOLOUR_H

#include "kiv/rect.h"

struct t_jpatcher;
struct object;

// While one lives (main thread), every cord made or painted in the patcher
// takes the colour jpatcher_cordcolor read for the first of them: a
// document's cords, or those a view paints, each read the patcher's colour
// through its styles, and nothing making or painting a cord does changes
// it. The one before comes back after it (jpatcherattr.cpp).
struct CordColourMemo {
    t_jpatcher *patcher = nullptr;
    bool kept = false;
    t_jrgba colour{0, 0, 0, 1};
};
class CordColourScope {
public:
    explicit CordColourScope(t_jpatcher *p);
    // Any object: a patcher's keeps its colour, any other nothing.
    explicit CordColourScope(object *patcher);
    ~CordColourScope();
    CordColourScope(const CordColourScope &) = delete;
    CordColourScope &operator=(const CordColourScope &) = delete;

private:
    CordColourMemo saved_;
};

#endif
