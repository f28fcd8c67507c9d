// Stand-ins for the audio framework's objects that the toolbar's audio
// items talk to: a mixer owner (started, exclusive, unique name, the
// "audiopower" command), the global mixer and the audio meter (both keep
// the "patcher" messages they got), the output gain control ("gain") and a
// meter whose "peakvalue" list the test sets. Test-only.
#ifndef KIV_TESTS_UI_TOOLBARS_MIXERDOUBLES_H
#define KIV_TESTS_UI_TOOLBARS_MIXERDOUBLES_H

#include <cstddef>
#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/registry.h"
#include "kiv/subclass.h"

namespace kivtest {

// Texts of what the doubles heard, shared by all of them.
inline std::vector<std::string> &mixer_heard()
{
    static std::vector<std::string> heard;
    return heard;
}

inline std::string mixer_atoms(long ac, t_atom *av)
{
    std::string s;
    for (long i = 0; i < ac; ++i) {
        if (i)
            s += " ";
        if (atom_gettype(av + i) == A_SYM)
            s += atom_getsym(av + i)->s_name;
        else
            s += std::to_string(atom_getlong(av + i));
    }
    return s;
}

struct MixerOwner {
    t_object ob;
    t_atom_long started;
    t_atom_long exclusive;
    t_symbol *unique;
};

inline t_kiv_err mixerowner_audiopower(MixerOwner *x, t_symbol *, long ac, t_atom *av, t_atom *)
{
    mixer_heard().push_back("audiopower " + mixer_atoms(ac, av));
    object_attr_setlong(x, gensym("started"), ac > 0 ? atom_getlong(av) : 0);
    return KIV_ERR_NONE;
}

inline MixerOwner *mixerowner_new(const char *unique)
{
    static t_kivclass *made = [] {
        auto b = classbuild<MixerOwner>::make<nullptr, nullptr>("kivtest_mixerowner");
        t_kivclass *c = b.klass();
        class_addattr(c, attr_offset_new("started", gensym("long"), 0, nullptr, nullptr, offsetof(MixerOwner, started)));
        class_addattr(c, attr_offset_new("exclusivepatcher", gensym("long"), 0, nullptr, nullptr,
                                         offsetof(MixerOwner, exclusive)));
        class_addattr(c, attr_offset_new("uniquename", gensym("symbol"), 0, nullptr, nullptr,
                                         offsetof(MixerOwner, unique)));
        class_addcommand(c, classbuild<MixerOwner>::entry<mixerowner_audiopower>().fn, nullptr, nullptr, "audiopower");
        b.registerclass("nobox");
        return c;
    }();
    auto *x = static_cast<MixerOwner *>(object_alloc(made));
    x->started = 0;
    x->exclusive = 0;
    x->unique = gensym(unique);
    object_register(gensym("nobox"), symbol_unique(), x);
    return x;
}

// "mixer_global" and "mixer_audiometer": they keep their "patcher"
// messages; the meter answers the peaks set in it.
struct MixerThing {
    t_object ob;
    long npeaks;
    t_atom peaks[4];
    double gain;
};

inline void mixerthing_patcher(MixerThing *x, t_symbol *, long ac, t_atom *av)
{
    mixer_heard().push_back(std::string(object_classname(x)->s_name) + " patcher " + mixer_atoms(ac, av));
}

inline void *mixerthing_new(t_symbol *s, long ac, t_atom *av);

inline t_kivclass *mixer_class(const char *name)
{
    auto b = classbuild<MixerThing>::make<mixerthing_new, nullptr>(name);
    t_kivclass *c = b.klass();
    b.addmethod<mixerthing_patcher>("patcher");
    class_addattr(c, attr_offset_array_new("peakvalue", gensym("atom"), 4, 0, nullptr, nullptr,
                                           offsetof(MixerThing, npeaks), offsetof(MixerThing, peaks)));
    class_addattr(c, attr_offset_new("gain", gensym("float64"), 0, nullptr, nullptr, offsetof(MixerThing, gain)));
    b.registerclass("nobox");
    return c;
}

inline t_kivclass *&mixer_class_slot(int i)
{
    static t_kivclass *slots[3] = {nullptr, nullptr, nullptr};
    return slots[i];
}

inline void *mixerthing_new(t_symbol *s, long ac, t_atom *av)
{
    int which = s == gensym("mixer_global") ? 0 : s == gensym("mixer_gaincontrol") ? 1 : 2;
    auto *x = static_cast<MixerThing *>(object_alloc(mixer_class_slot(which)));
    if (!x)
        return nullptr;
    x->npeaks = 0;
    x->gain = 0;
    mixer_heard().push_back(std::string(s->s_name) + " new " + mixer_atoms(ac, av));
    return x;
}

// The framework's three classes, registered once.
inline void register_mixer_classes()
{
    if (mixer_class_slot(0))
        return;
    mixer_class_slot(0) = mixer_class("mixer_global");
    mixer_class_slot(1) = mixer_class("mixer_gaincontrol");
    mixer_class_slot(2) = mixer_class("mixer_audiometer");
}

inline void set_peaks(t_object *meter, const std::vector<t_atom> &peaks)
{
    auto *x = reinterpret_cast<MixerThing *>(meter);
    x->npeaks = static_cast<long>(std::min<size_t>(peaks.size(), 4));
    for (long i = 0; i < x->npeaks; ++i)
        x->peaks[i] = peaks[static_cast<size_t>(i)];
}

}  // namespace kivtest

#endif
