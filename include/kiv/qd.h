/*
 * qd.h: the older pen-and-rectangle drawing calls over a drawing context.
 *
 * A "qd" state carries a pen position and size and foreground and
 * background colours over a context (jgraphics.h) that it does not own;
 * each call becomes drawing-context calls. While a polygon or region is
 * recorded, lines add to the context's path instead of being stroked.
 * Only the pen width is used for drawing. Main thread only.
 */
#ifndef KIV_QD_H
#define KIV_QD_H

#include "kiv/jgraphics.h"
#include "kiv/types.h"

KIV_BEGIN_C

/* The legacy integer rectangle and 16-bit colour. */
typedef struct _qd_rect {
    short top;
    short left;
    short bottom;
    short right;
} Rect;

typedef struct _qd_rgbcolor {
    unsigned short red;
    unsigned short green;
    unsigned short blue;
} RGBColor;

typedef struct _qd t_qd;

KIV_STATIC_ASSERT(sizeof(Rect) == 8, "four shorts");
KIV_STATIC_ASSERT(sizeof(RGBColor) == 6, "three unsigned shorts");

/* A new state over the context (freed with object_free, which leaves the
 * context alone); initialize resets it and binds another context. */
KIV_EXPORT t_qd *qd_new(t_jgraphics *g) KIV_NOEXCEPT;
KIV_EXPORT void qd_initialize(t_qd *qd, t_jgraphics *g) KIV_NOEXCEPT;
KIV_EXPORT void qd_copystate(t_qd *dst, t_qd *src) KIV_NOEXCEPT;
KIV_EXPORT void qd_PenNormal(t_qd *qd) KIV_NOEXCEPT;
KIV_EXPORT void qd_PenSize(t_qd *qd, double width, double height) KIV_NOEXCEPT;
KIV_EXPORT void qd_GetPenLoc(t_qd *qd, double *x, double *y) KIV_NOEXCEPT;

/* Colours: setting the foreground also makes it the context's source. A
 * 16-bit channel c reads as c / 65535; a double v is stored as
 * int(v × 65535 + 0.5). */
KIV_EXPORT void qd_SetForeJColor(t_qd *qd, const t_jrgba *c) KIV_NOEXCEPT;
KIV_EXPORT void qd_SetBackJColor(t_qd *qd, const t_jrgba *c) KIV_NOEXCEPT;
KIV_EXPORT void qd_GetForeJColor(t_qd *qd, t_jrgba *c) KIV_NOEXCEPT;
KIV_EXPORT void qd_GetBackJColor(t_qd *qd, t_jrgba *c) KIV_NOEXCEPT;
KIV_EXPORT void qd_RGBForeColor(t_qd *qd, const RGBColor *c) KIV_NOEXCEPT;
KIV_EXPORT void qd_RGBBackColor(t_qd *qd, const RGBColor *c) KIV_NOEXCEPT;
KIV_EXPORT void qd_GetForeColor(t_qd *qd, RGBColor *c) KIV_NOEXCEPT;
KIV_EXPORT void qd_GetBackColor(t_qd *qd, RGBColor *c) KIV_NOEXCEPT;
KIV_EXPORT void qd_RGBColorToJRGBA(const RGBColor *in, t_jrgba *out) KIV_NOEXCEPT;
KIV_EXPORT void qd_JRGBAToRGBColor(const t_jrgba *in, RGBColor *out) KIV_NOEXCEPT;
/* The foreground from the legacy box colour of the index. */
KIV_EXPORT void qd_BoxcolorIndexForeColor(t_qd *qd, long index) KIV_NOEXCEPT;
KIV_EXPORT void qd_Black(t_qd *qd) KIV_NOEXCEPT;
KIV_EXPORT void qd_White(t_qd *qd) KIV_NOEXCEPT;

/* Pixels of an image surface. */
KIV_EXPORT void qd_SetCPixel(t_jsurface *s, long x, long y, const RGBColor *c) KIV_NOEXCEPT;
KIV_EXPORT void qd_GetCPixel(t_jsurface *s, double x, double y, RGBColor *c) KIV_NOEXCEPT;

/* The pen. A segment outside recording is stroked p wide from p/2 inside
 * its ends (p the pen width), with square caps when it is horizontal or
 * vertical, else round; LineSegment leaves the pen where it was. */
KIV_EXPORT void qd_MoveTo(t_qd *qd, double x, double y) KIV_NOEXCEPT;
KIV_EXPORT void qd_Move(t_qd *qd, double dx, double dy) KIV_NOEXCEPT;
KIV_EXPORT void qd_LineTo(t_qd *qd, double x, double y) KIV_NOEXCEPT;
KIV_EXPORT void qd_Line(t_qd *qd, double dx, double dy) KIV_NOEXCEPT;
KIV_EXPORT void qd_LineSegment(t_qd *qd, double x1, double y1, double x2, double y2) KIV_NOEXCEPT;

/* Shapes. Arc angles are degrees from twelve o'clock, clockwise. */
KIV_EXPORT void qd_PaintTRect(t_qd *qd, const t_rect *r) KIV_NOEXCEPT;
KIV_EXPORT void qd_PaintRect(t_qd *qd, const Rect *r) KIV_NOEXCEPT;
KIV_EXPORT void qd_FrameRect(t_qd *qd, const Rect *r) KIV_NOEXCEPT;
KIV_EXPORT void qd_EraseRect(t_qd *qd, const Rect *r) KIV_NOEXCEPT;
KIV_EXPORT void qd_PaintOval(t_qd *qd, const Rect *r) KIV_NOEXCEPT;
KIV_EXPORT void qd_FrameOval(t_qd *qd, const Rect *r) KIV_NOEXCEPT;
KIV_EXPORT void qd_PaintArc(t_qd *qd, const Rect *r, short startangle, short arcangle) KIV_NOEXCEPT;
KIV_EXPORT void qd_FrameArc(t_qd *qd, const Rect *r, short startangle, short arcangle) KIV_NOEXCEPT;
KIV_EXPORT void qd_PaintRoundRect(t_qd *qd, const Rect *r, short ovalwidth, short ovalheight) KIV_NOEXCEPT;
KIV_EXPORT void qd_FrameRoundRect(t_qd *qd, const Rect *r, short ovalwidth, short ovalheight) KIV_NOEXCEPT;

/* Polygons and regions: the close calls give a new path (freed with
 * qd_KillPoly or qd_DisposeRgn), null when that kind was not open. */
KIV_EXPORT void qd_OpenPoly(t_qd *qd) KIV_NOEXCEPT;
KIV_EXPORT t_jpath *qd_ClosePoly(t_qd *qd) KIV_NOEXCEPT;
KIV_EXPORT void qd_OpenRgn(t_qd *qd) KIV_NOEXCEPT;
KIV_EXPORT t_jpath *qd_CloseRgn(t_qd *qd) KIV_NOEXCEPT;
KIV_EXPORT void qd_PaintPoly(t_qd *qd, t_jpath *path) KIV_NOEXCEPT;
KIV_EXPORT void qd_PaintRgn(t_qd *qd, t_jpath *path) KIV_NOEXCEPT;
KIV_EXPORT void qd_FramePoly(t_qd *qd, t_jpath *path) KIV_NOEXCEPT;
KIV_EXPORT void qd_FrameRgn(t_qd *qd, t_jpath *path) KIV_NOEXCEPT;
KIV_EXPORT void qd_KillPoly(t_qd *qd, t_jpath *path) KIV_NOEXCEPT;
KIV_EXPORT void qd_DisposeRgn(t_qd *qd, t_jpath *path) KIV_NOEXCEPT;

/* Rectangle arithmetic (no drawing). */
KIV_EXPORT void qd_SetRect(Rect *r, short left, short top, short right, short bottom) KIV_NOEXCEPT;
KIV_EXPORT void qd_InsetRect(Rect *r, short dh, short dv) KIV_NOEXCEPT;
KIV_EXPORT void qd_OffsetRect(Rect *r, short dh, short dv) KIV_NOEXCEPT;
KIV_EXPORT void qd_InsetTRect(t_rect *r, double dx, double dy) KIV_NOEXCEPT;
KIV_EXPORT void qd_OffsetTRect(t_rect *r, double dx, double dy) KIV_NOEXCEPT;
KIV_EXPORT long qd_EqualTRect(const t_rect *a, const t_rect *b) KIV_NOEXCEPT;
/* Edges included. */
KIV_EXPORT long qd_TPtInTRect(const t_rect *r, double x, double y) KIV_NOEXCEPT;
KIV_EXPORT void qd_TRectToRect(const t_rect *in, Rect *out) KIV_NOEXCEPT;
KIV_EXPORT void qd_RectToTRect(const Rect *in, t_rect *out) KIV_NOEXCEPT;
KIV_EXPORT void qd_TRectToRectZero(const t_rect *in, Rect *out) KIV_NOEXCEPT;

KIV_END_C

#endif
