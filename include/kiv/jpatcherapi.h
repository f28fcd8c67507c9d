/*
 * jpatcherapi.h: the accessor interface of patchers, views, boxes and the
 * shared value helpers.
 *
 * Almost every call here reads or sets one attribute by name through the
 * object model, so setters, notifications and filters always run and a
 * class that overrides an attribute is honoured. They take untyped object
 * pointers and do not check the class.
 *
 * Conventions: a getter of a flag gives the byte; of a symbol or object
 * gives it, or null when the attribute is missing. Setters give the
 * attribute setter's result (0, else its error). Composite values move as
 * float atoms: a rectangle x y width height, a point or size two numbers,
 * a colour red green blue alpha. A getter that fills one gives 0, -1 for a
 * null argument or a value of another length (the output untouched), else
 * the attribute call's error.
 *
 * Threads: main thread.
 */
#ifndef KIV_JPATCHERAPI_H
#define KIV_JPATCHERAPI_H

#include "kiv/atom.h"
#include "kiv/jbox.h"
#include "kiv/jgraphics.h"
#include "kiv/object.h"
#include "kiv/rect.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;
struct _dictionary;

/* ---- Patchers ------------------------------------------------------------- */

/* 1 when the object's class name is "jpatcher". */
KIV_EXPORT long jpatcher_is_patcher(t_object *p) KIV_NOEXCEPT;
KIV_EXPORT t_object *jpatcher_get_box(t_object *p) KIV_NOEXCEPT;
KIV_EXPORT char jpatcher_get_noedit(t_object *p) KIV_NOEXCEPT;
KIV_EXPORT long jpatcher_get_count(t_object *p) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jpatcher_set_locked(t_object *p, char c) KIV_NOEXCEPT;
KIV_EXPORT char jpatcher_get_presentation(t_object *p) KIV_NOEXCEPT;
/* The backmost / frontmost box, the first cord, the first view. */
KIV_EXPORT t_object *jpatcher_get_firstobject(t_object *p) KIV_NOEXCEPT;
KIV_EXPORT t_object *jpatcher_get_lastobject(t_object *p) KIV_NOEXCEPT;
KIV_EXPORT t_object *jpatcher_get_firstline(t_object *p) KIV_NOEXCEPT;
KIV_EXPORT t_object *jpatcher_get_firstview(t_object *p) KIV_NOEXCEPT;
KIV_EXPORT struct symbol *jpatcher_get_title(t_object *p) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jpatcher_set_title(t_object *p, struct symbol *ps) KIV_NOEXCEPT;
KIV_EXPORT struct symbol *jpatcher_get_name(t_object *p) KIV_NOEXCEPT;
KIV_EXPORT struct symbol *jpatcher_get_filepath(t_object *p) KIV_NOEXCEPT;
KIV_EXPORT struct symbol *jpatcher_get_filename(t_object *p) KIV_NOEXCEPT;
KIV_EXPORT char jpatcher_get_dirty(t_object *p) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jpatcher_set_dirty(t_object *p, char c) KIV_NOEXCEPT;
KIV_EXPORT char jpatcher_get_bglocked(t_object *p) KIV_NOEXCEPT;
/* "locked_bgcolor" into / from a colour (-1 for a null patcher). */
KIV_EXPORT t_kiv_err jpatcher_get_bgcolor(t_object *p, t_jrgba *prgba) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jpatcher_set_bgcolor(t_object *p, t_jrgba *prgba) KIV_NOEXCEPT;
/* "gridsize" (either output may be null). */
KIV_EXPORT t_kiv_err jpatcher_get_gridsize(t_object *p, double *x, double *y) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jpatcher_set_gridsize(t_object *p, double x, double y) KIV_NOEXCEPT;
KIV_EXPORT t_object *jpatcher_get_controller(t_object *p) KIV_NOEXCEPT;
KIV_EXPORT struct symbol *jpatcher_get_kivclass(t_object *p) KIV_NOEXCEPT;
KIV_EXPORT struct symbol *jpatcher_get_parentclass(t_object *p) KIV_NOEXCEPT;
/* "rect" (the setter: -1 for a null patcher or rectangle). */
KIV_EXPORT t_kiv_err jpatcher_get_rect(t_object *p, t_rect *pr) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jpatcher_set_rect(t_object *p, t_rect *pr) KIV_NOEXCEPT;
/* "fileversion", sign-extended. */
KIV_EXPORT long jpatcher_get_fileversion(t_object *p) KIV_NOEXCEPT;
/* The file version this program writes: 1. */
KIV_EXPORT long jpatcher_get_currentfileversion(void) KIV_NOEXCEPT;

/* ---- Views ------------------------------------------------------------------ */

KIV_EXPORT char patcherview_get_visible(t_object *pv) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err patcherview_set_visible(t_object *pv, char c) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err patcherview_get_rect(t_object *pv, t_rect *pr) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err patcherview_set_rect(t_object *pv, t_rect *pr) KIV_NOEXCEPT;
KIV_EXPORT char patcherview_get_locked(t_object *pv) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err patcherview_set_locked(t_object *pv, char c) KIV_NOEXCEPT;
KIV_EXPORT char patcherview_get_presentation(t_object *pv) KIV_NOEXCEPT;
KIV_EXPORT double patcherview_get_zoomfactor(t_object *pv) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err patcherview_set_zoomfactor(t_object *pv, double d) KIV_NOEXCEPT;
KIV_EXPORT t_object *patcherview_get_nextview(t_object *pv) KIV_NOEXCEPT;
KIV_EXPORT t_object *patcherview_get_patcher(t_object *pv) KIV_NOEXCEPT;
KIV_EXPORT t_object *patcherview_get_topview(t_object *pv) KIV_NOEXCEPT;
/* Canvas to screen coordinates and back through the view's direct methods
 * "canvastoscreen" and "screentocanvas". */
KIV_EXPORT void patcherview_canvas_to_screen(t_object *pv, double cx, double cy, long *sx, long *sy) KIV_NOEXCEPT;
KIV_EXPORT void patcherview_screen_to_canvas(t_object *pv, long sx, long sy, double *cx, double *cy) KIV_NOEXCEPT;
/* The view of the first canvas found at the screen point, looking from the
 * component there out through its parents; null when there is none (or
 * no display). */
KIV_EXPORT t_object *patcherview_findpatcherview(long x, long y) KIV_NOEXCEPT;
/* The view's selection: whether the box is selected (0 for no view or no
 * such box); the boxes (in presentation only those in the presentation)
 * and the patch cords given as object atoms added to it, atoms that name
 * nothing shown skipped; everything deselected. */
KIV_EXPORT char patcherview_isboxselected(t_object *pv, t_object *box) KIV_NOEXCEPT;
KIV_EXPORT void patcherview_addboxestoselection(t_object *pv, long count, t_atom *boxes) KIV_NOEXCEPT;
KIV_EXPORT void patcherview_addlinestoselection(t_object *pv, long count, t_atom *lines) KIV_NOEXCEPT;
KIV_EXPORT void patcherview_deselectall(t_object *pv) KIV_NOEXCEPT;
/* The view's image as an image surface the caller destroys
 * (jgraphics_surface_destroy), null without a canvas or an image: the
 * rectangle (canvas units) drawn at the zoom dpi / 72 in whole numbers (72
 * and 96 draw at 1, 150 at 2, 300 at 4; dpi below 1: the preference
 * "export_dpi"). A rectangle without a positive size is the span of the
 * listed boxes (count 0: of the selected ones; none selected: the whole
 * canvas). selectedonly draws only the selected boxes and the cords
 * between them; nofade shows what would fade in or out as it ends up. */
KIV_EXPORT t_jsurface *patcherview_getexportimagesurface_ex(t_object *pv, long dpi, long count, t_atom *boxes,
                                                            char selectedonly, char nofade,
                                                            const t_rect *rect) KIV_NOEXCEPT;
/* Writes that image of the view (no box list, both flags off) as a PNG
 * file recording the resolution: to the file named (a potential path name
 * of at most 511 characters), or where the save dialog (type "PNG ",
 * "<patcher name>.png" in the patcher's folder) says; cancelling writes
 * nothing. A patcher without boxes posts "export image: nothing to do
 * since patcher is empty". */
KIV_EXPORT void patcherview_doexportimage(t_object *pv, struct symbol *file, long dpi,
                                          const t_rect *rect) KIV_NOEXCEPT;

/* ---- Attribute shapes ---------------------------------------------------------- */

KIV_EXPORT t_kiv_err object_attr_get_rect(t_object *o, struct symbol *name, t_rect *rect) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_attr_set_rect(t_object *o, struct symbol *name, t_rect *rect) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_attr_getpt(t_object *o, struct symbol *name, t_pt *pt) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_attr_setpt(t_object *o, struct symbol *name, t_pt *pt) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_attr_getsize(t_object *o, struct symbol *name, t_size *size) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err object_attr_setsize(t_object *o, struct symbol *name, t_size *size) KIV_NOEXCEPT;

/* ---- Dictionary and atom helpers ------------------------------------------------ */

/* A colour as 4 float atoms under the key. */
KIV_EXPORT t_kiv_err dictionary_appendjrgba(struct _dictionary *d, struct symbol *key, t_jrgba *color) KIV_NOEXCEPT;
/* A colour into / out of atoms: missing green and blue are 0, a missing
 * alpha 1; no atoms give 0 0 0 1. */
KIV_EXPORT void jrgbatoatoms(t_jrgba *color, t_atom *av) KIV_NOEXCEPT;
KIV_EXPORT void atomstojrgba(long ac, t_atom *av, t_jrgba *color) KIV_NOEXCEPT;
/* The colour under the key (as atomstojrgba); without the key the default
 * is copied and the lookup's error given. */
KIV_EXPORT t_kiv_err dictionary_getdefjrgba(struct _dictionary *d, struct symbol *key, t_jrgba *color,
                                            t_jrgba *def) KIV_NOEXCEPT;
/* A rectangle / point under the key: the lookup's error without it, -1
 * with fewer than 4 (2) atoms. */
KIV_EXPORT t_kiv_err dictionary_gettrect(struct _dictionary *d, struct symbol *key, t_rect *rect) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err dictionary_appendtrect(struct _dictionary *d, struct symbol *key, t_rect *rect) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err dictionary_gettpt(struct _dictionary *d, struct symbol *key, t_pt *pt) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err dictionary_appendtpt(struct _dictionary *d, struct symbol *key, t_pt *pt) KIV_NOEXCEPT;

/* The legacy palette's colour (16-bit channels / 65535, alpha 1) / the
 * legacy box-colour index of a colour (channels scaled by 65535 and
 * rounded); black and -1 until the drawing layer installs its tables. */
KIV_EXPORT void set_jrgba_from_palette_index(long index, t_jrgba *color) KIV_NOEXCEPT;
KIV_EXPORT long get_boxcolor_index_from_jrgba(t_jrgba *color) KIV_NOEXCEPT;

/* ---- Other queries ------------------------------------------------------------------ */

/* Increments the process-wide send-context counter; gives the new value. */
KIV_EXPORT t_atom_long jpatcher_inc_kivsendcontext(void) KIV_NOEXCEPT;
/* "modernui" of the dictionary's "appversion" (null: the patcher document
 * being read, 1 when none is); 0 without either. */
KIV_EXPORT long jpatcher_dictionary_modernui(struct _dictionary *d) KIV_NOEXCEPT;
/* "major" of the document being read's "appversion", else the program's
 * major version. */
KIV_EXPORT long jpatcher_dictionary_version(void) KIV_NOEXCEPT;
/* The system font's name (quoted when it holds a blank, tab or line
 * break) / as a symbol. */
KIV_EXPORT const char *systemfontname(void) KIV_NOEXCEPT;
KIV_EXPORT struct symbol *systemfontsym(void) KIV_NOEXCEPT;

/* ---- Boxes: rectangles, positions, sizes -------------------------------------------------- */

/* "presentation_rect" for a view in presentation mode, else (also for a
 * null view) "patching_rect"; the setter: -1 for a null box or rect. */
KIV_EXPORT t_kiv_err jbox_get_rect_for_view(t_object *box, t_object *view, t_rect *rect) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jbox_set_rect_for_view(t_object *box, t_object *view, t_rect *rect) KIV_NOEXCEPT;
/* The attribute the symbol names (the setter: -1 for any null argument). */
KIV_EXPORT t_kiv_err jbox_get_rect_for_sym(t_object *box, struct symbol *which, t_rect *rect) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jbox_set_rect_for_sym(t_object *box, struct symbol *which, t_rect *rect) KIV_NOEXCEPT;
/* "presentation_rect", then (when that succeeded) "patching_rect". */
KIV_EXPORT t_kiv_err jbox_set_rect(t_object *box, t_rect *rect) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jbox_get_patching_rect(t_object *box, t_rect *rect) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jbox_set_patching_rect(t_object *box, t_rect *rect) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jbox_get_presentation_rect(t_object *box, t_rect *rect) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jbox_set_presentation_rect(t_object *box, t_rect *rect) KIV_NOEXCEPT;
/* "presentation_position", then "patching_position". */
KIV_EXPORT t_kiv_err jbox_set_position(t_object *box, t_pt *pos) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jbox_get_patching_position(t_object *box, t_pt *pos) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jbox_set_patching_position(t_object *box, t_pt *pos) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jbox_get_presentation_position(t_object *box, t_pt *pos) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jbox_set_presentation_position(t_object *box, t_pt *pos) KIV_NOEXCEPT;
/* "presentation_size", then "patching_size". */
KIV_EXPORT t_kiv_err jbox_set_size(t_object *box, t_size *size) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jbox_get_patching_size(t_object *box, t_size *size) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jbox_set_patching_size(t_object *box, t_size *size) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jbox_get_presentation_size(t_object *box, t_size *size) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jbox_set_presentation_size(t_object *box, t_size *size) KIV_NOEXCEPT;

/* ---- Boxes: other properties --------------------------------------------------------------- */

KIV_EXPORT struct symbol *jbox_get_kivclass(t_object *box) KIV_NOEXCEPT;
KIV_EXPORT t_object *jbox_get_patcher(t_object *box) KIV_NOEXCEPT;
KIV_EXPORT char jbox_get_hidden(t_object *box) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jbox_set_hidden(t_object *box, char hidden) KIV_NOEXCEPT;
KIV_EXPORT struct symbol *jbox_get_fontname(t_object *box) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jbox_set_fontname(t_object *box, struct symbol *ps) KIV_NOEXCEPT;
KIV_EXPORT double jbox_get_fontsize(t_object *box) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jbox_set_fontsize(t_object *box, double size) KIV_NOEXCEPT;
/* 1 for an italic (bold italic) / bold (bold italic) "fontface". */
KIV_EXPORT long jbox_get_font_slant(t_object *box) KIV_NOEXCEPT;
KIV_EXPORT long jbox_get_font_weight(t_object *box) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jbox_get_color(t_object *box, t_jrgba *prgba) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jbox_set_color(t_object *box, t_jrgba *prgba) KIV_NOEXCEPT;
/* "hint" as a symbol (the empty symbol without one). */
KIV_EXPORT struct symbol *jbox_get_hint(t_object *box) KIV_NOEXCEPT;
/* The hint / annotation text, never null (the box's copy, or ""). */
KIV_EXPORT const char *jbox_get_hintstring(t_object *box) KIV_NOEXCEPT;
KIV_EXPORT const char *jbox_get_annotation(t_object *box) KIV_NOEXCEPT;
/* Replace the box's copy (the old one freed); the views are not told. */
KIV_EXPORT void jbox_set_hintstring(t_object *box, const char *s) KIV_NOEXCEPT;
KIV_EXPORT void jbox_set_annotation(t_object *box, const char *s) KIV_NOEXCEPT;
/* Posts "jbox_get_hintrack: no longer supported", gives 0 / a true flag
 * posts "jbox_set_hintrack: no longer supported" and gives -1, else 0. */
KIV_EXPORT long jbox_get_hinttrack(void) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jbox_set_hinttrack(t_object *box, char flag) KIV_NOEXCEPT;
KIV_EXPORT t_object *jbox_get_nextobject(t_object *box) KIV_NOEXCEPT;
KIV_EXPORT t_object *jbox_get_prevobject(t_object *box) KIV_NOEXCEPT;
KIV_EXPORT struct symbol *jbox_get_varname(t_object *box) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jbox_set_varname(t_object *box, struct symbol *ps) KIV_NOEXCEPT;
KIV_EXPORT struct symbol *jbox_get_id(t_object *box) KIV_NOEXCEPT;
KIV_EXPORT char jbox_get_canhilite(t_object *box) KIV_NOEXCEPT;
KIV_EXPORT char jbox_get_drawfirstin(t_object *box) KIV_NOEXCEPT;
KIV_EXPORT char jbox_get_growy(t_object *box) KIV_NOEXCEPT;
KIV_EXPORT char jbox_get_growboth(t_object *box) KIV_NOEXCEPT;
KIV_EXPORT char jbox_get_nogrow(t_object *box) KIV_NOEXCEPT;
KIV_EXPORT char jbox_get_drawinlast(t_object *box) KIV_NOEXCEPT;
KIV_EXPORT char jbox_get_background(t_object *box) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jbox_set_background(t_object *box, char c) KIV_NOEXCEPT;
KIV_EXPORT char jbox_get_ignoreclick(t_object *box) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jbox_set_ignoreclick(t_object *box, char c) KIV_NOEXCEPT;
/* "outline", which some classes declare (0 for the others). */
KIV_EXPORT char jbox_get_outline(t_object *box) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jbox_set_outline(t_object *box, char c) KIV_NOEXCEPT;
KIV_EXPORT char jbox_get_mousedragdelta(t_object *box) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jbox_set_mousedragdelta(t_object *box, char c) KIV_NOEXCEPT;
KIV_EXPORT t_object *jbox_get_textfield(t_object *box) KIV_NOEXCEPT;
KIV_EXPORT char jbox_get_presentation(t_object *box) KIV_NOEXCEPT;
/* Stores the prototype name in the record; the views are not told. */
KIV_EXPORT void jbox_set_prototypename(t_object *box, struct symbol *name) KIV_NOEXCEPT;
/* 1 when the box answers "understands" the message with non-zero. */
KIV_EXPORT long jbox_get_understanding(t_object *box, struct symbol *msg) KIV_NOEXCEPT;
/* The box's "autocompletion" helper while the application's
 * autocompletion is on, else null. */
KIV_EXPORT t_object *jbox_get_autocompletion(t_object *box) KIV_NOEXCEPT;
/* The data types on the clipboard (the "clipboard" class's "datatypes");
 * 0 without that class. */
KIV_EXPORT long jclipboard_datatypes(void) KIV_NOEXCEPT;

/* ---- For Kiv's own parts (not exported from libkiv) ------------------------------------------- */

/* "box"; else the obex "#B"; else, while the patcher is being built, its
 * creating box while valid. */
t_object *jpatcher_get_box_loadsafe(t_object *p);
t_object *jpatcher_get_collective(t_object *p);
char jpatcher_get_locked(t_object *p);
t_kiv_err jpatcher_set_presentation(t_object *p, char c);
t_kiv_err jpatcher_get_locked_bgcolor(t_object *p, t_jrgba *prgba);
t_kiv_err jpatcher_get_editing_bgcolor(t_object *p, t_jrgba *prgba);
t_kiv_err jpatcher_get_defrect(t_object *p, t_rect *pr);
t_kiv_err jpatcher_set_defrect(t_object *p, t_rect *pr);
struct symbol *jpatcher_get_default_fontname(t_object *p);
float jpatcher_get_default_fontsize(t_object *p);
long jpatcher_get_default_fontface(t_object *p);
char jpatcher_get_imprint(t_object *p);
/* Nothing for a null object or name. */
void object_attr_set_xywh(t_object *o, struct symbol *name, double x, double y, double w, double h);
t_kiv_err patcherview_set_presentation(t_object *pv, char c);
/* Changes the patcher's count of visible views by delta (+1 when a view
 * shows, -1 when it hides, 0 to read it), atomically, and gives the new
 * count; its boxes redraw only while the count is above 0. 0 for an
 * object that is no patcher. */
long jpatcher_visibleviews_add(t_object *p, long delta);
/* 1 unless "classnamespace" is set to something other than "" and "box". */
long jpatcher_is_box_namespace(t_object *p);
/* 1 in the box name space, else the patcher's "wantsquickref". */
long jpatcher_wantsquickref(t_object *p);
/* The box's "dragtarget" (box, flag) when it has one, else its object. */
t_object *jbox_get_dragtarget(t_jbox *b, char flag);
/* A new "appversion" dictionary for documents without one: "major" 5,
 * "minor" 0, "revision" 0, "architecture" "x86". */
struct _dictionary *jpatcher_fallback_version(void);
KIV_END_C

#endif
