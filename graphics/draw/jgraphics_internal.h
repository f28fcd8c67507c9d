// The drawing interface's records and the calls only the program makes
// (they take or give toolkit objects, or serve start-up and the scripting
// layers). A context draws through the toolkit's Graphics; a surface holds
// the toolkit's Image.
#ifndef KIV_GRAPHICS_DRAW_JGRAPHICS_INTERNAL_H
#define KIV_GRAPHICS_DRAW_JGRAPHICS_INTERNAL_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

#include "kiv/jgraphics.h"
#include "kiv/symbol.h"

struct _jsurface {
    juce::Image image;                // empty for a lent Graphics
    juce::Graphics *graphics = nullptr;
    int ownsgraphics = 0;
    double width = 0;                 // drawing area of a lent Graphics (groups only)
    double height = 0;
    double offsetx = 0;
    double offsety = 0;
    int refcount = 1;
    t_symbol *cachekey = nullptr;
    std::unique_ptr<juce::Image::BitmapData> locked;
};

struct _jpattern {
    int refcount = 1;
    juce::AffineTransform matrix;
    int extend = 0;
    std::unique_ptr<juce::FillType> filltype;

    virtual ~_jpattern() = default;
    virtual int getType() const = 0;
    // The fill for a draw under transform t (source then base) at alpha.
    virtual juce::FillType &getFillType(const juce::AffineTransform &t, double alpha) = 0;
};

struct _jpath {
    juce::Path p;
};

struct t_jgraphics_state {
    t_jsurface *surface = nullptr;
    juce::AffineTransform base;
    juce::AffineTransform user;
    juce::AffineTransform inverse;
    juce::AffineTransform source;
    double colortransform[8] = {1, 0, 1, 0, 1, 0, 1, 0};
    int fillrule = 0;
    int linecap = 0;
    int linejoin = 0;
    double linewidth = 1.0;
    int dashcount = 0;
    float *dashes = nullptr;
    double dashoffset = 0;
    juce::Font font;
    t_jpattern *pattern = nullptr;
    juce::Colour colour = juce::Colours::black;
};

struct _jgraphics {
    t_jgraphics_state *state = nullptr;
    juce::Path path;
    std::vector<t_jgraphics_state *> saved;
    t_jsurface *target = nullptr;
    long long refcount = 1;
};

extern "C" {
t_jgraphics *jgraphics_create_internal(juce::Graphics &g, const juce::AffineTransform &base, double width,
                                       double height) noexcept;
void jgraphics_push_group(t_jgraphics *g) noexcept;
void jgraphics_pop_group_to_source(t_jgraphics *g) noexcept;
void jgraphics_init(void) noexcept;
void jgraphics_cleanup(void) noexcept;
void jgraphics_initpatterns(void) noexcept;
void jgraphics_setdebugrepaints(long on) noexcept;
void jgraphics_setcoalescerepaintrectangles(long on) noexcept;
void jgraphics_settriggerrepaintsfrommainthread(long on) noexcept;
void jgraphics_setscrollmultiplier(void) noexcept;
t_jpath *jgraphics_path_createstroked(t_jpath *path, double thickness, long join, long cap) noexcept;
double jgraphics_path_getlength(t_jpath *path) noexcept;
double jgraphics_path_getnearestpoint(t_jpath *path, double x, double y, double *px, double *py) noexcept;
juce::Path *jgraphics_juce_path_from_path(t_jpath *path) noexcept;
void jgraphics_pattern_identity_matrix(t_jpattern *pattern) noexcept;
void jgraphics_gradient_with_points(t_jgraphics *g, const t_jrgba *c1, const t_jrgba *c2, t_rect rect,
                                    t_jpattern **result, double x1, double y1, double x2, double y2,
                                    double proportion) noexcept;
t_jsurface *jgraphics_image_surface_create_from_zin_movie(const char *fullname) noexcept;
t_jsurface *jgraphics_image_surface_create_from_juce_image(const juce::Image &image) noexcept;
t_jsurface *jgraphics_image_surface_create_from_base64(const char *text, unsigned long length) noexcept;
void jgraphics_write_image_surface_to_base64(t_jsurface *s, long fmt, char **text, long *length) noexcept;
const char *jgraphics_jrgba_tohexstring(const t_jrgba *color, long withalpha) noexcept;
}

// Helpers shared by the drawing files.
juce::Colour jgraphics_colour_from_jrgba(double r, double g, double b, double a) noexcept;
void jgraphics_jrgba_from_colour(juce::Colour c, t_jrgba *out) noexcept;
juce::AffineTransform jgraphics_matrix_to_transform(const t_jgraphics_matrix *m) noexcept;
void jgraphics_transform_to_matrix(const juce::AffineTransform &t, t_jgraphics_matrix *m) noexcept;
// The surface's Graphics, made on its image when it has none yet.
juce::Graphics *jgraphics_surface_graphics(t_jsurface *s) noexcept;
// A new surface holding the image (null for an invalid one).
t_jsurface *jgraphics_surface_new(const juce::Image &image) noexcept;
// A side above 32,768 or an area above 2^28 pixels makes no surface.
bool jgraphics_size_ok(long width, long height) noexcept;
// The path mapped through the transform, for filling where the clip is:
// the toolkit's filler overflows some millions of pixels off the image, so
// a path reaching that far is cut to a margin around the clip (what lies
// on the clip fills the same).
juce::Path jgraphics_path_near_clip(const juce::Path &path, const juce::AffineTransform &t,
                                    const juce::Rectangle<float> &clip);
// The outline of a stroke, kept by its caller from one drawing to the next
// for a path that does not change (a cord's edge, stroked again at every
// frame): made anew only when the drawing's transform, pixel scale, line
// width, join or cap differ from what it was made for.
struct t_jgraphics_keptstroke {
    juce::Path outline;  // in the drawing's pixels
    juce::AffineTransform transform;
    float width = 0;
    float scale = 0;
    int joint = -1;
    int cap = -1;
    bool made = false;
};
// Appends the path and strokes it, as jgraphics_append_path and then
// jgraphics_stroke do, with the outline kept in kept when it was made for
// this drawing (else made and kept). The caller resets kept whenever the
// path changes. Dashes, a user transform, a path already begun or a path
// far off the clip stroke as usual and keep nothing.
void jgraphics_stroke_kept(t_jgraphics *g, t_jpath *path, t_jgraphics_keptstroke &kept) noexcept;
// Appends the path and fills it, as jgraphics_append_path and then
// jgraphics_fill do, without copying it into the context's path when that
// is empty and the user transform the identity (a cord's outline, filled
// at every frame).
void jgraphics_fill_path(t_jgraphics *g, t_jpath *path) noexcept;
// Drops a surface being freed from the cache of surfaces loaded by name.
void jgraphics_surface_uncache(t_jsurface *s) noexcept;
// The name (into a buffer of KIV_PATH_CHARS) and path of a file to open by
// name: a file of a collective (positive path) is copied out to a
// temporary file first (*istemp, the caller deletes it). False when the
// copy fails.
bool jgraphics_file_outside_collective(const char *filename, short *path, char *name, bool *istemp) noexcept;
// A surface pattern on the surface (which gains a reference).
t_jpattern *jgraphics_pattern_new_surface(t_jsurface *s) noexcept;

#endif
