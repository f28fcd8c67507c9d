// Shapes boxes fill again and again, the same in every box of a size: an
// inlet's or outlet's half disc, a box's fill and bands. Each is kept as
// the toolkit's edge table the fill made, with everything that table was
// made from (the caller's description of the shape, the context's
// transforms and fill rule, the clip's bounds), and filled from the copy
// when all of that is the same again: the same pixels, without building
// the path and its edge table once more for each of a few thousand boxes
// at a document's first paint. Main thread only, as painting.
#ifndef KIV_UI_VIEW_KEPTSHAPES_H
#define KIV_UI_VIEW_KEPTSHAPES_H

#include <array>

#include "kiv/jgraphics.h"

// The shapes kept, one kind for each function that builds them: two
// callers never share a kind.
enum KeptShapeKind { kKeptHalfDisc = 1, kKeptRectangle = 2 };

// What draws a shape: a kind and up to six numbers that together decide
// every point the build adds, in the context's user coordinates.
struct KeptShapeName {
    int kind = 0;
    std::array<double, 6> values{};
};

// Fills the shape build adds to the context's path (which must be empty)
// with the context's source, as build then jgraphics_fill would: from the
// kept edge table when there is one for this name and context, else built
// and kept. A context that is not the toolkit's software renderer, a path
// far off the clip or a clip too tall to keep fill as usual.
void keptshape_fill(t_jgraphics *g, const KeptShapeName &name, void (*build)(t_jgraphics *, const KeptShapeName &));

// Forgets every kept shape (for tests that compare with a fresh fill).
void keptshape_forget_all();
// How many are kept.
int keptshape_count();

#endif
