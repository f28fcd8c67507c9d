// Calls kept so that old plug-ins still load and run: they bind these names
// although the system no longer does what they did. Each says so on the
// console, answers a fixed value, or forwards to the current call. The
// texts are the ones old plug-ins' users have always seen, spelling
// included.
#include "kiv/obsolete.h"
#include "plugins/obsolete.h"

#include "kiv/post.h"
#include "kiv/sysmem.h"

namespace {

// Answers retired calls in one of three ways: a console message, with a fixed result where there
// is one; silence, again with a fixed result; or a forward to a current memory or clock call. The
// movie and image calls share this helper, which reports the name and hands back the result its
// caller chose. No state is kept between calls. The stubs that do not forward ignore their
// arguments, so output parameters stay as the caller left them, except in post_getpos.
long unsupported(const char *name, long result)
{
    bug("%s: unsupported in this version", name);
    return result;
}

}  // namespace

extern "C" {

// ---- Movies and images --------------------------------------------------------------

short qtimage_open(const char *, short, void **, void *) noexcept
{
    // The -1 is the only sign of failure: the output pointer is not written. The cast narrows the
    // helper's long to the short this call returns, and -1 fits.
    return static_cast<short>(unsupported("qtimage_open", -1));
}
short qtimage_getrect(const char *, short, void *, void *) noexcept
{
    return static_cast<short>(unsupported("qtimage_getrect", -1));
}
void *qti_extra_new(void) noexcept
{
    // The helper's result is dropped, because this call answers with a pointer; null tells the
    // plug-in that it got no object.
    unsupported("qti_extra_new", 0);
    return nullptr;
}
void qti_extra_free(void *) noexcept { unsupported("qti_extra_free", 0); }
long qti_extra_matrix_get(void *, void *) noexcept { return unsupported("qti_extra_matrix_get", -1); }
long qti_extra_matrix_set(void *, void *) noexcept { return unsupported("qti_extra_matrix_set", -1); }
long qti_extra_pixelformat_get(void *, long *) noexcept { return unsupported("qti_extra_pixelformat_get", -1); }
long qti_extra_pixelformat_set(void *, long) noexcept { return unsupported("qti_extra_pixelformat_set", -1); }
long qti_extra_rect_get(void *, void *) noexcept { return unsupported("qti_extra_rect_get", -1); }
long qti_extra_rect_set(void *, void *) noexcept { return unsupported("qti_extra_rect_set", -1); }
long qti_extra_scalemode_get(void *, long *) noexcept { return unsupported("qti_extra_scalemode_get", -1); }
long qti_extra_scalemode_set(void *, long) noexcept { return unsupported("qti_extra_scalemode_set", -1); }
long qti_extra_time_get(void *, double *) noexcept { return unsupported("qti_extra_time_get", -1); }
long qti_extra_time_set(void *, double) noexcept { return unsupported("qti_extra_time_set", -1); }
// The two flags calls answer 0, unlike the other get and set calls of this group, which answer -1.
long qti_extra_flags_get(void *, long *) noexcept { return unsupported("qti_extra_flags_get", 0); }
long qti_extra_flags_set(void *, long) noexcept { return unsupported("qti_extra_flags_set", 0); }
// The handle is neither used nor freed, so it stays the caller's, and no file name or path is
// filled in.
short handle2tempfile(t_handle, char *, short *) noexcept { return static_cast<short>(unsupported("handle2tempfile", -1)); }

// ---- Reported as no longer supported ---------------------------------------------------

void plug_setloopfun(void *, method) noexcept { bug("plug_setloopfun: no longer supported in kiv 5."); }
void CopyFromGWorld(void *, void *) noexcept { bug("CopyFromGWorld: no longer supported"); }
void GWorldFromPict(void *, void **) noexcept { bug("GWorldFromPict: no longer supported"); }
void drawstr(const char *) noexcept { bug("drawstr: no longer supported"); }
short textpreferences_default(short) noexcept
{
    bug("textprefernces_default: not longer supported");
    return -1;
}
void post_displayrecent(void) noexcept { bug("post_displayrecent: deprecated and no longer supported"); }
// The extra arguments are never read and the text buffer is not written, so a caller that shows
// the buffer shows what it held before.
void assist_string(short, long, long, short, short, char *, ...) noexcept
{
    error("assist_string: function no longer supported");
}
void *ed_new(t_object *) noexcept
{
    error("ed_new: no longer supported");
    return nullptr;
}
void ed_settext(void *, t_handle, long) noexcept { error("ed_settext: no longer supported"); }
void ed_vis(void *) noexcept { error("ed_vis: no longer supported"); }
// Answers 0 whatever is passed, as does isr_set, so the result tells nothing about the requested
// value.
short inisr_set(short) noexcept
{
    post("inisr_set: not supported!");
    return 0;
}
short isr_set(short) noexcept
{
    post("isr_set: not supported!");
    return 0;
}

// ---- Silent ------------------------------------------------------------------------------

void notify_free(t_object *) noexcept {}
void inspector_open(t_object *, void *, long) noexcept {}
// This one and collective_load lack noexcept because plugins/obsolete.h declares them without it,
// and the definition has to agree with the declaration.
void wind_noworrymove(void *) {}
void sched_suspend(void) noexcept {}
void sched_resume(void) noexcept {}
void plug_init(void *) noexcept {}
void plug_free(void *) noexcept {}
// The value is dropped, so errorcount_get gives 0 even after a call with 5.
void errorcount_set(long) noexcept {}
void collective_load(const char *, short, long) {}
void finder_addclass(const char *, const char *) noexcept {}
long clock_getextfmt(void) noexcept { return 0; }
short lockout_set(short) noexcept { return 0; }
long errorcount_get(void) noexcept { return 0; }
// Fails without a console message: the -1 is all the caller learns.
short rescopy(t_fourcc, short) noexcept { return -1; }

// Either pointer may be null; the other is still set to 0, so the caller does not go on with an
// unset position.
void post_getpos(short *x, short *y) noexcept
{
    if (x)
        *x = 0;
    if (y)
        *y = 0;
}

// A negative size counts as 0: newhandle(-8) asks for an empty handle. growhandle treats the same
// value as an error.
t_handle newhandle(long size) noexcept { return sysmem_newhandle(size < 0 ? 0 : static_cast<t_ptr_size>(size)); }
void disposhandle(t_handle h) noexcept { sysmem_freehandle(h); }

short growhandle(t_handle h, long size) noexcept
{
    // Refused before the resize call, so the handle keeps its size and contents.
    if (size < 0)
        return -1;
    // Any error code from the resize becomes -1, so callers see just 0 or -1.
    return sysmem_resizehandle(h, static_cast<t_ptr_size>(size)) == 0 ? 0 : -1;
}

// The three clock calls add nothing of their own: clock, time and order of calls are handled by
// the current functions, so old and current names can be mixed on one clock.
void clock_xdelay(t_clock *c, long ms) noexcept { clock_delay(c, ms); }
void clock_xset(t_clock *c, long when) noexcept { clock_set(c, when); }
void clock_xunset(t_clock *c) noexcept { clock_unset(c); }

}  // extern "C"
