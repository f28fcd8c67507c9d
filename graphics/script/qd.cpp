// The older pen-and-rectangle drawing calls: a small state (pen, colours,
// recording mode) over a drawing context, each call turned into context
// calls.
#include <cmath>

#include "graphics/script/qd_internal.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/jpatcheredit.h"
#include "kiv/object.h"

// The drawing state behind the qd calls. Pen position and colours live here, while paths and the
// current source live in the context g. Fore is therefore kept in two places and should be changed
// through set_fore, so that the context follows. The recording mode decides whether line calls
// draw at once or only extend the context's path.
struct _qd {
    t_object ob;
    double penx;
    double peny;
    t_jgraphics *g;  // not owned
    t_jrgba fore;
    t_jrgba back;
    double penwidth;
    double penheight;
    short recording;  // 0 none, 1 polygon, 2 region
    long long legacy1;
    long long legacy2;
    long long legacypoly;  // cleared again when a polygon closes
    short legacy3[3];
    t_jrgba op;
};

namespace {

constexpr double kPi = 3.14159265358979323846;
// Three quarters of a turn, 3π/2: with y growing downwards this angle points straight up.
constexpr double kTwelveOClock = 4.71238898038469;

// The values of _qd::recording. A single mode is held at a time, so polygons and regions cannot
// nest.
enum : short { kNone = 0, kPoly = 1, kRegion = 2 };

struct QdModule {
    t_kivclass *klass = nullptr;
};

QdModule s_qd;

// Registers the class without new or free functions; qd_new allocates the objects and fills them
// in.
void qd_initclass()
{
    auto b = classbuild<t_qd>::make<nullptr, nullptr>("qd");
    b.registerclass("nobox");
    s_qd.klass = b.klass();
}

// Puts the pen at 0, 0 with size 1, sets both colours to opaque black and stops recording. It
// makes no context call, so the context's own source and path stay as they were. The alpha of op
// and legacy3 are left alone too, which is why qd_new sets them itself.
void reset(t_qd *qd, t_jgraphics *g)
{
    qd->penx = qd->peny = 0;
    qd->g = g;
    qd->fore = qd->back = {0, 0, 0, 1};
    qd->penwidth = qd->penheight = 1;
    qd->recording = kNone;
    qd->legacy1 = qd->legacy2 = qd->legacypoly = 0;
    qd->op.red = qd->op.green = qd->op.blue = 0;
}

// Maps 0..65535 onto 0..1, with 65535 giving exactly 1.
double channel(unsigned short c) { return c / 65535.0; }
// Adding 0.5 rounds to the nearest step: 0.5 gives 32768, and 1 gives 65535 because the cast cuts
// off the extra half. Expects v within 0..1.
unsigned short channel16(double v) { return static_cast<unsigned short>(static_cast<int>(v * 65535 + 0.5)); }

// Stores the colour and makes it the context's source in one step, so that fills and strokes that
// follow use it. Needs a context.
void set_fore(t_qd *qd, const t_jrgba &c)
{
    qd->fore = c;
    jgraphics_set_source_jrgba(qd->g, &qd->fore);
}

// x, y, width, height of a legacy rectangle.
t_rect rect_of(const Rect *r) { return {double(r->left), double(r->top), double(r->right - r->left), double(r->bottom - r->top)}; }

// Turns degrees counted from twelve o'clock into radians for the context. Start 0 with arc 90 runs
// from 3π/2 to 2π, the quarter from the top to the right-hand side.
void arc_angles(short start, short arc, double &a1, double &a2)
{
    a1 = start * kPi / 180 + kTwelveOClock;
    a2 = a1 + arc * kPi / 180;
}

// Clears whatever path the context holds before adding the recorded one; otherwise the old outline
// would be drawn along with it. The recorded path is not freed and stays with the caller.
void replay(t_qd *qd, t_jpath *path)
{
    jgraphics_new_path(qd->g);
    jgraphics_append_path(qd->g, path);
}

// Ends a recording of the given mode and returns a copy of the path, which the caller must release
// with qd_KillPoly or qd_DisposeRgn. If another mode or none is active, it returns null and any
// recording goes on.
t_jpath *close_recording(t_qd *qd, short mode)
{
    if (qd->recording != mode)
        return nullptr;
    // Close before copying, so that the copy contains the closing edge.
    jgraphics_close_path(qd->g);
    t_jpath *p = jgraphics_copy_path(qd->g);
    if (mode == kPoly)
        qd->legacypoly = 0;
    qd->recording = kNone;
    return p;
}

}  // namespace

// The patcher interface's classes, after the toolkit's.
KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_GRAPHICS + 10, qd_initclass);

extern "C" {

t_qd *qd_new(t_jgraphics *g) noexcept
{
    // The class exists only once the startup step has run; before that there is nothing to
    // allocate from.
    if (!s_qd.klass)
        return nullptr;
    auto *qd = static_cast<t_qd *>(object_alloc(s_qd.klass));
    if (qd) {
        reset(qd, g);
        qd->op.alpha = 0;
        qd->legacy3[0] = qd->legacy3[1] = qd->legacy3[2] = 0;
    }
    return qd;
}

void qd_initialize(t_qd *qd, t_jgraphics *g) noexcept { reset(qd, g); }

// Copies pen, colours and recording mode, but dst keeps its object header, its context and
// legacypoly. These are saved first because the struct assignment overwrites them. No context call
// is made, so dst's context keeps its current source.
void qd_copystate(t_qd *dst, t_qd *src) noexcept
{
    t_jgraphics *g = dst->g;
    const long long poly = dst->legacypoly;
    const t_object header = dst->ob;
    *dst = *src;
    dst->ob = header;
    dst->g = g;
    dst->legacypoly = poly;
}

void qd_PenNormal(t_qd *qd) noexcept { qd->penwidth = qd->penheight = 1; }

void qd_PenSize(t_qd *qd, double width, double height) noexcept
{
    qd->penwidth = width;
    qd->penheight = height;
}

void qd_GetPenLoc(t_qd *qd, double *x, double *y) noexcept
{
    *x = qd->penx;
    *y = qd->peny;
}

// ---- Colours ------------------------------------------------------------------------------

void qd_SetForeJColor(t_qd *qd, const t_jrgba *c) noexcept { set_fore(qd, *c); }
// Only stored: the context sees the background colour when qd_EraseRect switches to it.
void qd_SetBackJColor(t_qd *qd, const t_jrgba *c) noexcept { qd->back = *c; }
void qd_SetOpJColor(t_qd *qd, const t_jrgba *c) noexcept { qd->op = *c; }
void qd_GetForeJColor(t_qd *qd, t_jrgba *c) noexcept { *c = qd->fore; }
void qd_GetBackJColor(t_qd *qd, t_jrgba *c) noexcept { *c = qd->back; }
void qd_GetOpJColor(t_qd *qd, t_jrgba *c) noexcept { *c = qd->op; }

void qd_RGBColorToJRGBA(const RGBColor *in, t_jrgba *out) noexcept
{
    *out = {channel(in->red), channel(in->green), channel(in->blue), 1.0};
}

void qd_JRGBAToRGBColor(const t_jrgba *in, RGBColor *out) noexcept
{
    *out = {channel16(in->red), channel16(in->green), channel16(in->blue)};
}

// The legacy colour has no alpha, so the foreground becomes fully opaque.
void qd_RGBForeColor(t_qd *qd, const RGBColor *c) noexcept
{
    t_jrgba j;
    qd_RGBColorToJRGBA(c, &j);
    set_fore(qd, j);
}

void qd_RGBBackColor(t_qd *qd, const RGBColor *c) noexcept { qd_RGBColorToJRGBA(c, &qd->back); }
void qd_OpColor(t_qd *qd, const RGBColor *c) noexcept { qd_RGBColorToJRGBA(c, &qd->op); }
void qd_GetForeColor(t_qd *qd, RGBColor *c) noexcept { qd_JRGBAToRGBColor(&qd->fore, c); }
void qd_GetBackColor(t_qd *qd, RGBColor *c) noexcept { qd_JRGBAToRGBColor(&qd->back, c); }
void qd_GetPortOpColor(t_qd *qd, RGBColor *c) noexcept { qd_JRGBAToRGBColor(&qd->op, c); }

void qd_BoxcolorIndexForeColor(t_qd *qd, long index) noexcept
{
    // Starts as opaque black so that the colour is defined before the lookup is given it.
    t_jrgba c{0, 0, 0, 1};
    set_jrgba_from_boxcolor_index(index, &c);
    set_fore(qd, c);
}

void qd_Black(t_qd *qd) noexcept { set_fore(qd, {0, 0, 0, 1}); }
void qd_White(t_qd *qd) noexcept { set_fore(qd, {1, 1, 1, 1}); }

// ---- Pixels -------------------------------------------------------------------------------

void qd_SetCPixel(t_jsurface *s, long x, long y, const RGBColor *c) noexcept
{
    t_jrgba j;
    qd_RGBColorToJRGBA(c, &j);
    jgraphics_image_surface_set_pixel(s, x, y, j);
}

// Fractions are cut off towards zero, so x = 3.9 reads column 3. The pixel's alpha is lost in the
// conversion.
void qd_GetCPixel(t_jsurface *s, double x, double y, RGBColor *c) noexcept
{
    t_jrgba j;
    jgraphics_image_surface_get_pixel(s, static_cast<long>(x), static_cast<long>(y), &j);
    qd_JRGBAToRGBColor(&j, c);
}

// ---- The pen ------------------------------------------------------------------------------

void qd_LineSegment(t_qd *qd, double x1, double y1, double x2, double y2) noexcept
{
    // While recording, the segment joins the path as a separate piece, and nothing is stroked.
    if (qd->recording != kNone) {
        jgraphics_move_to(qd->g, x1, y1);
        jgraphics_line_to(qd->g, x2, y2);
        return;
    }
    const double p = qd->penwidth;
    jgraphics_new_path(qd->g);
    // The pen hangs below and to the right of its position, while a stroke is centred on its path,
    // hence the shift by half the width. With width 4, a line from 10, 10 to 50, 10 is stroked
    // along y = 12 and covers y from 10 to 14.
    jgraphics_move_to(qd->g, x1 + p / 2, y1 + p / 2);
    jgraphics_line_to(qd->g, x2 + p / 2, y2 + p / 2);
    jgraphics_set_line_width(qd->g, p);
    // Horizontal and vertical lines get a different cap from slanted ones.
    jgraphics_set_line_cap(qd->g, y1 == y2 || x1 == x2 ? 2 : 1);
    jgraphics_stroke(qd->g);
}

void qd_MoveTo(t_qd *qd, double x, double y) noexcept
{
    // Outside a recording the move is only remembered in the pen fields; the next qd_LineTo starts
    // from there.
    if (qd->recording != kNone)
        jgraphics_move_to(qd->g, x, y);
    qd->penx = x;
    qd->peny = y;
}

void qd_Move(t_qd *qd, double dx, double dy) noexcept { qd_MoveTo(qd, qd->penx + dx, qd->peny + dy); }

void qd_LineTo(t_qd *qd, double x, double y) noexcept
{
    // Recording must not go through qd_LineSegment: its move_to would start a new piece for each
    // line and break the outline apart.
    if (qd->recording != kNone)
        jgraphics_line_to(qd->g, x, y);
    else
        qd_LineSegment(qd, qd->penx, qd->peny, x, y);
    qd->penx = x;
    qd->peny = y;
}

// Relative to the pen, which qd_LineTo then moves to the new end, so repeated calls form a
// connected line.
void qd_Line(t_qd *qd, double dx, double dy) noexcept { qd_LineTo(qd, qd->penx + dx, qd->peny + dy); }

// ---- Shapes -------------------------------------------------------------------------------

void qd_PaintTRect(t_qd *qd, const t_rect *r) noexcept
{
    jgraphics_rectangle_fill_fast(qd->g, r->x, r->y, r->width, r->height);
}

void qd_PaintRect(t_qd *qd, const Rect *r) noexcept
{
    const t_rect t = rect_of(r);
    qd_PaintTRect(qd, &t);
}

void qd_FrameRect(t_qd *qd, const Rect *r) noexcept
{
    const t_rect t = rect_of(r);
    jgraphics_rectangle_draw_fast(qd->g, t.x, t.y, t.width, t.height, qd->penwidth);
}

// Fills with the background colour, then puts the foreground back as the source. Without the last
// step, later drawing would come out in the background colour.
void qd_EraseRect(t_qd *qd, const Rect *r) noexcept
{
    jgraphics_set_source_jrgba(qd->g, &qd->back);
    qd_PaintRect(qd, r);
    jgraphics_set_source_jrgba(qd->g, &qd->fore);
}

void qd_PaintOval(t_qd *qd, const Rect *r) noexcept
{
    const t_rect t = rect_of(r);
    jgraphics_ellipse(qd->g, t.x, t.y, t.width, t.height);
    jgraphics_fill(qd->g);
}

void qd_FrameOval(t_qd *qd, const Rect *r) noexcept
{
    const t_rect t = rect_of(r);
    const double p = qd->penwidth;
    // The outline is inset by half the pen on each side so that the stroke stays inside the
    // rectangle. For a width of 20 and a pen of 2, the ellipse spans 1 to 19 and the ink 0 to 20.
    jgraphics_ellipse(qd->g, t.x + p / 2, t.y + p / 2, t.width - p, t.height - p);
    jgraphics_set_line_width(qd->g, p);
    jgraphics_stroke(qd->g);
}

void qd_PaintArc(t_qd *qd, const Rect *r, short startangle, short arcangle) noexcept
{
    const t_rect t = rect_of(r);
    double a1, a2;
    arc_angles(startangle, arcangle, a1, a2);
    const double cx = t.x + t.width / 2, cy = t.y + t.height / 2;
    jgraphics_ovalarc(qd->g, cx, cy, t.width / 2, t.height / 2, a1, a2);
    // The line to the centre and the close turn the curve into a pie slice; filling the arc alone
    // would cut it off along its chord.
    jgraphics_line_to(qd->g, cx, cy);
    jgraphics_close_path(qd->g);
    jgraphics_fill(qd->g);
}

void qd_FrameArc(t_qd *qd, const Rect *r, short startangle, short arcangle) noexcept
{
    const t_rect t = rect_of(r);
    const double p = qd->penwidth;
    double a1, a2;
    arc_angles(startangle, arcangle, a1, a2);
    // Only the curve is stroked, with no lines to the centre. Radii shrink by half the pen to keep
    // the ink within the rectangle.
    jgraphics_ovalarc(qd->g, t.x + t.width / 2, t.y + t.height / 2, t.width / 2 - p / 2, t.height / 2 - p / 2, a1,
                      a2);
    jgraphics_set_line_width(qd->g, p);
    jgraphics_stroke(qd->g);
}

void qd_PaintRoundRect(t_qd *qd, const Rect *r, short ovalwidth, short ovalheight) noexcept
{
    const t_rect t = rect_of(r);
    const double p = qd->penwidth;
    jgraphics_rectangle_rounded(qd->g, t.x + p / 2, t.y + p / 2, t.width - p, t.height - p, ovalwidth, ovalheight);
    // The path has to survive the fill because the stroke after it uses the same outline.
    jgraphics_fill_preserve(qd->g);
    jgraphics_stroke(qd->g);
}

void qd_FrameRoundRect(t_qd *qd, const Rect *r, short ovalwidth, short ovalheight) noexcept
{
    const t_rect t = rect_of(r);
    const double p = qd->penwidth;
    jgraphics_rectangle_rounded(qd->g, t.x + p / 2, t.y + p / 2, t.width - p, t.height - p, ovalwidth, ovalheight);
    jgraphics_set_line_width(qd->g, p);
    jgraphics_stroke(qd->g);
}

// ---- Polygons and regions -----------------------------------------------------------------

void qd_OpenPoly(t_qd *qd) noexcept
{
    if (qd->recording != kNone)
        return;
    qd->recording = kPoly;
    jgraphics_new_path(qd->g);
}

// Null unless a polygon is being recorded; a region left open stays open.
t_jpath *qd_ClosePoly(t_qd *qd) noexcept { return close_recording(qd, kPoly); }

void qd_OpenRgn(t_qd *qd) noexcept
{
    if (qd->recording != kNone)
        return;
    qd->recording = kRegion;
    jgraphics_new_path(qd->g);
}

t_jpath *qd_CloseRgn(t_qd *qd) noexcept { return close_recording(qd, kRegion); }

void qd_PaintPoly(t_qd *qd, t_jpath *path) noexcept
{
    replay(qd, path);
    jgraphics_fill(qd->g);
}

// Regions and polygons are both plain paths, so filling is the same for either.
void qd_PaintRgn(t_qd *qd, t_jpath *path) noexcept { qd_PaintPoly(qd, path); }

void qd_FramePoly(t_qd *qd, t_jpath *path) noexcept
{
    replay(qd, path);
    jgraphics_set_line_width(qd->g, qd->penwidth);
    jgraphics_stroke(qd->g);
}

void qd_FrameRgn(t_qd *qd, t_jpath *path) noexcept
{
    replay(qd, path);
    jgraphics_stroke(qd->g);
}

void qd_KillPoly(t_qd *, t_jpath *path) noexcept { jgraphics_path_destroy(path); }
void qd_DisposeRgn(t_qd *, t_jpath *path) noexcept { jgraphics_path_destroy(path); }

// ---- Rectangle arithmetic -----------------------------------------------------------------

void qd_SetRect(Rect *r, short left, short top, short right, short bottom) noexcept
{
    r->left = left;
    r->top = top;
    r->right = right;
    r->bottom = bottom;
}

// Moves each edge inwards: 0..10 inset by 2 becomes 2..8. Negative amounts enlarge the rectangle.
void qd_InsetRect(Rect *r, short dh, short dv) noexcept
{
    qd_SetRect(r, static_cast<short>(r->left + dh), static_cast<short>(r->top + dv), static_cast<short>(r->right - dh),
               static_cast<short>(r->bottom - dv));
}

void qd_OffsetRect(Rect *r, short dh, short dv) noexcept
{
    qd_SetRect(r, static_cast<short>(r->left + dh), static_cast<short>(r->top + dv), static_cast<short>(r->right + dh),
               static_cast<short>(r->bottom + dv));
}

// Here the size is stored rather than the far edge, so it shrinks by twice the inset: x 0 and
// width 10 with dx 2 give x 2 and width 6.
void qd_InsetTRect(t_rect *r, double dx, double dy) noexcept
{
    *r = {r->x + dx, r->y + dy, r->width - 2 * dx, r->height - 2 * dy};
}

void qd_OffsetTRect(t_rect *r, double dx, double dy) noexcept
{
    r->x += dx;
    r->y += dy;
}

// Compares exactly, without tolerance, so values that differ by a rounding error count as
// different.
long qd_EqualTRect(const t_rect *a, const t_rect *b) noexcept
{
    return a->x == b->x && a->y == b->y && a->width == b->width && a->height == b->height ? 1 : 0;
}

// All four edges count as inside, so a point on the border between two touching rectangles is in
// both.
long qd_TPtInTRect(const t_rect *r, double x, double y) noexcept
{
    return r->x <= x && x <= r->x + r->width && r->y <= y && y <= r->y + r->height ? 1 : 0;
}

// Cuts off the far edges after adding, not the size: x 0.6 with width 1.6 gives left 0 and right
// 2. Coordinates must fit in a short.
void qd_TRectToRect(const t_rect *in, Rect *out) noexcept
{
    out->left = static_cast<short>(in->x);
    out->top = static_cast<short>(in->y);
    out->bottom = static_cast<short>(in->y + in->height);
    out->right = static_cast<short>(in->x + in->width);
}

void qd_RectToTRect(const Rect *in, t_rect *out) noexcept { *out = rect_of(in); }

// Keeps only the size and places the rectangle at the origin; fractions of width and height are
// dropped.
void qd_TRectToRectZero(const t_rect *in, Rect *out) noexcept
{
    out->top = out->left = 0;
    out->right = static_cast<short>(in->width);
    out->bottom = static_cast<short>(in->height);
}

}  // extern "C"
