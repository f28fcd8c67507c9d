// The patcher's cord colour read once for the cords a paste makes.
#ifndef KIV_PATCHER_CORDCOLOUR_INTERNAL_H
#define KIV_PATCHER_CORDCOLOUR_INTERNAL_H

#include "kiv/rect.h"

struct t_jpatcher;

// While one lives (main thread), every cord made in the patcher takes the
// colour jpatcher_cordcolor read for the first of them: a document's cords
// each read the patcher's colour through its styles, and nothing the
// making of a cord does changes it. The one before comes back after it
// (jpatcherattr.cpp).
struct CordColourMemo {
    t_jpatcher *patcher = nullptr;
    bool kept = false;
    t_jrgba colour{0, 0, 0, 1};
};
class CordColourScope {
public:
    explicit CordColourScope(t_jpatcher *p);
    ~CordColourScope();
    CordColourScope(const CordColourScope &) = delete;
    CordColourScope &operator=(const CordColourScope &) = delete;

private:
    CordColourMemo saved_;
};

#endif
