#include "kernel/services/kivcore.h"

#include <atomic>
#include <cstring>
#include <unistd.h>

#include "kiv/eventcontext.h"

namespace {

// Until the application's console exists, posts go to standard output, one
// line each, written in one call so lines from several threads stay whole.
class StdoutCore final : public kivcore_interface {
public:
    void object_poststring(t_object *, long kind, long, const char *text) override
    {
        static const char *const prefixes[] = {"", "error: ", "warning: ", "bug: "};
        const char *prefix = (kind >= 1 && kind <= 3) ? prefixes[kind] : "";
        char line[2048 + 16];
        size_t plen = std::strlen(prefix);
        size_t tlen = text ? strnlen(text, 2047) : 0;
        std::memcpy(line, prefix, plen);
        if (tlen)
            std::memcpy(line + plen, text, tlen);
        line[plen + tlen] = '\n';
        ssize_t ignored = ::write(STDOUT_FILENO, line, plen + tlen + 1);
        (void)ignored;
    }
};

StdoutCore s_stdout_core;

struct KivcoreState {
    // Set once at start-up on the main thread, read from any thread.
    std::atomic<kivcore_interface *> core{&s_stdout_core};
};

KivcoreState s_kivcore;

}  // namespace

kivcore_interface *kivcore_get_interface() { return s_kivcore.core.load(std::memory_order_acquire); }

extern "C" void kivcore_set_interface(kivcore_interface *core) noexcept
{
    s_kivcore.core.store(core ? core : &s_stdout_core, std::memory_order_release);
}

extern "C" void kivcore_object_poststring(t_object *x, long kind, long flags, const char *text) noexcept
{
    s_kivcore.core.load(std::memory_order_acquire)->object_poststring(x, kind, flags, text);
}

extern "C" short kivcore_isnewex(t_object *x) noexcept
{
    return s_kivcore.core.load(std::memory_order_acquire)->isnewex(x);
}

extern "C" t_object *kivcore_jbox_get_object(t_object *box) noexcept
{
    return s_kivcore.core.load(std::memory_order_acquire)->jbox_get_object(box);
}

extern "C" void kivcore_class_parameter_init(t_kivclass *c) noexcept
{
    s_kivcore.core.load(std::memory_order_acquire)->class_parameter_init(c);
}

extern "C" void kivcore_class_buildprototype(t_kivclass *c) noexcept
{
    s_kivcore.core.load(std::memory_order_acquire)->class_buildprototype(c);
}

extern "C" t_object *kivcore_event_getproject(struct _eventcontext *event) noexcept
{
    if (event && event != eventcontext_get())
        return nullptr;
    t_object *project = nullptr;
    s_kivcore.core.load(std::memory_order_acquire)->event_getproject(&project);
    return project;
}

extern "C" short kivcore_event_locatefile_collectiveload(char *name, short *path, t_fourcc *type,
                                                         const t_fourcc *types, long count) noexcept
{
    return s_kivcore.core.load(std::memory_order_acquire)
        ->event_locatefile_collectiveload(name, path, type, types, count);
}

extern "C" _dictionary *kivcore_class_cloneprototype(t_kivclass *c) noexcept
{
    return s_kivcore.core.load(std::memory_order_acquire)->class_cloneprototype(c);
}

extern "C" void kivcore_dictionary_copyunique_defaults(_dictionary *d, t_kivclass *c) noexcept
{
    s_kivcore.core.load(std::memory_order_acquire)->dictionary_copyunique_defaults(d, c);
}

extern "C" void kivcore_object_dynamiccolor_postprocess(t_object *x, _dictionary *d) noexcept
{
    s_kivcore.core.load(std::memory_order_acquire)->object_dynamiccolor_postprocess(x, d);
}

extern "C" long kivcore_attribute_isstyleattr(t_object *attr) noexcept
{
    return s_kivcore.core.load(std::memory_order_acquire)->attribute_isstyleattr(attr);
}

extern "C" void kivcore_class_attr_dynamiccolor_init(t_kivclass *c, t_symbol *attrname, long flags) noexcept
{
    s_kivcore.core.load(std::memory_order_acquire)->class_attr_dynamiccolor_init(c, attrname, flags);
}

extern "C" void kivcore_object_parameter_alloc(t_object *x) noexcept
{
    s_kivcore.core.load(std::memory_order_acquire)->object_parameter_alloc(x);
}

extern "C" void kivcore_object_consolepurge(t_object *x) noexcept
{
    s_kivcore.core.load(std::memory_order_acquire)->object_consolepurge(x);
}

extern "C" void kivcore_object_refpage_get_class_info_fromclassname(t_symbol *classname, long arg,
                                                                     long flags) noexcept
{
    s_kivcore.core.load(std::memory_order_acquire)
        ->object_refpage_get_class_info_fromclassname(classname, arg, flags);
}

extern "C" void kivcore_ouchstring(const char *fmt, ...) noexcept
{
    va_list args;
    va_start(args, fmt);
    s_kivcore.core.load(std::memory_order_acquire)->ouchstring(fmt, args);
    va_end(args);
}

extern "C" t_object *kivcore_object_reveal(t_object *x, long flag) noexcept
{
    return s_kivcore.core.load(std::memory_order_acquire)->object_reveal(x, flag);
}

extern "C" void kivcore_wiretap_redraw(void) noexcept
{
    s_kivcore.core.load(std::memory_order_acquire)->wiretap_redraw();
}

extern "C" void kivcore_kiv_unlockoverdrive(t_object *x, long flag) noexcept
{
    s_kivcore.core.load(std::memory_order_acquire)->kiv_unlockoverdrive(x, flag);
}

extern "C" void kivcore_filepreferences_update(void) noexcept
{
    s_kivcore.core.load(std::memory_order_acquire)->filepreferences_update();
}

extern "C" long kivcore_loader_setdisablesetoldreadatom(long value) noexcept
{
    return s_kivcore.core.load(std::memory_order_acquire)->loader_setdisablesetoldreadatom(value);
}

extern "C" t_object *kivcore_primload(const char *name, short path) noexcept
{
    return s_kivcore.core.load(std::memory_order_acquire)->primload(name, path);
}

extern "C" short kivcore_textpreferences_default(short fallback) noexcept
{
    return s_kivcore.core.load(std::memory_order_acquire)->textpreferences_default(fallback);
}

extern "C" long kivcore_single_check(void) noexcept
{
    return s_kivcore.core.load(std::memory_order_acquire)->single_check();
}

extern "C" void kivcore_packages_path_build(void) noexcept
{
    s_kivcore.core.load(std::memory_order_acquire)->packages_path_build();
}

extern "C" long kivcore_packages_suspend_startup(void) noexcept
{
    return s_kivcore.core.load(std::memory_order_acquire)->packages_suspend_startup();
}

extern "C" void kivcore_packages_resume_startup(void) noexcept
{
    s_kivcore.core.load(std::memory_order_acquire)->packages_resume_startup();
}

extern "C" void kivcore_dynamiccolor_init(void) noexcept
{
    s_kivcore.core.load(std::memory_order_acquire)->dynamiccolor_init();
}

extern "C" void kivcore_parameter_free(void) noexcept
{
    s_kivcore.core.load(std::memory_order_acquire)->parameter_free();
}

extern "C" short kivcore_external_load(const char *name, short path, t_symbol *classname) noexcept
{
    return s_kivcore.core.load(std::memory_order_acquire)->external_load(name, path, classname);
}

extern "C" void kivcore_loader_setpath(t_fourcc type, short path) noexcept
{
    s_kivcore.core.load(std::memory_order_acquire)->loader_setpath(type, path);
}

extern "C" void kivcore_object_error_obtrusive(t_object *x, const char *fmt, ...) noexcept
{
    va_list args;
    va_start(args, fmt);
    s_kivcore.core.load(std::memory_order_acquire)->object_error_obtrusive(x, fmt, args);
    va_end(args);
}

extern "C" void kivcore_parameter_map_global_midievent(void *event) noexcept
{
    s_kivcore.core.load(std::memory_order_acquire)->parameter_map_global_midievent(event);
}

extern "C" void kivcore_kivwindow_showoutput(t_object *x) noexcept
{
    s_kivcore.core.load(std::memory_order_acquire)->kivwindow_showoutput(x);
}

extern "C" void kivcore_kivwindowcontroller_showstandalone(void) noexcept
{
    s_kivcore.core.load(std::memory_order_acquire)->kivwindowcontroller_showstandalone();
}

extern "C" t_object *kivcore_popup_new(void) noexcept
{
    return s_kivcore.core.load(std::memory_order_acquire)->popup_new();
}

extern "C" void kivcore_popup_free(t_object *popup) noexcept
{
    s_kivcore.core.load(std::memory_order_acquire)->popup_free(popup);
}

extern "C" long kivcore_popup_show(t_object *popup, t_object *box, const char *text) noexcept
{
    return s_kivcore.core.load(std::memory_order_acquire)->popup_show(popup, box, text);
}
