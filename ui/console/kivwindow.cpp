#include "ui/console/kivwindow.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kernel/object/classbuild.h"
#include "kernel/services/appflags.h"
#include "kernel/services/kivcore.h"
#include "kiv/attr.h"
#include "kiv/hashtab.h"
#include "kiv/message.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"
#include "ui/console/kivwindow_internal.h"
#include "ui/console/postqueue.h"

namespace {

constexpr long kMinDequeue = 128;
constexpr long kMinQueue = 10000;

// What a model keeps beside its object header; made by its new method.
// Everything but the queue, the error count and the overflow report is
// touched on the main thread only.
struct ModelState {
    explicit ModelState(int queuesize) : queue(queuesize) {}
    std::vector<Postrow *> rows;  // listed rows, in order; owned
    std::vector<Postrow *> chunk;  // the drain's batch, reused
    Postqueue queue;
    t_object *tracetrigger = nullptr;  // drains on the redraw queue while tracing
    t_qelem *drain = nullptr;
    t_qelem *update = nullptr;
    // Read by every post: kept off the lines the main thread writes.
    alignas(64) std::atomic<bool> armed{false};  // a drain is asked for and has not started
    alignas(64) std::atomic<bool> overflow{false};  // an overflow report is queued
    std::atomic<t_object *> overflowobject{nullptr};
    Postrow *pending = nullptr;  // being extended by merge flags
    t_hashtab *classes = nullptr;  // class name -> listed rows
    t_hashtab *patchers = nullptr;  // named patcher -> 1, attached
    t_hashtab *objects = nullptr;  // object -> listed rows
    t_hashtab *devices = nullptr;  // device -> listed rows
    std::atomic<long long> errors{0};
    size_t lastrows = 0;
    long long lasterrors = 0;
};

}  // namespace

struct t_kivwindow {
    t_object ob;
    t_object *loop;  // the "loop" attribute
    ModelState *state;
};

namespace {

// Bits of a row's listed byte: listed, and counted in the tables (so that
// deleting undoes exactly what listing did, whatever became of the object).
constexpr uint8_t kListed = 0x1;
constexpr uint8_t kCounted = 0x2;

struct ConsoleState {
    // Guards making and freeing the global model, the held rows and the
    // shut flag. Recursive: making the model may post.
    std::recursive_mutex made;
    std::atomic<t_kivwindow *> global{nullptr};
    std::atomic<bool> ready{false};   // the kernel stands: a model may be made
    bool shut = false;                // after shut-down (made)
    bool making = false;              // the global model is being made (made)
    std::vector<Postrow *> held;      // rows posted before the model (made)
    std::atomic<t_hashtab *> known{nullptr};  // object -> 1; one for all models
    t_kivclass *klass = nullptr;      // main thread
    std::atomic<long> dequeuesize{kMinDequeue};
    std::atomic<long> queuesize{kMinQueue};
    std::atomic<console_outputhook> output{nullptr};
    std::atomic<console_dispatchhook> dispatch{nullptr};
};

ConsoleState s_console;

t_symbol *key_of(const void *p) { return static_cast<t_symbol *>(const_cast<void *>(p)); }

t_hashtab *counting_table()
{
    t_hashtab *t = hashtab_new(0);
    if (t)
        hashtab_flags(t, HASHTAB_FLAG_DATA);
    return t;
}

long table_get(t_hashtab *t, const void *key)
{
    t_atom_long n = 0;
    return t && hashtab_lookuplong(t, key_of(key), &n) == 0 ? static_cast<long>(n) : 0;
}

void table_add(t_hashtab *t, const void *key, long delta)
{
    if (!t)
        return;
    long n = table_get(t, key) + delta;
    if (n > 0)
        hashtab_storelong(t, key_of(key), n);
    else
        hashtab_chuckkey(t, key_of(key));
}

bool present(const Postrow *row) { return row && row->object && kivwindow_known(row->object); }

t_object *present_object(const Postrow *row) { return present(row) ? row->object : nullptr; }

void notify(t_kivwindow *x, t_symbol *msg, void *data) { object_notify(x, msg, data); }

void notify_twozero(t_kivwindow *x, t_symbol *msg)
{
    void *words[2] = {nullptr, nullptr};
    notify(x, msg, words);
}

// ---- Listing and counting ------------------------------------------------------------------

void account(t_kivwindow *x, Postrow *row)
{
    ModelState &m = *x->state;
    t_object *o = present_object(row);
    if (!o || !row->classname)
        return;
    row->listed |= kCounted;
    table_add(m.classes, row->classname, 1);
    t_object *patcher = postrow_patcher(o);
    if (patcher && !table_get(m.patchers, patcher)) {
        t_symbol *name = object_attr_getsym(patcher, KIV_SYM("name"));
        if (name && name != KIV_SYM("") &&
            object_attach_byptr_register(x, patcher, KIV_SYM("nobox")) == KIV_ERR_NONE)
            hashtab_storelong(m.patchers, key_of(patcher), 1);
    }
    table_add(m.objects, o, 1);
    if (row->device)
        table_add(m.devices, row->device, 1);
}

void unaccount(t_kivwindow *x, Postrow *row)
{
    ModelState &m = *x->state;
    if (!(row->listed & kCounted))
        return;
    table_add(m.classes, row->classname, -1);
    table_add(m.objects, row->object, -1);
    if (row->device)
        table_add(m.devices, row->device, -1);
    row->listed &= static_cast<uint8_t>(~kCounted);
}

// Appends the row to the list; a row the list cannot take is released.
void list_row(t_kivwindow *x, Postrow *row)
{
    try {
        x->state->rows.push_back(row);
    } catch (const std::bad_alloc &) {
        if (x->state->pending == row)
            x->state->pending = nullptr;
        postrow_free(row);
        return;
    }
    row->listed |= kListed;
    account(x, row);
}

// The pending row is forgotten: one that was never listed is released.
void drop_pending(ModelState &m)
{
    if (m.pending && !(m.pending->listed & kListed))
        postrow_free(m.pending);
    m.pending = nullptr;
}

// One row of a chunk, by its merge flags; true when it listed a row or
// extended one.
bool merge_row(t_kivwindow *x, Postrow *r)
{
    ModelState &m = *x->state;
    Postrow *p = m.pending;
    t_object *o1 = present_object(r);
    t_object *o2 = present_object(p);
    if (r->flags & 0x1) {
        if (p && o1 == o2 && postrow_append(p, r)) {
            postrow_free(r);
            if (!(p->listed & kListed))
                list_row(x, p);
            m.pending = nullptr;
            return true;
        }
        drop_pending(m);
        list_row(x, r);
        return true;
    }
    if ((r->flags & 0x8) && p && o1 != o2) {
        drop_pending(m);
        list_row(x, r);
        return true;
    }
    const uint8_t flags = r->flags;
    bool changed = false;
    if (flags & 0x2) {
        if (p && postrow_append(p, r)) {
            postrow_free(r);
            changed = true;
        } else {
            // Without a pending row (or without memory to extend it) the
            // row starts a new one.
            drop_pending(m);
            m.pending = r;
        }
    } else {
        postrow_free(r);  // neither joins nor starts a row
    }
    if ((flags & 0x4) && m.pending && !(m.pending->listed & kListed)) {
        list_row(x, m.pending);
        changed = true;
    }
    return changed;
}

}  // namespace

// ---- Draining ------------------------------------------------------------------------------

namespace {

void drain(t_kivwindow *x);

// Asks for a drain: on the redraw queue while messages are traced, else
// on the main-thread queue, followed by the update check.
void trigger(t_kivwindow *x)
{
    ModelState &m = *x->state;
    if (g_kiv_trace && m.tracetrigger) {
        sysqelem_set(m.tracetrigger);
        return;
    }
    qelem_set(m.drain);
    qelem_set(m.update);
}

// A posting thread asks for a drain only when none is pending, so a burst
// of posts does not queue the elements once per row. The drain disarms
// before it looks at the queue: a row queued after that look asks again.
void arm(t_kivwindow *x)
{
    // Most posts find a drain already asked for: looking first keeps them
    // from all writing the flag's cache line.
    std::atomic<bool> &armed = x->state->armed;
    if (!armed.load() && !armed.exchange(true))
        trigger(x);
}

void drain(t_kivwindow *x)
{
    KIV_ASSERT_MAIN_THREAD();
    ModelState &m = *x->state;
    m.armed.store(false);
    m.chunk.clear();
    try {
        m.queue.dequeue(m.chunk, static_cast<int>(s_console.dequeuesize.load()));
    } catch (const std::bad_alloc &) {
        arm(x);  // the rows wait in the queue for the next run
        return;
    }
    if (m.chunk.empty())
        return;
    bool changed = false;
    for (Postrow *row : m.chunk)
        changed = merge_row(x, row) || changed;
    m.chunk.clear();
    if (changed)
        notify_twozero(x, KIV_SYM("add"));
    if (m.queue.ready() > 0)
        arm(x);
}

void drain_traced(t_kivwindow *x, t_object *) { drain(x); }

void update_check(t_kivwindow *x)
{
    KIV_ASSERT_MAIN_THREAD();
    ModelState &m = *x->state;
    if (m.rows.size() == m.lastrows)
        return;
    m.lastrows = m.rows.size();
    intptr_t data = 1;
    long long errors = m.errors.load();
    if (errors != m.lasterrors) {
        m.lasterrors = errors;
        data = -1;
    }
    notify(x, KIV_SYM("kivwindow_updated"), reinterpret_cast<void *>(data));
}

// The flood is reported once, attributed to the poster that found the
// queue full when it is still there, else as an error of no object: lost
// output is never silent. The number is the queue size in force.
void overflow_report(t_kivwindow *x, t_symbol *, long, t_atom *)
{
    ModelState &m = *x->state;
    t_object *o = m.overflowobject.exchange(nullptr);
    if (o && (!kivwindow_known(o) || object_isnogood(o)))
        o = nullptr;
    m.overflow.store(false);
    char text[2048];
    sprintf_tr(text, "Too many lines (more than %ld) were posted to the Kiv Console at once; output truncated.",
               static_cast<long>(m.queue.size()));
    kivcore_object_error_obtrusive(o, "%s", text);
}

void overflowed(t_kivwindow *x, t_object *o)
{
    ModelState &m = *x->state;
    if (m.overflow.exchange(true))
        return;
    m.overflowobject.store(o);
    if (!defer_low_typed<overflow_report>(x, nullptr, 0, nullptr))
        m.overflow.store(false);
}

// Queues a row; a full queue drops it and asks for the one report.
void enqueue(t_kivwindow *x, Postrow *row, t_object *o)
{
    if (!x->state->queue.enqueue(row)) {
        postrow_free(row);
        overflowed(x, o);
    }
    arm(x);
}

// The object is remembered until it is freed; the global model hears of
// that. An object that cannot be attached to stays unknown, so its rows
// never look at it.
void remember(t_object *o)
{
    t_hashtab *known = s_console.known.load();
    t_kivwindow *global = s_console.global.load();
    if (!known || !global || !o || object_isnogood(o) || kivwindow_known(o))
        return;
    if (object_attach_byptr_register(global, o, KIV_SYM("nobox")) == KIV_ERR_NONE)
        hashtab_storelong(known, key_of(o), 1);
}

void post_to(t_kivwindow *x, t_object *o, long kind, long flags, const char *text, size_t n, t_symbol *name)
{
    int64_t number = 0;
    if (kind == 4) {
        t_object *watched = nullptr;
        long id = 0;
        if (o && !object_isnogood(o) && zgetfn(o, KIV_SYM("info")))
            object_method(o, KIV_SYM("info"), &watched, &id);
        o = watched;
        number = id;
        kind = 0;
        name = postrow_shownname(postrow_sourcename(o));
    } else if (kind >= 1 && kind <= 3) {
        x->state->errors.fetch_add(1);
    }
    remember(o);
    PostrowArgs args{o, name, kind, flags, text, n, number, x->loop, false};
    if (Postrow *row = postrow_new(args))
        enqueue(x, row, o);
}

// ---- Deleting, clearing, text --------------------------------------------------------------

void release_all(const std::vector<Postrow *> &rows)
{
    for (Postrow *row : rows)
        postrow_free(row);
}

}  // namespace

void kivwindow_delete(t_object *model, Postrow *const *rows, long count)
{
    KIV_ASSERT_MAIN_THREAD();
    auto *x = reinterpret_cast<t_kivwindow *>(model);
    if (!x || !x->state)
        return;
    ModelState &m = *x->state;
    std::vector<Postrow *> gone;
    for (long i = 0; i < count && rows; ++i) {
        auto at = std::find(m.rows.begin(), m.rows.end(), rows[i]);
        if (at == m.rows.end())
            continue;
        Postrow *row = *at;
        m.rows.erase(at);
        unaccount(x, row);
        if (m.pending == row)
            m.pending = nullptr;
        try {
            gone.push_back(row);
        } catch (const std::bad_alloc &) {
            postrow_free(row);
        }
    }
    // Viewers hold row pointers until they have heard "clear".
    notify_twozero(x, KIV_SYM("clear"));
    release_all(gone);
}

void kivwindow_clear(t_object *model)
{
    KIV_ASSERT_MAIN_THREAD();
    auto *x = reinterpret_cast<t_kivwindow *>(model);
    if (!x || !x->state)
        return;
    ModelState &m = *x->state;
    std::vector<Postrow *> gone;
    gone.swap(m.rows);
    Postrow *pending = m.pending && !(m.pending->listed & kListed) ? m.pending : nullptr;
    m.pending = nullptr;
    m.errors.store(0);
    m.lastrows = 0;
    m.lasterrors = 0;
    notify(x, KIV_SYM("kivwindow_updated"), nullptr);
    notify_twozero(x, KIV_SYM("clear"));
    release_all(gone);
    postrow_free(pending);
}

std::string kivwindow_gettext(Postrow *const *rows, long count)
{
    std::string text;
    text.reserve(2048);
    for (long i = 0; i < count && rows; ++i) {
        const Postrow *row = rows[i];
        if (row->name && row->name->s_name[0]) {
            text += row->name->s_name;
            text += ": ";
        }
        text += row->text;
        text += '\n';
    }
    return text;
}

long kivwindow_getsize(t_object *model)
{
    auto *x = reinterpret_cast<t_kivwindow *>(model);
    return x && x->state ? static_cast<long>(x->state->rows.size()) : 0;
}

Postrow *kivwindow_getrow(t_object *model, long index)
{
    auto *x = reinterpret_cast<t_kivwindow *>(model);
    if (!x || !x->state || index < 0 || static_cast<size_t>(index) >= x->state->rows.size())
        return nullptr;
    return x->state->rows[static_cast<size_t>(index)];
}

long kivwindow_queued(t_object *model)
{
    auto *x = reinterpret_cast<t_kivwindow *>(model);
    return x && x->state ? x->state->queue.ready() : 0;
}

long long kivwindow_errorcount(t_object *model)
{
    auto *x = reinterpret_cast<t_kivwindow *>(model);
    return x && x->state ? x->state->errors.load() : 0;
}

long kivwindow_classcount(t_object *model, t_symbol *classname)
{
    auto *x = reinterpret_cast<t_kivwindow *>(model);
    return x && x->state ? table_get(x->state->classes, classname) : 0;
}

long kivwindow_objectcount(t_object *model, t_object *o)
{
    auto *x = reinterpret_cast<t_kivwindow *>(model);
    return x && x->state ? table_get(x->state->objects, o) : 0;
}

long kivwindow_devicecount(t_object *model, t_object *device)
{
    auto *x = reinterpret_cast<t_kivwindow *>(model);
    return x && x->state ? table_get(x->state->devices, device) : 0;
}

bool kivwindow_haspatcher(t_object *model, t_object *patcher)
{
    auto *x = reinterpret_cast<t_kivwindow *>(model);
    return x && x->state && table_get(x->state->patchers, patcher) != 0;
}

bool kivwindow_known(t_object *o)
{
    t_hashtab *known = s_console.known.load();
    return known && o && table_get(known, o) != 0;
}

// ---- The class -----------------------------------------------------------------------------

namespace {

t_kiv_err kivwindow_getsize_method(t_kivwindow *x, long *count)
{
    if (!count)
        return KIV_ERR_INVALID_PTR;
    *count = kivwindow_getsize(&x->ob);
    return KIV_ERR_NONE;
}

// The row at the index with its object (null unless still present), loop
// object, name text (empty without a name), text and kind.
t_kiv_err kivwindow_getdata_method(t_kivwindow *x, long index, Postrow **row, t_object **o, t_object **loop,
                                   const char **name, const char **text, long *kind)
{
    Postrow *r = kivwindow_getrow(&x->ob, index);
    if (row)
        *row = r;
    if (o)
        *o = r ? present_object(r) : nullptr;
    if (loop)
        *loop = r ? r->loop : nullptr;
    if (name)
        *name = r && r->name ? r->name->s_name : "";
    if (text)
        *text = r ? r->text : nullptr;
    if (kind)
        *kind = r ? r->kind : 0;
    return r ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

void kivwindow_clear_method(t_kivwindow *x) { kivwindow_clear(&x->ob); }

// The whole console as text into the caller's handle, resized to fit.
t_kiv_err kivwindow_getalltext_method(t_kivwindow *x, t_handle h)
{
    if (!h)
        return KIV_ERR_INVALID_PTR;
    std::string text;
    try {
        text = kivwindow_gettext(x->state->rows.data(), static_cast<long>(x->state->rows.size()));
    } catch (const std::bad_alloc &) {
        return KIV_ERR_OUT_OF_MEM;
    }
    if (sysmem_resizehandle(h, static_cast<t_ptr_size>(text.size() + 1)) != KIV_ERR_NONE || !*h)
        return KIV_ERR_OUT_OF_MEM;
    std::memcpy(*h, text.c_str(), text.size() + 1);
    return KIV_ERR_NONE;
}

// A freed object leaves the known-object table and the patcher table; its
// rows keep their stale pointer, never looked at again.
t_kiv_err kivwindow_notify_method(t_kivwindow *x, t_symbol *, t_symbol *msg, void *sender, void *)
{
    if (msg != KIV_SYM("free") || !sender)
        return KIV_ERR_NONE;
    if (t_hashtab *known = s_console.known.load())
        hashtab_chuckkey(known, key_of(sender));
    if (x->state && x->state->patchers)
        hashtab_chuckkey(x->state->patchers, key_of(sender));
    return KIV_ERR_NONE;
}

void *kivwindow_newobj(t_symbol *, long, t_atom *)
{
    if (!s_console.klass)
        return nullptr;
    auto *x = static_cast<t_kivwindow *>(object_alloc(s_console.klass));
    if (!x)
        return nullptr;
    x->state = new (std::nothrow) ModelState(static_cast<int>(s_console.queuesize.load()));
    if (!x->state) {
        object_free(x);
        return nullptr;
    }
    ModelState &m = *x->state;
    m.drain = qelem_new_typed<drain>(x);
    m.update = qelem_new_typed<update_check>(x);
    m.tracetrigger = sysqelem_new(x, classbuild_callback<drain_traced, void, void *, t_object *>(), nullptr, nullptr);
    m.classes = counting_table();
    m.patchers = counting_table();
    m.objects = counting_table();
    m.devices = counting_table();
    if (!m.drain || !m.update || !m.classes || !m.patchers || !m.objects || !m.devices) {
        object_free(x);
        return nullptr;
    }
    return x;
}

void kivwindow_free(t_kivwindow *x)
{
    ModelState *m = x->state;
    if (!m)
        return;
    qelem_free(m->drain);
    qelem_free(m->update);
    if (m->tracetrigger)
        object_free(m->tracetrigger);
    for (t_hashtab *t : {m->classes, m->patchers, m->objects, m->devices})
        if (t)
            object_free(t);
    Postrow *pending = m->pending && !(m->pending->listed & kListed) ? m->pending : nullptr;
    release_all(m->rows);
    postrow_free(pending);
    delete m;  // the queue releases what it still holds
    x->state = nullptr;
}

void register_class()
{
    if (s_console.klass)
        return;
    auto b = classbuild<t_kivwindow>::make<kivwindow_newobj, kivwindow_free>("kivwindow");
    b.addmethod<kivwindow_getsize_method, A_CANT>("getsize");
    b.addmethod<kivwindow_getdata_method, A_CANT>("getdata");
    b.addmethod<kivwindow_clear_method, A_CANT>("clear");
    b.addmethod<kivwindow_getalltext_method, A_CANT>("getalltext");
    b.addmethod<kivwindow_notify_method, A_CANT>("notify");
    class_addattr(b.klass(), attr_offset_new("loop", KIV_SYM("object"), 0, nullptr, nullptr,
                                             static_cast<long>(offsetof(t_kivwindow, loop))));
    b.registerclass("nobox");
    s_console.klass = b.klass();
}

// Makes the global model unless it exists; the rows held until now go in
// first, in their order. Null after shut-down or when it cannot be made.
t_kivwindow *make_global()
{
    std::lock_guard<std::recursive_mutex> hold(s_console.made);
    if (t_kivwindow *x = s_console.global.load())
        return x;
    if (s_console.shut || s_console.making)
        return nullptr;
    s_console.making = true;
    if (!s_console.known.load())
        s_console.known.store(counting_table());
    register_class();
    auto *x = static_cast<t_kivwindow *>(object_new_typed(KIV_SYM("nobox"), KIV_SYM("kivwindow"), 0, nullptr));
    if (x) {
        object_register(KIV_SYM("nobox"), nullptr, x);
        KIV_SYM("__kivwindow__")->s_thing = &x->ob;
        std::vector<Postrow *> held;
        held.swap(s_console.held);
        s_console.global.store(x);
        for (Postrow *row : held)
            enqueue(x, row, nullptr);
    }
    s_console.making = false;
    return x;
}

}  // namespace

// ---- Life of the global model --------------------------------------------------------------

t_object *kivwindow_global() { return reinterpret_cast<t_object *>(s_console.global.load()); }

void kivwindow_initclass()
{
    s_console.ready.store(true);
    make_global();
}

t_object *kivwindow_new()
{
    KIV_ASSERT_MAIN_THREAD();
    register_class();
    return static_cast<t_object *>(object_new_typed(KIV_SYM("nobox"), KIV_SYM("kivwindow"), 0, nullptr));
}

void kivwindow_shutdown()
{
    KIV_ASSERT_MAIN_THREAD();
    t_kivwindow *x = nullptr;
    std::vector<Postrow *> held;
    {
        std::lock_guard<std::recursive_mutex> hold(s_console.made);
        s_console.shut = true;
        s_console.ready.store(false);
        x = s_console.global.exchange(nullptr);
        held.swap(s_console.held);
    }
    release_all(held);
    if (!x)
        return;
    if (KIV_SYM("__kivwindow__")->s_thing == &x->ob)
        KIV_SYM("__kivwindow__")->s_thing = nullptr;
    object_free(x);
    if (t_hashtab *known = s_console.known.exchange(nullptr))
        object_free(known);
}

void kivwindow_allow()
{
    std::lock_guard<std::recursive_mutex> hold(s_console.made);
    s_console.shut = false;
    s_console.ready.store(true);
}

void kivwindow_test_reset()
{
    std::lock_guard<std::recursive_mutex> hold(s_console.made);
    s_console.shut = false;
    s_console.ready.store(false);
    release_all(s_console.held);
    s_console.held.clear();
}

// ---- Posting -------------------------------------------------------------------------------

void kivwindow_poststring(t_object *model, t_object *o, long kind, long flags, const char *text)
{
    auto *x = reinterpret_cast<t_kivwindow *>(model);
    if (!x || object_isnogood(x) || !x->state)
        return;
    post_to(x, o, kind, flags, text ? text : "", postrow_strippedlength(text),
            postrow_shownname(postrow_sourcename(o)));
}

// The global model's side of a post (the console's posting calls it with
// the name it made): before the kernel stands, the row is held for the
// model to come; after shut-down it is not kept.
void console_post(t_object *o, long kind, long flags, const char *text, size_t n, t_symbol *name)
{
    t_kivwindow *x = s_console.global.load();
    if (!x && s_console.ready.load())
        x = make_global();
    if (x) {
        post_to(x, o, kind, flags, text, n, name);
        return;
    }
    std::lock_guard<std::recursive_mutex> hold(s_console.made);
    if (s_console.shut || (x = s_console.global.load()) != nullptr) {
        if (x)
            post_to(x, o, kind, flags, text, n, name);
        return;
    }
    // Too early for objects to be looked at later: the row keeps its name.
    if (kind == 4)
        kind = 0;
    PostrowArgs args{nullptr, name, kind, flags, text, n, 0, nullptr, true};
    if (Postrow *row = postrow_new(args)) {
        try {
            s_console.held.push_back(row);
        } catch (const std::bad_alloc &) {
            postrow_free(row);
        }
    }
}

// ---- Settings ------------------------------------------------------------------------------

long kivwindow_setdequeuesize(long n)
{
    if (n < kMinDequeue)
        return -1;
    s_console.dequeuesize.store(n);
    return 0;
}

long kivwindow_setqueuesize(long n)
{
    KIV_ASSERT_MAIN_THREAD();
    if (n < kMinQueue || n > (1L << 30))
        return -1;
    if (s_console.queuesize.exchange(n) == n)
        return 0;
    if (t_kivwindow *x = s_console.global.load())
        x->state->queue.resize(static_cast<int>(n));
    return 0;
}

long kivwindow_dequeuesize() { return s_console.dequeuesize.load(); }
long kivwindow_queuesize() { return s_console.queuesize.load(); }

void console_set_outputhook(console_outputhook hook) { s_console.output.store(hook); }
void console_set_dispatchhook(console_dispatchhook hook) { s_console.dispatch.store(hook); }
console_outputhook console_outputhook_get() { return s_console.output.load(); }
console_dispatchhook console_dispatchhook_get() { return s_console.dispatch.load(); }
