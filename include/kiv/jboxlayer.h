/* Box layers: a box's drawing cached in an offscreen image per view, so a
 * box whose look has not changed is repainted by one image copy. Layers
 * are kept by the view's box component, which answers "getboxlayer" (box,
 * name: the layer, made when missing), "invalidateboxlayer" (box, name),
 * "invalidateallboxlayers" (box), "removeboxlayer" (box, name),
 * "getdevicescalefactor" (out double) and "getjgraphics" (its drawing
 * context while it paints).
 *
 * A paint routine calls jbox_start_layer; when that gives a context it
 * draws into it and calls jbox_end_layer; then it always calls
 * jbox_paint_layer. Main thread, inside the view's painting. */
#ifndef KIV_JBOXLAYER_H
#define KIV_JBOXLAYER_H

#include "kiv/jgraphics.h"

KIV_BEGIN_C

/* A context drawing in view units into the layer's image of width x height
 * (0: the box's own width or height in the view), or null when the layer
 * is still valid at the same pixel size (draw nothing), when an argument
 * is null or the pixel size is 0. The image is made in device pixels: the
 * zoom (at most 4) times the screen's scale. */
KIV_EXPORT t_jgraphics *jbox_start_layer(struct object *box, struct object *view, struct symbol *name,
                                         double width, double height) KIV_NOEXCEPT;
/* Ends the drawing: 0, or -1 for a null argument, a missing layer or no
 * drawing in progress. */
KIV_EXPORT t_kiv_err jbox_end_layer(struct object *box, struct object *view, struct symbol *name) KIV_NOEXCEPT;
/* Draws the layer's image into the view at (x, y) in its size in view
 * units: 0, or -1 for a null argument, no image or no view context. */
KIV_EXPORT t_kiv_err jbox_paint_layer(struct object *box, struct object *view, struct symbol *name, double x,
                                      double y) KIV_NOEXCEPT;
/* Marks the named layer (null: every layer of the box) to be drawn again
 * in the view (null: every view of the box's patcher). The last view's
 * answer, 0 when no view was asked. */
KIV_EXPORT t_kiv_err jbox_invalidate_layer(struct object *box, struct object *view,
                                           struct symbol *name) KIV_NOEXCEPT;
/* Removes the named layer in the view (null: every view of the box's
 * patcher). The last view's answer, 0 when no view was asked. */
KIV_EXPORT t_kiv_err jbox_remove_layer(struct object *box, struct object *view, struct symbol *name) KIV_NOEXCEPT;

KIV_END_C

#endif
