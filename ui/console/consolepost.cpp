// Posting to the console from any thread, and the console's place in the
// start-up: models may be made once the kernel stands (earlier posts are
// held and become the global model's first rows), the global model and
// the console's settings come at the start of the views' band, and the
// model goes at shut-down.
#include <string>

#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kernel/services/appflags.h"
#include "kernel/services/kivcore.h"
#include "kiv/atom.h"
#include "kiv/post.h"
#include "kiv/preferences.h"
#include "kiv/syslog.h"
#include "ui/console/consolereveal.h"
#include "ui/console/kivviewerbox.h"
#include "ui/console/kivwindow_internal.h"
#include "ui/console/kivwindowcontroller.h"
#include "ui/view/patcherview.h"

extern "C" void object_poststring(t_object *x, long kind, long flags, const char *text) noexcept
{
    try {
        t_symbol *source = postrow_sourcename(x);
        t_symbol *shown = postrow_shownname(source);
        size_t n = postrow_strippedlength(text);
        // The caller's text is never changed (it may be a literal): a text
        // with line ends to drop is copied once.
        std::string stripped;
        const char *body = text ? text : "";
        if (body[n]) {
            stripped.assign(body, n);
            body = stripped.c_str();
        }
        if (console_outputhook out = console_outputhook_get())
            out(x, kind, shown->s_name, body);
        else
            kivcore_write_stdout(kind, text);  // no row writer: the kernel's line, as before
        console_post(x, kind, flags, body, n, shown);
        if (kiv_getmirrortoconsole())
            cpost("%s", body);
        if (console_dispatchhook dispatch = console_dispatchhook_get())
            dispatch(x, kind, source->s_name, body);
    } catch (...) {
        // Out of memory for the copy: the post is dropped, posting goes on.
    }
}

namespace {

// The console's piece of the core interface: the kernel's posts reach it.
class ConsolePiece final : public kivcore_console_piece {
public:
    void object_poststring(t_object *x, long kind, long flags, const char *text) override
    {
        ::object_poststring(x, kind, flags, text);
    }
    void object_consolepurge(t_object *x) override { ::object_consolepurge(x); }
    t_object *object_reveal(t_object *x, long flag) override { return ::object_reveal(x, flag); }
    void object_error_obtrusive(t_object *x, const char *fmt, va_list args) override
    {
        ::object_error_obtrusive_va(x, fmt, args);
    }
    void kivwindow_showoutput(t_object *x) override { ::kivwindow_showoutput(x); }
    void kivwindowcontroller_showstandalone() override { ::kivwindowcontroller_showstandalone(); }
};

ConsolePiece s_piece;

void console_piece_step() { kivcore_set_console_piece(&s_piece); }

t_kiv_err long_answer(long *ac, t_atom **av, long value)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != 0)
        return KIV_ERR_OUT_OF_MEM;
    atom_setlong(*av, value);
    *ac = 1;
    return KIV_ERR_NONE;
}

t_kiv_err dequeuesize_get(t_object *, t_object *, long *ac, t_atom **av)
{
    return long_answer(ac, av, kivwindow_dequeuesize());
}

t_kiv_err dequeuesize_set(t_object *, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_GENERIC;
    return static_cast<t_kiv_err>(kivwindow_setdequeuesize(static_cast<long>(atom_getlong(av))));
}

t_kiv_err queuesize_get(t_object *, t_object *, long *ac, t_atom **av)
{
    return long_answer(ac, av, kivwindow_queuesize());
}

t_kiv_err queuesize_set(t_object *, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_GENERIC;
    return static_cast<t_kiv_err>(kivwindow_setqueuesize(static_cast<long>(atom_getlong(av))));
}

void console_allow_step() { kivwindow_allow(); }

void console_initclass_step()
{
    kivwindow_initclass();
    kivviewerbox_initclass();
    kivwindowcontroller_initclass();
    // Shown patcher views listen to the console to mark new output and
    // new errors.
    patcherview_set_consolefinder(kivwindow_global);
    preferences_define("kivwindow_dequeuesize", "long", "Kiv Console Dequeue Chunk Size", nullptr, nullptr, 0,
                       attr_getter_typed<dequeuesize_get>(), attr_setter_typed<dequeuesize_set>(), 0);
    preferences_define("kivwindow_queuesize", "long", "Kiv Console Queue Size", nullptr, nullptr, 0,
                       attr_getter_typed<queuesize_get>(), attr_setter_typed<queuesize_set>(), 0);
}

}  // namespace

namespace {

[[maybe_unused]] const long s_piece_step = kiv_host_addstep_named(
    KIV_HOST_STARTUP, KIV_HOST_RANK_UI_CONSOLE_SERVICES, "console_services_init", nullptr, 0, console_piece_step);
[[maybe_unused]] const long s_allow = kiv_host_addstep_named(KIV_HOST_STARTUP, KIV_HOST_RANK_UI_CONSOLE,
                                                             "kivwindow_allow", nullptr, 0, console_allow_step);
[[maybe_unused]] const long s_init = kiv_host_addstep_named(KIV_HOST_STARTUP, KIV_HOST_RANK_UI,
                                                            "kivwindow_initclass", nullptr, 0, console_initclass_step);
[[maybe_unused]] const long s_stop = kiv_host_addstep_named(KIV_HOST_SHUTDOWN, KIV_HOST_STOP_UI_KIVWINDOW,
                                                            "kivwindow_shutdown", nullptr, 0, kivwindow_shutdown);

}  // namespace
