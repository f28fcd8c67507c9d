// Watchpoints on patch cords ("wiretap") and their histories ("history").
#include "patcher/editing/wiretap.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kernel/services/kivcore.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/jpatchline.h"
#include "kiv/message.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"

namespace {

// Watches the messages that pass a patch cord. An outlet calls wiretap_monitor on the sender's
// thread, which stores the message as the last one, counts it and adds it to a ring of recent
// atoms, all under the watchpoint's mutex, and then schedules one notice for the main thread.
// There wiretap_changed tells the dependants, and the reading functions copy the stored data out
// under the same mutex. The list of watchpoints, their ids and the class pointers are touched on
// the main thread only. Messages are recorded only while the global trace flag is on, and freeing
// the last watchpoint switches it off.
constexpr long kMaxId = 1000;
constexpr long kHistoryCapacity = 2048;
// The post's text is cut here.
constexpr long kPostChars = 4096;

// A ring of atoms. It fills from index 0 until length reaches capacity; from then on length stays
// put and start moves with each overwrite. So start is other than 0 only when the ring is full,
// which history_atoms relies on.
struct t_history {
    t_object ob;
    long capacity;
    long start;     // the oldest atom once the buffer wrapped, else 0
    long length;
    t_atom *items;     // capacity atoms, owned
    std::mutex *lock;  // the watchpoint's, which guards the atoms; null: none
};

// The patcher, source, destination, cord, outlet and receiver are plain pointers that wiretap_free
// leaves alone. The lock and the queued flag are separate heap objects, made in wiretap_new,
// because no C++ constructor runs on this struct.
struct t_wiretap {
    t_object ob;
    t_symbol *senderclass;
    t_object *patcher;
    t_object *source;
    t_object *destination;
    t_object *cord;
    void *outlet;
    t_atom_long id;
    long lastcount;
    t_atom *last;          // owned; guarded by lock
    long lastcap;          // the atoms last has room for
    void *receiver;
    t_atom_long count;     // guarded by lock
    t_history *history;    // contents guarded by lock
    char recording;
    long flags;
    std::mutex *lock;      // owned: the sender's thread writes what the main thread reads
    std::atomic<bool> *queued;  // owned: the dependants are yet to hear of a message
    t_qelem *changed;      // tells the dependants on the main thread
};

// The watchpoints and their ids: main thread only.
struct WiretapState {
    t_kivclass *tapclass = nullptr;
    t_kivclass *historyclass = nullptr;
    std::vector<t_wiretap *> list;  // by ascending id
    // ids[id - 1] is 1 while a watchpoint holds that id.
    unsigned char ids[kMaxId] = {};
    // Called with 0 when the last watchpoint is freed while tracing is on; if null, the trace flag
    // is cleared directly.
    void (*trace_enable)(long) = nullptr;
    void (*viewer_added)(t_object *) = nullptr;
    // The objects layer's text of a named dictionary; read by the posts of
    // every sending thread.
    std::atomic<char *(*)(t_symbol *)> dictionarytext{nullptr};
};

WiretapState s_tap;

struct TapSyms {
    t_symbol *monitor = gensym("monitor");
    t_symbol *bang = gensym("bang");
    t_symbol *intsym = gensym("int");
    t_symbol *floatsym = gensym("float");
    t_symbol *list = gensym("list");
    t_symbol *lastmessage = gensym("lastmessage");
    t_symbol *attr_modified = gensym("attr_modified");
    t_symbol *nobox = gensym("nobox");
    t_symbol *empty = gensym("");
    t_symbol *dictionary = gensym("dictionary");
};

// Built at the first call rather than at program start. The language makes that first call
// thread-safe, which matters because a sending thread may be the one to make it.
const TapSyms &tapsyms()
{
    static const TapSyms s;
    return s;
}

t_wiretap *tap(t_object *x) { return reinterpret_cast<t_wiretap *>(x); }

// ---- History -------------------------------------------------------------------------------

t_history *history_new(long capacity)
{
    if (capacity <= 0)
        capacity = kHistoryCapacity;
    auto *h = s_tap.historyclass ? static_cast<t_history *>(object_alloc(s_tap.historyclass)) : nullptr;
    if (!h)
        return nullptr;
    h->items = reinterpret_cast<t_atom *>(sysmem_newptrclear(static_cast<t_ptr_size>(capacity) * sizeof(t_atom)));
    if (!h->items) {
        object_free(h);
        return nullptr;
    }
    h->capacity = capacity;
    return h;
}

void history_free(t_history *h) { sysmem_freeptr(h->items); }

// With room for 4 atoms, the atoms 1 to 5 end as 5 2 3 4 with start 1: the fifth overwrites the
// oldest. For a watchpoint's history the caller must hold its lock.
void history_append(t_history *h, const t_atom *a)
{
    if (h->start + h->length < h->capacity) {
        h->items[h->length++] = *a;
        return;
    }
    h->items[h->start] = *a;
    h->start = (h->start + 1) % h->capacity;
}

// The atoms oldest first.
std::vector<t_atom> history_atoms(const t_history *h)
{
    std::vector<t_atom> out;
    // Also right for a full ring whose start has come round to 0, since length then equals
    // capacity.
    if (h->start == 0) {
        out.assign(h->items, h->items + h->length);
    } else {
        // The older part runs from start to the end of the block, the newer from index 0 up to
        // start. For 5 2 3 4 with start 1 this gives 2 3 4, then 5.
        out.assign(h->items + h->start, h->items + h->capacity);
        out.insert(out.end(), h->items, h->items + h->start);
    }
    return out;
}

// ---- Ids and the list ---------------------------------------------------------------------------

t_atom_long take_id(long wanted)
{
    if (wanted >= 1 && wanted <= kMaxId && !s_tap.ids[wanted - 1]) {
        s_tap.ids[wanted - 1] = 1;
        return wanted;
    }
    for (long k = 1; k <= kMaxId; ++k)
        if (!s_tap.ids[k - 1]) {
            s_tap.ids[k - 1] = 1;
            return k;
        }
    return 0;
}

// Id 0 is shared by every watchpoint past the thousandth and frees nothing.
void give_id(t_atom_long id)
{
    if (id >= 1 && id <= kMaxId)
        s_tap.ids[id - 1] = 0;
}

// The id must be set before this call, as it decides the place. Equal ids, which only 0 can be,
// stand in the order they were added.
void list_insert(t_wiretap *x)
{
    auto at = std::upper_bound(s_tap.list.begin(), s_tap.list.end(), x,
                               [](const t_wiretap *a, const t_wiretap *b) { return a->id < b->id; });
    s_tap.list.insert(at, x);
}

// ---- Passing messages ---------------------------------------------------------------------------

// The message as the watchpoint keeps it: a leading atom (the selector, or
// the word bang) when there is one, then atoms of the message. No copy:
// the sender's thread classifies every passing message.
struct Classified {
    t_atom head;
    bool hashead;
    long count;
    const t_atom *atoms;
    long size() const { return count + (hashead ? 1 : 0); }
};

// Examples: "int" with 5 becomes just 5; "list" with 1 2 3 becomes 1 2 3; "set" with 1 2 becomes
// set 1 2, a size of 3. The result points into the caller's atoms and is good only as long as they
// are.
Classified classify(t_symbol *s, long ac, const t_atom *av)
{
    Classified c{};
    // Any arguments of a bang are dropped.
    if (s == tapsyms().bang) {
        atom_setsym(&c.head, tapsyms().bang);
        // Only the first argument of an int or float counts, even if more were sent.
        c.hashead = true;
    } else if ((s == tapsyms().intsym || s == tapsyms().floatsym) && ac > 0) {
        c.count = 1;
        // A list that starts with a symbol falls through to the last branch and keeps its
        // selector, so "list" with foo 1 is stored as list foo 1.
        c.atoms = av;
    } else if ((s == tapsyms().list || !s || s == tapsyms().empty) && ac > 0 &&
               (atom_gettype(av) == A_LONG || atom_gettype(av) == A_FLOAT)) {
        c.count = ac;
        c.atoms = av;
    } else {
        if (s) {
            atom_setsym(&c.head, s);
            c.hashead = true;
        }
        c.count = ac;
        c.atoms = av;
    }
    return c;
}

// The arguments as text.
std::string arguments_text(long ac, t_atom *av)
{
    long size = 0;
    char *text = nullptr;
    // Called with a null text and size 0, atom_gettext makes the block itself, and it is freed
    // here once copied.
    if (ac <= 0 || atom_gettext(ac, av, &size, &text, 0) != 0 || !text)
        return "";
    std::string out(text);
    sysmem_freeptr(text);
    return out;
}

// A "dictionary" message carries only the name of a registered dictionary:
// its text, when the objects layer gives it, says what passed.
std::string message_text(t_symbol *s, long ac, t_atom *av)
{
    // Loaded once into a local, so the pointer that was tested is the one called, even if the hook
    // is changed meanwhile. Without a hook or a text, the post shows the dictionary's name.
    char *(*totext)(t_symbol *) = s_tap.dictionarytext.load(std::memory_order_acquire);
    if (totext && s == tapsyms().dictionary && ac == 1 && atom_gettype(av) == A_SYM) {
        if (char *text = totext(atom_getsym(av))) {
            std::string out(text);
            sysmem_freeptr(text);
            return out;
        }
    }
    return arguments_text(ac, av);
}

// Posts the message as it was sent, not its classified form. The selector is shown only where the
// arguments do not speak for themselves, so a bang or a "set" is named and a number is not.
void wiretap_post(t_wiretap *x, t_symbol *s, long ac, t_atom *av)
{
    bool plain = !s || s == tapsyms().empty || s == tapsyms().intsym || s == tapsyms().floatsym ||
                 s == tapsyms().list;
    std::string args = message_text(s, ac, av);
    char text[kPostChars];
    // A null selector counts as plain, so s is not read here then. snprintf ends the text within
    // the array, leaving at most 4095 characters.
    std::snprintf(text, sizeof text, "(%s %s) %s %s", str_tr("to"), object_classname(x->destination)->s_name,
                  plain ? "" : s->s_name, args.c_str());
    kivcore_object_poststring(&x->ob, 4, 7, text);
}

// Runs on the sender's thread, so it must stay short under the lock and leave notifying to the
// main thread.
void wiretap_monitor(t_wiretap *x, t_symbol *s, long ac, t_atom *av)
{
    if (!g_kiv_trace)
        return;
    // classify reads the first atom when the count is above 0, so a missing array has to mean a
    // count of 0.
    if (ac < 0 || !av)
        ac = 0;
    Classified message = classify(s, ac, av);
    long n = message.size();
    {
        std::lock_guard<std::mutex> hold(*x->lock);
        // The block only grows, so a steady stream of messages does not allocate. The old atoms
        // are not carried over, since the new message replaces them. Room for at least one atom is
        // kept, so last is set even after an empty message.
        if (x->lastcap < n || !x->last) {
            auto bytes = static_cast<t_ptr_size>(std::max(1L, n)) * sizeof(t_atom);
            auto *grown = reinterpret_cast<t_atom *>(sysmem_newptr(bytes));
            // Out of memory the previous message stays in place, and this one is neither counted
            // nor posted.
            if (!grown)
                return;
            sysmem_freeptr(x->last);
            x->last = grown;
            x->lastcap = std::max(1L, n);
        }
        t_atom *to = x->last;
        if (message.hashead)
            *to++ = message.head;
        std::copy(message.atoms, message.atoms + message.count, to);
        x->lastcount = n;
        ++x->count;
        if (x->recording && x->history)
            for (long i = 0; i < n; ++i)
                history_append(x->history, x->last + i);
    }
    // One notice on the main thread serves a burst of messages.
    if (!x->queued->exchange(true, std::memory_order_acq_rel))
        qelem_set(x->changed);
    // Comes after the lock is released, so building and posting the text does not keep the main
    // thread waiting for the stored data.
    if (x->flags & WIRETAP_PRINT)
        wiretap_post(x, s, ac, av);
}

// Hangs the watchpoint on its connection with its flags while tracing is
// on, and with none while it is off: an untraced message then passes the
// cord as fast as through any other. Called again whenever tracing is
// switched (wiretap_redraw).
void wiretap_arm(t_wiretap *x)
{
    if (x->outlet)
        outlet_addmonitor(x->outlet, &x->ob, x->receiver, tapsyms().monitor, g_kiv_trace ? x->flags : 0);
}

// The dependants (the cord) hear of the new message on the main thread.
void wiretap_changed(t_wiretap *x)
{
    // Cleared before the dependants are told: a message that arrives while they read sets the
    // qelem again, whereas clearing afterwards could lose its notice.
    x->queued->store(false, std::memory_order_release);
    if (t_object *attr = static_cast<t_object *>(object_attr_get(x, tapsyms().lastmessage)))
        object_notify(x, tapsyms().attr_modified, attr);
}

// ---- Attributes and messages -------------------------------------------------------------------

t_kiv_err lastmessage_get(t_wiretap *x, t_object *, long *ac, t_atom **av)
{
    // Held from reading the length to the end of the copy, so the sender can neither replace nor
    // free the block in between.
    std::lock_guard<std::mutex> hold(*x->lock);
    long n = x->lastcount;
    if (n <= 0) {
        *ac = 0;
        return KIV_ERR_NONE;
    }
    // On entry *ac is the room in the caller's array. With room for 2 and a message of 3 atoms a
    // new block is made, and *ac then says 3.
    if (!*av || *ac < n) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(n) * sizeof(t_atom)));
        if (!*av)
            return KIV_ERR_OUT_OF_MEM;
    }
    std::copy(x->last, x->last + n, *av);
    *ac = n;
    return KIV_ERR_NONE;
}

// Accepts and ignores any value, so setting the last message changes nothing and reports no error.
t_kiv_err lastmessage_set(t_wiretap *, t_object *, long, t_atom *) { return KIV_ERR_NONE; }

t_kiv_err count_get(t_wiretap *x, t_object *, long *ac, t_atom **av)
{
    // The allocation comes before the lock, which then covers only the reading of the number.
    if (!*av || *ac < 1) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
        if (!*av)
            return KIV_ERR_OUT_OF_MEM;
    }
    std::lock_guard<std::mutex> hold(*x->lock);
    atom_setlong(*av, x->count);
    *ac = 1;
    return KIV_ERR_NONE;
}

t_kiv_err flags_set(t_wiretap *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_GENERIC;
    x->flags = static_cast<long>(atom_getlong(av));
    // The outlet was handed the flags when the watchpoint was armed, so it has to be given the new
    // ones.
    wiretap_arm(x);
    // The cord is not owned and may have gone bad since wiretap_new, hence the check before it is
    // told.
    if (x->cord && !object_isnogood(x->cord))
        jpatchline_notifychanged(reinterpret_cast<t_jpatchline *>(x->cord));
    return KIV_ERR_NONE;
}

// Also runs for a half-built watchpoint that wiretap_new gives up, which is not in the list yet;
// the search may therefore find nothing.
void wiretap_free(t_wiretap *x)
{
    give_id(x->id);
    auto at = std::find(s_tap.list.begin(), s_tap.list.end(), x);
    if (at != s_tap.list.end())
        s_tap.list.erase(at);
    // The qelem goes before the queued flag, because its function writes that flag.
    if (x->changed)
        qelem_free(x->changed);
    sysmem_freeptr(x->last);
    // The history goes before the mutex, which it points to but does not own.
    if (x->history)
        object_free(x->history);
    delete x->lock;
    delete x->queued;
    if (s_tap.list.empty() && g_kiv_trace) {
        if (s_tap.trace_enable)
            s_tap.trace_enable(0);
        else
            g_kiv_trace = 0;
    }
}

void wiretap_remove_method(t_wiretap *x) { wiretap_remove(&x->ob); }

// Neither class gets a constructor: wiretap_new and history_new fill the fields. tapclass is set
// last, so wiretap_new returns null until all attributes are there.
void wiretap_initclass()
{
    auto h = classbuild<t_history>::make<nullptr, history_free>("history");
    s_tap.historyclass = h.klass();
    auto b = classbuild<t_wiretap>::make<nullptr, wiretap_free>("wiretap");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    b.addmethod<wiretap_monitor, A_CANT>("monitor");
    b.addmethod<wiretap_remove_method, A_CANT>("remove");
    b.addmethod<wiretap_info, A_CANT>("info");
    using Build = classbuild<t_wiretap>;
    class_addattr(c, attr_offset_new("id", gensym("long"), 0x202, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_wiretap, id))));
    class_addattr(c, attr_offset_new("flags", gensym("long"), 0, nullptr, Build::setter<flags_set>(),
                                     static_cast<long>(offsetof(t_wiretap, flags))));
    // Read through count_get instead of straight from the field, so that the read takes the lock.
    class_addattr(c, attr_offset_new("count", gensym("long"), 0x202,
                                     Build::getter<count_get>(), nullptr, static_cast<long>(offsetof(t_wiretap, count))));
    class_addattr(c, attr_offset_array_new("lastmessage", gensym("atom"), 32767, 0, Build::getter<lastmessage_get>(),
                                           Build::setter<lastmessage_set>(), 0, 0));
    s_tap.tapclass = c;
}

}  // namespace

// Run by the patcher interface library's start-up.
void wiretap_startup() { wiretap_initclass(); }

// ---- The watchpoint's life ------------------------------------------------------------------------

t_object *wiretap_new(void *outlet, t_object *source, t_object *destination, void *receiver, t_object *patcher,
                      t_object *cord, long id, long flags)
{
    KIV_ASSERT_MAIN_THREAD();
    auto *x = s_tap.tapclass ? static_cast<t_wiretap *>(object_alloc(s_tap.tapclass)) : nullptr;
    if (!x)
        return nullptr;
    x->lock = new (std::nothrow) std::mutex;
    x->queued = new (std::nothrow) std::atomic<bool>(false);
    x->history = history_new(kHistoryCapacity);
    x->changed = qelem_new_typed<wiretap_changed>(x);
    // Checked before an id is taken or the outlet armed, so giving up here leaves neither behind.
    if (!x->lock || !x->queued || !x->history || !x->changed) {
        object_free(x);
        return nullptr;
    }
    // Shares the watchpoint's mutex, so one lock covers the last message, the count and the
    // history. It must be set before arming.
    x->history->lock = x->lock;
    x->id = take_id(id);
    x->senderclass = source ? object_classname(source) : tapsyms().empty;
    x->patcher = patcher;
    x->source = source;
    x->destination = destination;
    x->cord = cord;
    x->outlet = outlet;
    x->receiver = receiver;
    x->recording = 1;
    x->flags = flags;
    // From here on messages may arrive on another thread, so all that wiretap_monitor uses has to
    // be in place by now.
    wiretap_arm(x);
    object_register(tapsyms().nobox, symbol_unique(), x);
    list_insert(x);
    // Told last, when the watchpoint has its id and can be found in the list.
    if (s_tap.viewer_added)
        s_tap.viewer_added(&x->ob);
    return &x->ob;
}

// Only takes the monitor off the outlet. The id, the list entry and the memory are given up in
// wiretap_free, when the object is freed.
void wiretap_remove(t_object *x)
{
    KIV_ASSERT_MAIN_THREAD();
    t_wiretap *w = x ? tap(x) : nullptr;
    if (w && w->outlet)
        outlet_removemonitor(w->outlet, w->receiver, tapsyms().monitor, w->flags);
}

void wiretap_info(t_object *x, t_object **source, long *id)
{
    if (source)
        *source = x ? tap(x)->source : nullptr;
    if (id)
        *id = x ? static_cast<long>(tap(x)->id) : 0;
}

// The number of listed watchpoints, and so the upper bound for the index of wiretap_nth.
long wiretap_count()
{
    KIV_ASSERT_MAIN_THREAD();
    return static_cast<long>(s_tap.list.size());
}

extern "C" void wiretap_redraw()
{
    KIV_ASSERT_MAIN_THREAD();
    for (t_wiretap *x : s_tap.list) {
        // Arming again passes either the flags or 0 to the outlet, according to the trace flag at
        // this moment.
        wiretap_arm(x);
        if (x->cord && !object_isnogood(x->cord))
            jpatchline_notifychanged(reinterpret_cast<t_jpatchline *>(x->cord));
        // Who shows the watchpoint draws it anew too (tracing changes its
        // look in the Watchpoints window).
        object_notify(&x->ob, gensym("redraw"), nullptr);
    }
}

// The history still belongs to the watchpoint and is freed with it, so the caller must not free
// it.
t_object *wiretap_history(t_object *x) { return x ? &tap(x)->history->ob : nullptr; }

// Gives the text of the oldest atoms, at most count of them (all when count is 0 or less), in a
// block the caller frees. Null for an empty history or when no text can be made.
char *history_totext_count(t_object *history, long count, long flags, long size)
{
    auto *h = reinterpret_cast<t_history *>(history);
    if (!h)
        return nullptr;
    std::vector<t_atom> atoms;
    if (h->lock) {
        // Only the copy is made under the lock; turning the atoms into text comes later, so the
        // sender does not wait for it.
        std::lock_guard<std::mutex> hold(*h->lock);
        atoms = history_atoms(h);
    } else {
        atoms = history_atoms(h);
    }
    if (count > 0 && count < static_cast<long>(atoms.size()))
        atoms.resize(static_cast<size_t>(count));
    long textsize = 0;
    char *text = nullptr;
    if (atoms.empty() ||
        atom_gettext(static_cast<long>(atoms.size()), atoms.data(), &textsize, &text, flags) != 0 || !text)
        return nullptr;
    // size counts the closing zero: "hello" with size 4 is cut to "hel". A size of 0 or less means
    // no limit.
    if (size > 0 && static_cast<long>(std::strlen(text)) >= size)
        text[size - 1] = 0;
    return text;
}

void wiretap_set_tracehook(void (*trace_enable)(long state))
{
    KIV_ASSERT_MAIN_THREAD();
    s_tap.trace_enable = trace_enable;
}

extern "C" void wiretap_set_dictionary_hook(char *(*totext)(t_symbol *name)) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // Pairs with the acquiring load in message_text, since posts read the hook on the senders'
    // threads.
    s_tap.dictionarytext.store(totext, std::memory_order_release);
}

void wiretap_set_viewerhook(void (*added)(t_object *wiretap))
{
    KIV_ASSERT_MAIN_THREAD();
    s_tap.viewer_added = added;
}

// ---- What the Watchpoints window reads ------------------------------------------------------

t_symbol *wiretap_senderclass(t_object *x) { return x ? tap(x)->senderclass : nullptr; }
t_object *wiretap_patcher(t_object *x) { return x ? tap(x)->patcher : nullptr; }
t_object *wiretap_cord(t_object *x) { return x ? tap(x)->cord : nullptr; }
long wiretap_id(t_object *x) { return x ? static_cast<long>(tap(x)->id) : 0; }
long wiretap_flags(t_object *x) { return x ? tap(x)->flags : 0; }

t_atom_long wiretap_getcount(t_object *x)
{
    if (!x)
        return 0;
    // The sender's thread may be counting at this moment, so the read takes the lock.
    std::lock_guard<std::mutex> hold(*tap(x)->lock);
    return tap(x)->count;
}

void wiretap_resetcount(t_object *x)
{
    if (!x)
        return;
    // Clears only the count; the last message and the history stay.
    std::lock_guard<std::mutex> hold(*tap(x)->lock);
    tap(x)->count = 0;
}

long wiretap_recording(t_object *x) { return x ? tap(x)->recording : 0; }

void wiretap_setrecording(t_object *x, long on)
{
    if (!x)
        return;
    // wiretap_monitor reads the switch under this lock, so a message is recorded either whole or
    // not at all.
    std::lock_guard<std::mutex> hold(*tap(x)->lock);
    tap(x)->recording = on ? 1 : 0;
}

// With id 0, which several watchpoints may share, the one added first among those still listed is
// returned.
t_object *wiretap_find(long id)
{
    KIV_ASSERT_MAIN_THREAD();
    for (t_wiretap *x : s_tap.list)
        if (x->id == id)
            return &x->ob;
    return nullptr;
}

// The index counts from 0 in order of ids and shifts when watchpoints come or go, so it is no
// lasting handle.
t_object *wiretap_nth(long index)
{
    KIV_ASSERT_MAIN_THREAD();
    if (index < 0 || index >= static_cast<long>(s_tap.list.size()))
        return nullptr;
    return &s_tap.list[static_cast<size_t>(index)]->ob;
}

// Fills out with the newest atom first and returns how many were written: from 1 2 3 with count 2
// it gives 3, 2. The array must have room for count atoms.
long history_newest(t_object *history, long count, t_atom *out)
{
    auto *h = reinterpret_cast<t_history *>(history);
    if (!h || count <= 0 || !out)
        return 0;
    std::vector<t_atom> atoms;
    if (h->lock) {
        std::lock_guard<std::mutex> hold(*h->lock);
        atoms = history_atoms(h);
    } else {
        atoms = history_atoms(h);
    }
    long n = std::min(count, static_cast<long>(atoms.size()));
    for (long i = 0; i < n; ++i)
        out[i] = atoms[atoms.size() - 1 - static_cast<size_t>(i)];
    return n;
}

long history_length(t_object *history)
{
    auto *h = reinterpret_cast<t_history *>(history);
    if (!h)
        return 0;
    // A history without a watchpoint has no lock and is read directly.
    if (!h->lock)
        return h->length;
    std::lock_guard<std::mutex> hold(*h->lock);
    return h->length;
}

void history_clear(t_object *history)
{
    auto *h = reinterpret_cast<t_history *>(history);
    if (!h)
        return;
    // Starts without a mutex, so a history that has none is cleared by the same lines.
    std::unique_lock<std::mutex> hold;
    if (h->lock)
        hold = std::unique_lock<std::mutex>(*h->lock);
    h->length = 0;
    // start has to go back with length: left at 5, say, it would make history_atoms treat the ring
    // as full and return old atoms.
    h->start = 0;
}
