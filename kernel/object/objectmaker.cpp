// The object maker: the static object whose message list holds one creator
// per object name that the legacy creation path makes, and "anything" for
// names to be loaded. A typed send to it with a name and atoms creates the
// object (dispatch calls its creators without an object argument and keeps
// the result as the newest object). It is an instance of the legacy
// creation class "#N", built through the older class-building calls, and
// the symbol "#N" is bound to it.
#include <cstring>

#include <atomic>

#include "kernel/base/kernel_symbols.h"
#include "kernel/object/class_seams.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/classdefer_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/object_internal.h"
#include "kernel/services/interfaces.h"
#include "kiv/atom.h"
#include "kiv/oldclass.h"
#include "kiv/setclock.h"
#include "kiv/symbol.h"

// Empty until objectmaker_init builds it.
t_object g_kiv_qnewobj = {nullptr, 0, nullptr, nullptr};

namespace {

struct ObjectMakerState {
    // The class variable of "#N"; filled once at early start-up.
    t_messlist *classvar = nullptr;
    // The application's maker of its own object, installed before the
    // kernel starts (main thread); none in a kernel without the application.
    void (*appobject_init)() = nullptr;
};

ObjectMakerState s_objectmaker;

void *newload_none(t_symbol *, long, t_atom *) { return nullptr; }
void *vpatcher_none(t_atom_long, t_atom_long, t_atom_long, t_atom_long) { return nullptr; }

// The patcher part's creators, installed at its start-up and read by every
// creation (which may run on the scheduler's thread).
struct ObjectMakerSeams {
    std::atomic<void *(*)(t_symbol *, long, t_atom *)> newload{newload_none};
    std::atomic<void *(*)(t_atom_long, t_atom_long, t_atom_long, t_atom_long)> vpatcher{vpatcher_none};
};

ObjectMakerSeams s_makerseams;

void *none_long(t_atom_long) { return nullptr; }
void *none_gimme(t_symbol *, long, t_atom *) { return nullptr; }
void *none_float(double) { return nullptr; }
void *none_void() { return nullptr; }
void *none_twosyms(t_symbol *, t_symbol *) { return nullptr; }

constexpr objectmaker_words kNoWords = {none_long,  none_gimme, none_gimme, none_float, none_gimme, none_gimme,
                                        none_gimme, none_gimme, none_gimme, none_gimme, none_void,  none_twosyms};

// The legacy words' creators, installed by several parts at their start-up
// and read by every creation (which may run on the scheduler's thread).
struct ObjectMakerWords {
    std::atomic<void *(*)(t_atom_long)> vpreset{none_long};
    std::atomic<void *(*)(t_symbol *, long, t_atom *)> picture{none_gimme};
    std::atomic<void *(*)(t_symbol *, long, t_atom *)> comlet{none_gimme};
    std::atomic<void *(*)(double)> real{none_float};
    std::atomic<void *(*)(t_symbol *, long, t_atom *)> unpack{none_gimme};
    std::atomic<void *(*)(t_symbol *, long, t_atom *)> swap{none_gimme};
    std::atomic<void *(*)(t_symbol *, long, t_atom *)> fswap{none_gimme};
    std::atomic<void *(*)(t_symbol *, long, t_atom *)> select{none_gimme};
    std::atomic<void *(*)(t_symbol *, long, t_atom *)> vtable{none_gimme};
    std::atomic<void *(*)(t_symbol *, long, t_atom *)> seq{none_gimme};
    std::atomic<void *(*)()> stripnote{none_void};
    std::atomic<void *(*)(t_symbol *, t_symbol *)> opened{none_twosyms};
};

ObjectMakerWords s_words;

template <typename F>
F word_load(std::atomic<F> ObjectMakerWords::*member)
{
    return (s_words.*member).load(std::memory_order_acquire);
}

objectmaker_words current_words()
{
    return {word_load(&ObjectMakerWords::vpreset), word_load(&ObjectMakerWords::picture),
            word_load(&ObjectMakerWords::comlet),  word_load(&ObjectMakerWords::real),
            word_load(&ObjectMakerWords::unpack),  word_load(&ObjectMakerWords::swap),
            word_load(&ObjectMakerWords::fswap),   word_load(&ObjectMakerWords::select),
            word_load(&ObjectMakerWords::vtable),  word_load(&ObjectMakerWords::seq),
            word_load(&ObjectMakerWords::stripnote), word_load(&ObjectMakerWords::opened)};
}

// The creator behind a word, once the set-up that installs it (when it is
// deferred, listing the word under "#N") has run.
template <auto Member>
auto word(const char *name, const char *other = nullptr)
{
    class_deferred_run_maker(name);
    if (other)
        class_deferred_run_maker(other);
    return (s_words.*Member).load(std::memory_order_acquire);
}

void *word_vpreset(t_atom_long n) { return word<&ObjectMakerWords::vpreset>("vpreset")(n); }
void *word_picture(t_symbol *s, long ac, t_atom *av)
{
    return word<&ObjectMakerWords::picture>("picture")(s, ac, av);
}
void *word_comlet(t_symbol *s, long ac, t_atom *av) { return word<&ObjectMakerWords::comlet>("comlet")(s, ac, av); }
void *word_real(double f) { return word<&ObjectMakerWords::real>("float", "f")(f); }
void *word_unpack(t_symbol *s, long ac, t_atom *av) { return word<&ObjectMakerWords::unpack>("unpack")(s, ac, av); }
void *word_swap(t_symbol *s, long ac, t_atom *av) { return word<&ObjectMakerWords::swap>("swap")(s, ac, av); }
void *word_fswap(t_symbol *s, long ac, t_atom *av) { return word<&ObjectMakerWords::fswap>("fswap")(s, ac, av); }
void *word_select(t_symbol *s, long ac, t_atom *av) { return word<&ObjectMakerWords::select>("select", "sel")(s, ac, av); }
void *word_vtable(t_symbol *s, long ac, t_atom *av) { return word<&ObjectMakerWords::vtable>("vtable")(s, ac, av); }
void *word_seq(t_symbol *s, long ac, t_atom *av) { return word<&ObjectMakerWords::seq>("seq")(s, ac, av); }
void *word_stripnote() { return word<&ObjectMakerWords::stripnote>("stripnote")(); }
void *word_opened(t_symbol *type, t_symbol *name)
{
    return word<&ObjectMakerWords::opened>("opened")(type, name);
}
void *word_setclock(t_symbol *s, long ac, t_atom *av) { return setclock_new(s, ac, av); }

// The creator of names to be loaded: the patcher part's loader makes an
// object of the class, abstraction or patcher file of that name. Until it
// is installed nothing can be loaded: nothing is made.
void *objectmaker_newload(t_symbol *s, long ac, t_atom *av)
{
    // A creator of this name that a set-up not yet run adds (here or on
    // another thread meanwhile): the send goes to the creator, as it would
    // have.
    if (t_messlist *m = objectmaker_find(s))
        return typedmess_fun(&g_kiv_qnewobj, m, s, ac, av);
    return s_makerseams.newload.load(std::memory_order_acquire)(s, ac, av);
}

void *objectmaker_vpatcher(t_atom_long left, t_atom_long top, t_atom_long right, t_atom_long bottom)
{
    return s_makerseams.vpatcher.load(std::memory_order_acquire)(left, top, right, bottom);
}

// The definition of "#N": no free method, a bare header, "anything" first,
// then the legacy words in their fixed order (old-style classes named like
// a word from "picture" on take its entry as their creation entry).
void objectmaker_define()
{
    using build = classbuild<t_object>;
    build::c_new<nullptr>(gensym("#N"), 0, 0);
    build::c_addcreator<objectmaker_newload, A_GIMME>(ps_anything);
    build::c_addcreator<objectmaker_vpatcher>(gensym("vpatcher"));
    build::c_addcreator<word_vpreset, A_DEFLONG>(gensym("vpreset"));
    build::c_addcreator<word_picture, A_GIMME>(gensym("picture"));
    build::c_addcreator<word_comlet, A_GIMME>(gensym("comlet"));
    build::c_addcreator<word_real, A_DEFFLOAT>(gensym("f"));
    build::c_addcreator<word_real, A_DEFFLOAT>(gensym("float"));
    build::c_addcreator<word_unpack, A_GIMME>(gensym("unpack"));
    build::c_addcreator<word_swap, A_GIMME>(gensym("swap"));
    build::c_addcreator<word_fswap, A_GIMME>(gensym("fswap"));
    build::c_addcreator<word_select, A_GIMME>(gensym("select"));
    build::c_addcreator<word_select, A_GIMME>(gensym("sel"));
    build::c_addcreator<word_vtable, A_GIMME>(gensym("vtable"));
    build::c_addcreator<word_seq, A_GIMME>(gensym("seq"));
    build::c_addcreator<word_stripnote>(gensym("stripnote"));
    build::c_addcreator<word_setclock, A_GIMME>(gensym("setclock"));
    build::c_addcreator<word_opened, A_DEFSYM, A_DEFSYM>(gensym("opened"));
}

}  // namespace

void objectmaker_init()
{
    if (g_kiv_qnewobj.o_messlist)
        return;
    auto *x = static_cast<t_object *>(obj_new(&s_objectmaker.classvar, classbuild_callback<objectmaker_define, void>()));
    if (!x)
        return;
    g_kiv_qnewobj = *x;
    freeobject(x);
    gensym("#N")->s_thing = &g_kiv_qnewobj;
}

t_messlist *objectmaker_find(t_symbol *name)
{
    if (!name || name == ps_anything || !g_kiv_qnewobj.o_messlist)
        return nullptr;
    class_deferred_run_maker(name);
    for (t_messlist *m = g_kiv_qnewobj.o_messlist; m->m_sym; ++m) {
        if (m->m_sym == name)
            return m;
    }
    return nullptr;
}

namespace {

template <typename F>
void *installed(F fn, F none)
{
    return fn == none ? nullptr : reinterpret_cast<void *>(fn);
}

// A word's installed creator, null while none is; false when the name is
// no word.
bool word_creator(t_symbol *name, const objectmaker_words &w, void **creator)
{
    const struct {
        const char *name;
        void *creator;
    } words[] = {
        {"vpreset", installed(w.vpreset, none_long)}, {"picture", installed(w.picture, none_gimme)},
        {"comlet", installed(w.comlet, none_gimme)},  {"f", installed(w.real, none_float)},
        {"float", installed(w.real, none_float)},      {"unpack", installed(w.unpack, none_gimme)},
        {"swap", installed(w.swap, none_gimme)},       {"fswap", installed(w.fswap, none_gimme)},
        {"select", installed(w.select, none_gimme)},   {"sel", installed(w.select, none_gimme)},
        {"vtable", installed(w.vtable, none_gimme)},   {"seq", installed(w.seq, none_gimme)},
        {"stripnote", installed(w.stripnote, none_void)}, {"opened", installed(w.opened, none_twosyms)},
    };
    for (const auto &word : words) {
        if (std::strcmp(name->s_name, word.name) == 0) {
            *creator = word.creator;
            return true;
        }
    }
    return false;
}

}  // namespace

void objectmaker_creators(void (*fn)(t_symbol *name, void *creator, void *arg), void *arg)
{
    const objectmaker_words w = current_words();
    // Entry 0 is the class's own.
    for (t_messlist *m = g_kiv_qnewobj.o_messlist ? g_kiv_qnewobj.o_messlist + 1 : nullptr; m && m->m_sym; ++m) {
        void *creator = reinterpret_cast<void *>(m->m_fun);
        word_creator(m->m_sym, w, &creator);
        fn(m->m_sym, creator, arg);
    }
}

void objectmaker_set_seams(const objectmaker_seams *seams)
{
    s_makerseams.newload.store(seams && seams->newload ? seams->newload : newload_none, std::memory_order_release);
    s_makerseams.vpatcher.store(seams && seams->vpatcher ? seams->vpatcher : vpatcher_none,
                                std::memory_order_release);
}

void objectmaker_set_words(const objectmaker_words *words)
{
    using W = objectmaker_words;
    const W next = seams_merge<&W::vpreset, &W::picture, &W::comlet, &W::real, &W::unpack, &W::swap, &W::fswap,
                               &W::select, &W::vtable, &W::seq, &W::stripnote, &W::opened>(
        words ? current_words() : kNoWords, words);
    s_words.vpreset.store(next.vpreset, std::memory_order_release);
    s_words.picture.store(next.picture, std::memory_order_release);
    s_words.comlet.store(next.comlet, std::memory_order_release);
    s_words.real.store(next.real, std::memory_order_release);
    s_words.unpack.store(next.unpack, std::memory_order_release);
    s_words.swap.store(next.swap, std::memory_order_release);
    s_words.fswap.store(next.fswap, std::memory_order_release);
    s_words.select.store(next.select, std::memory_order_release);
    s_words.vtable.store(next.vtable, std::memory_order_release);
    s_words.seq.store(next.seq, std::memory_order_release);
    s_words.stripnote.store(next.stripnote, std::memory_order_release);
    s_words.opened.store(next.opened, std::memory_order_release);
}

extern "C" void helpstring(void) noexcept {}

void m_obj_set_appobject_init(void (*fn)(void)) { s_objectmaker.appobject_init = fn; }

// The application's early start-up makes the object maker here, and the
// application object right after it, so that everything started later can
// reach "kiv" and its preferences.
extern "C" void m_obj_init(void) noexcept
{
    objectmaker_init();
    if (s_objectmaker.appobject_init)
        s_objectmaker.appobject_init();
}
