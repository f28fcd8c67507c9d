/*
 * obsolete.h: calls that old plug-ins still bind by name although the
 * system no longer offers what they did (movie and image calls, old drawing,
 * interrupt levels, old editor windows). Each does nothing, answers a fixed
 * value, forwards to the current call, or reports that it is no longer
 * supported. Reports go to the console without a source object; "bug" and
 * "error" are the console kinds of post.h. Any thread unless said otherwise.
 */
#ifndef KIV_OBSOLETE_H
#define KIV_OBSOLETE_H

#include "kiv/clock.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;

/* ---- Reported ("<name>: unsupported in this version", bug) ------------- */

/* -1. */
KIV_EXPORT short qtimage_open(const char *name, short path, void **image, void *flags) KIV_NOEXCEPT;
KIV_EXPORT short qtimage_getrect(const char *name, short path, void *rect, void *flags) KIV_NOEXCEPT;
/* null. */
KIV_EXPORT void *qti_extra_new(void) KIV_NOEXCEPT;
KIV_EXPORT void qti_extra_free(void *extra) KIV_NOEXCEPT;
/* -1. */
KIV_EXPORT long qti_extra_matrix_get(void *extra, void *matrix) KIV_NOEXCEPT;
KIV_EXPORT long qti_extra_matrix_set(void *extra, void *matrix) KIV_NOEXCEPT;
KIV_EXPORT long qti_extra_pixelformat_get(void *extra, long *format) KIV_NOEXCEPT;
KIV_EXPORT long qti_extra_pixelformat_set(void *extra, long format) KIV_NOEXCEPT;
KIV_EXPORT long qti_extra_rect_get(void *extra, void *rect) KIV_NOEXCEPT;
KIV_EXPORT long qti_extra_rect_set(void *extra, void *rect) KIV_NOEXCEPT;
KIV_EXPORT long qti_extra_scalemode_get(void *extra, long *mode) KIV_NOEXCEPT;
KIV_EXPORT long qti_extra_scalemode_set(void *extra, long mode) KIV_NOEXCEPT;
KIV_EXPORT long qti_extra_time_get(void *extra, double *time) KIV_NOEXCEPT;
KIV_EXPORT long qti_extra_time_set(void *extra, double time) KIV_NOEXCEPT;
/* 0. */
KIV_EXPORT long qti_extra_flags_get(void *extra, long *flags) KIV_NOEXCEPT;
KIV_EXPORT long qti_extra_flags_set(void *extra, long flags) KIV_NOEXCEPT;
/* -1. */
KIV_EXPORT short handle2tempfile(t_handle h, char *name, short *path) KIV_NOEXCEPT;

/* ---- Reported as no longer supported ------------------------------------- */

/* "plug_setloopfun: no longer supported in kiv 5." (bug). */
KIV_EXPORT void plug_setloopfun(void *plug, method fn) KIV_NOEXCEPT;
/* "CopyFromGWorld: no longer supported", "GWorldFromPict: no longer
 * supported", "drawstr: no longer supported" (bug). */
KIV_EXPORT void CopyFromGWorld(void *world, void *rect) KIV_NOEXCEPT;
KIV_EXPORT void GWorldFromPict(void *pict, void **world) KIV_NOEXCEPT;
KIV_EXPORT void drawstr(const char *text) KIV_NOEXCEPT;
/* "textprefernces_default: not longer supported" (bug); -1. */
KIV_EXPORT short textpreferences_default(short fallback) KIV_NOEXCEPT;
/* "post_displayrecent: deprecated and no longer supported" (bug). */
KIV_EXPORT void post_displayrecent(void) KIV_NOEXCEPT;
/* "assist_string: function no longer supported" (error). */
KIV_EXPORT void assist_string(short id, long msg, long arg, short in, short out, char *dst, ...) KIV_NOEXCEPT;
/* "ed_new: no longer supported" (error); null. "ed_settext: no longer
 * supported", "ed_vis: no longer supported" (error). */
KIV_EXPORT void *ed_new(t_object *owner) KIV_NOEXCEPT;
KIV_EXPORT void ed_settext(void *editor, t_handle text, long size) KIV_NOEXCEPT;
KIV_EXPORT void ed_vis(void *editor) KIV_NOEXCEPT;
/* "inisr_set: not supported!", "isr_set: not supported!" (plain post); 0. */
KIV_EXPORT short inisr_set(short value) KIV_NOEXCEPT;
KIV_EXPORT short isr_set(short value) KIV_NOEXCEPT;

/* ---- Silent --------------------------------------------------------------- */

/* Do nothing. */
KIV_EXPORT void notify_free(t_object *x) KIV_NOEXCEPT;
KIV_EXPORT void inspector_open(t_object *x, void *target, long flags) KIV_NOEXCEPT;
KIV_EXPORT void sched_suspend(void) KIV_NOEXCEPT;
KIV_EXPORT void sched_resume(void) KIV_NOEXCEPT;
KIV_EXPORT void plug_init(void *plug) KIV_NOEXCEPT;
KIV_EXPORT void plug_free(void *plug) KIV_NOEXCEPT;
KIV_EXPORT void errorcount_set(long count) KIV_NOEXCEPT;
KIV_EXPORT void finder_addclass(const char *category, const char *classname) KIV_NOEXCEPT;
/* 0. */
KIV_EXPORT long clock_getextfmt(void) KIV_NOEXCEPT;
KIV_EXPORT short lockout_set(short value) KIV_NOEXCEPT;
KIV_EXPORT long errorcount_get(void) KIV_NOEXCEPT;
/* -1. */
KIV_EXPORT short rescopy(t_fourcc type, short id) KIV_NOEXCEPT;
/* Sets both to 0 (either may be null). */
KIV_EXPORT void post_getpos(short *x, short *y) KIV_NOEXCEPT;
/* sysmem_newhandle, sysmem_freehandle. */
KIV_EXPORT t_handle newhandle(long size) KIV_NOEXCEPT;
KIV_EXPORT void disposhandle(t_handle h) KIV_NOEXCEPT;
/* sysmem_resizehandle: 0 when it succeeded, -1 otherwise. */
KIV_EXPORT short growhandle(t_handle h, long size) KIV_NOEXCEPT;
/* clock_delay, clock_set, clock_unset with the same arguments. */
KIV_EXPORT void clock_xdelay(t_clock *c, long ms) KIV_NOEXCEPT;
KIV_EXPORT void clock_xset(t_clock *c, long when) KIV_NOEXCEPT;
KIV_EXPORT void clock_xunset(t_clock *c) KIV_NOEXCEPT;
/* The queue-service counter: grows by one each time the main thread starts
 * a service of its queue (unless queue service is switched off) and each
 * time it starts a service of its redraw queue. Read twice within one
 * service it gives the same number. */
KIV_EXPORT long serialno(void) KIV_NOEXCEPT;
/* The number of object frees under way on all threads. */
KIV_EXPORT long within_freeobject(void) KIV_NOEXCEPT;

KIV_END_C

#endif
