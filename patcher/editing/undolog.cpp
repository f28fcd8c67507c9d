// The undo log: while a patcher has edits its file does not hold, those
// edits (the commands between the saved state and the current one) are
// kept in a JSON file of the default folder, so that a patcher reopened
// after a crash can take them back as ordinary history. The file is
// rewritten after every burst of changes, by a new file that replaces the
// old one only once it is whole (a crash during a write keeps the last
// log), and deleted as soon as nothing is unsaved. Main thread only.
#include <climits>
#include <cstdio>

#include "kernel/unexported.h"
#include "kiv/attr.h"
#include "kiv/datetime.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/fileformat.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "patcher/editing/controller_internal.h"

namespace {

t_symbol *sym(const char *text) { return gensym(text); }

// Names tried in one folder before giving up: far more logs than patchers
// ever open in one second.
constexpr int kMaxNumbered = 10000;

bool has_log(t_jpatchercontroller *c) { return c->logpath && c->logname[0]; }

void clear_log(t_jpatchercontroller *c)
{
    c->logpath = 0;
    c->logname[0] = 0;
}

// The crash-recovery data names the log file: it hears of every new and
// every deleted one.
void notify_workspace(t_jpatchercontroller *c)
{
    t_symbol *msg = sym("notifykivworkspacechange");
    if (c->patcher && zgetfn(c->patcher, msg))
        object_method(c->patcher, msg);
}

void log_name(char *name, size_t size, const t_datetime &t, int n)
{
    if (n == 0)
        std::snprintf(name, size, "stack-%d-%.2d-%.2d_%.2d-%.2d-%.2d.log", static_cast<int>(t.year),
                      static_cast<int>(t.month), static_cast<int>(t.day), static_cast<int>(t.hour),
                      static_cast<int>(t.minute), static_cast<int>(t.second));
    else
        std::snprintf(name, size, "stack-%d-%.2d-%.2d_%.2d-%.2d-%.2d[%d].log", static_cast<int>(t.year),
                      static_cast<int>(t.month), static_cast<int>(t.day), static_cast<int>(t.hour),
                      static_cast<int>(t.minute), static_cast<int>(t.second), n);
}

void write_log(t_jpatchercontroller *c, t_dictionary *d)
{
    t_handle text = nullptr;
    if (dictionary_serializeblob(d, &text) != 0 || !text)
        return;
    // A failed write leaves the log as the last update wrote it; the next
    // update tries again.
    sysfile_replacewithtext(c->logname, c->logpath, text, TEXT_LB_NATIVE);
    sysmem_freehandle(text);
}

void raise_counter(t_undomanager *x, t_atom_long serial)
{
    if (x->serialcounter <= serial)
        x->serialcounter = serial < LLONG_MAX ? serial + 1 : serial;
}

void move_top(t_linklist *from, t_linklist *to)
{
    void *cmd = linklist_getindex(from, 0);
    linklist_chuckindex(from, 0);
    linklist_insertindex(to, cmd, 0);
}

// The log's commands brought onto the patcher as its file left it: those
// undone past the save are undone again, those done since the save done
// again, in their order.
void replay(t_undomanager *x, t_atom_long saved)
{
    long moved = 0;
    while (t_undoable_command *top = undomanager_topredo(x)) {
        raise_counter(x, top->serialnumber);
        if (top->serialnumber > saved)
            break;
        move_top(x->redostack, x->undostack);
        ++moved;
    }
    for (long i = 0; i < moved; ++i)
        undomanager_undo(x);
    moved = 0;
    while (t_undoable_command *top = undomanager_topundo(x)) {
        raise_counter(x, top->serialnumber);
        if (top->serialnumber <= saved)
            break;
        move_top(x->undostack, x->redostack);
        ++moved;
    }
    for (long i = 0; i < moved; ++i)
        undomanager_redo(x);
}

}  // namespace

bool undolog_disabled() { return patcher_preference_sym("crashrecovery") == sym("Never"); }

void jpatchercontroller_createlogfile(t_jpatchercontroller *c)
{
    if (!c || has_log(c))
        return;
    short folder = path_getdefault();
    if (!folder)
        return;
    t_datetime now{};
    systime_datetime(&now);
    char name[sizeof c->logname] = {};
    int n = 0;
    for (log_name(name, sizeof name, now, n); path_exists(folder, name); log_name(name, sizeof name, now, n))
        if (++n > kMaxNumbered)
            return;
    t_filehandle fh = nullptr;
    if (path_createsysfile(name, folder, fileformat_fourcc("JSON"), &fh) != 0 || !fh)
        return;
    sysfile_close(fh);
    std::snprintf(c->logname, sizeof c->logname, "%s", name);
    c->logpath = folder;
    notify_workspace(c);
}

void controller_deletelogfile(t_jpatchercontroller *c)
{
    if (!c || !has_log(c))
        return;
    path_deletefile(c->logname, c->logpath);
    clear_log(c);
}

void undomanager_doupdatelogfile(t_undomanager *x)
{
    if (!x || !x->controller || undolog_disabled())
        return;
    t_jpatchercontroller *c = x->controller;
    t_dictionary *d = dictionary_new();
    if (!d)
        return;
    if (undomanager_appendtodictionary(x, d, 0) != 0) {
        if (has_log(c)) {
            controller_deletelogfile(c);
            notify_workspace(c);
        }
    } else {
        jpatchercontroller_createlogfile(c);
        if (has_log(c))
            write_log(c, d);
    }
    object_free(d);
}

void undomanager_loadfromlogfile(t_undomanager *x)
{
    if (!x || !x->controller || undolog_disabled())
        return;
    t_jpatchercontroller *c = x->controller;
    x->restoring = 1;
    t_atom_long saved = controller_patcher(c)->savedserialnumber;
    t_dictionary *d = nullptr;
    bool empty = linklist_getsize(x->undostack) == 0 && linklist_getsize(x->redostack) == 0;
    if (has_log(c) && empty && dictionary_read(c->logname, c->logpath, &d) == 0 && d) {
        if (undomanager_fromdictionary(x, d) == 0)
            replay(x, saved);
        object_free(d);
    }
    if (x->savedserialnumber == 0 && saved > 0)
        x->savedserialnumber = saved;
    x->restoring = 0;
}

long jpatcher_notifyloadfinished_fun(t_object *patcher, void *)
{
    auto *c = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(patcher));
    if (!controller_is(c) || !patcher_inside_restore())
        return 0;
    if (undomanager_topserialnumber(c->undomanager) == controller_patcher(c)->savedserialnumber)
        return 0;
    t_object *view = jpatcher_get_firstview(patcher);
    if (view && zgetfn(view, sym("vis")) && !object_attr_getlong(view, sym("visible")))
        object_method(view, sym("vis"));
    jpatcher_error_obtrusive(patcher, nullptr, "Unsaved changes were restored! Revert or undo to rollback.", nullptr,
                             nullptr, sym("unsaved_noshow"));
    return 0;
}
