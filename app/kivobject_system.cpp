// The application object's system and environment messages: what system,
// architecture, mode and version patches run under (the answers stay the
// ones patches were written against), messages relayed to the application
// object itself, to the MIDI layer or to a named object, the audio engine's
// status, settings of the console, contexts, package build state and the
// memory layer.
#include "app/appfunctions.h"
#include "app/kivobject.h"
#include "kernel/object/dispatch_internal.h"
#include "kiv/attr.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "objects/midi/sysmidi.h"

namespace {

// Relays the second atom's symbol with the atoms after it to the object.
void relay(t_object *to, long ac, t_atom *av)
{
    if (ac >= 2 && atom_gettype(av + 1) == A_SYM)
        typedmess(to, atom_getsym(av + 1), static_cast<short>(ac - 2), av + 2);
}

void kiv_system(t_kivapp *x, t_symbol *, long ac, t_atom *av)
{
    if (ac >= 2 && atom_gettype(av) == A_SYM && atom_getsym(av) == gensym("macintosh"))
        relay(&x->ob, ac, av);
}

void kiv_getsystem(t_kivapp *, t_symbol *receiver) { kivobj_answer(receiver, gensym("macintosh"), 0, nullptr); }

void kiv_getarch(t_kivapp *, t_symbol *receiver) { kivobj_answer(receiver, gensym("x64"), 0, nullptr); }

void kiv_runtime(t_kivapp *x, t_symbol *, long ac, t_atom *av)
{
    if (ac >= 2 && atom_gettype(av) == A_LONG && atom_getlong(av) != 0)
        relay(&x->ob, ac, av);
}

void kiv_getruntime(t_kivapp *, t_symbol *receiver) { kivobj_answer_long(receiver, 1); }

void kiv_getversion(t_kivapp *, t_symbol *receiver) { kivobj_answer_long(receiver, static_cast<short>(kivversion())); }

long kiv_appsupport_path(t_kivapp *) { return path_appsupport_kivfolder(); }

void kiv_safemode(t_kivapp *, t_atom_long on) { g_kiv_safemode = on != 0; }

const char *kiv_getpattr_separator(t_kivapp *) { return "::"; }

// The plug-in scanner binds its progress functions to these names while it
// runs.
long kiv_vstscan_getprogress(t_kivapp *)
{
    t_object *fn = gensym("##setplugpath_vstscan_percent##")->s_thing;
    if (!fn)
        return -1;
    return dispatch_call<long>(reinterpret_cast<method>(static_cast<void *>(fn)), static_cast<void *>(nullptr));
}

void *kiv_vstscan_gettooltip(t_kivapp *)
{
    t_object *fn = gensym("##setplugpath_vstscan_progressmsg##")->s_thing;
    if (!fn)
        return nullptr;
    return dispatch_call<void *>(reinterpret_cast<method>(static_cast<void *>(fn)), static_cast<void *>(nullptr));
}

// Making one oscillator loads the audio extension, which binds "dsp".
void kiv_dspstatus(t_kivapp *, t_symbol *, long, t_atom *)
{
    if (!gensym("dsp")->s_thing && class_findbyname(gensym("box"), gensym("cycle~"))) {
        if (auto *osc = static_cast<t_object *>(object_new(gensym("box"), gensym("cycle~"))))
            object_free(osc);
    }
    if (t_object *dsp = kivobj_thing(gensym("dsp")))
        typedmess(dsp, gensym("status"), 0, nullptr);
}

// "midi": the rest goes to the MIDI layer ("#SM") as a message of its own.
void kiv_midi(t_kivapp *, t_symbol *, long ac, t_atom *av)
{
    t_object *sm = kivobj_thing(gensym("#SM"));
    if (ac < 1 || !av || atom_gettype(av) != A_SYM || !sm)
        return;
    object_method_typed(sm, atom_getsym(av), ac - 1, av + 1, nullptr);
}

void kiv_midilist(t_kivapp *) { sysmidi_listinfo(); }

void kiv_purgemididevices(t_kivapp *) { sysmidi_purge_missing(); }

void kiv_sendtonamed(t_kivapp *, t_symbol *, long ac, t_atom *av)
{
    if (ac < 2 || atom_gettype(av) != A_SYM)
        return;
    if (t_object *to = kivobj_thing(atom_getsym(av)))
        relay(to, ac, av);
}

void kiv_sendattr(t_kivapp *x, t_symbol *name, t_symbol *receiver)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(&x->ob, name, &ac, &av) == 0 && ac > 0)
        kivobj_answer(receiver, name, ac, av);
    sysmem_freeptr(av);
}

void kiv_kivinwmenu(t_kivapp *, t_atom_long on) { g_kiv_nostatusitem = on == 0; }

void kiv_notypeinfo(t_kivapp *, t_atom_long on) { g_kiv_notypeinfo = on != 0; }

void kiv_setcontext(t_kivapp *x, t_atom_long on) { utils_setcontext(x, on != 0); }

void kiv_usecontext(t_kivapp *, t_atom_long on) { utils_usecontext(on != 0); }

void kiv_setpbs(t_kivapp *x, t_symbol *state)
{
    x->pbs = state == gensym("development") ? state : gensym("production");
}

t_symbol *kiv_getpbs(t_kivapp *x) { return x->pbs; }

void kiv_debugipc(t_kivapp *, t_atom_long on) { g_kivremote_cpost_enable = on != 0; }

void kiv_dumpxpcolls(t_kivapp *, t_atom_long on) { xpcoll_setdebug(static_cast<long>(on)); }

void kiv_mempagealign(t_kivapp *, t_atom_long on) { sysmem_setmempagealign(on != 0); }

}  // namespace

void kivobj_system_messages(const kivbuild &b)
{
    kivobj_documented<kiv_system>(b, "system");
    kivobj_documented<kiv_getsystem>(b, "getsystem");
    kivobj_documented<kiv_getarch>(b, "getarch");
    kivobj_documented<kiv_runtime>(b, "runtime");
    kivobj_documented<kiv_getruntime>(b, "getruntime");
    kivobj_documented<kiv_getversion>(b, "getversion");
    kivobj_documented<kiv_appsupport_path, A_CANT>(b, "appsupport_path");
    b.addmethod<kiv_safemode>("safemode");
    b.addmethod<kiv_getpattr_separator, A_CANT>("getpattr_separator");
    b.addmethod<kiv_vstscan_getprogress, A_CANT>("vstscan_getprogress");
    b.addmethod<kiv_vstscan_gettooltip, A_CANT>("vstscan_gettooltip");
    kivobj_documented<kiv_midi>(b, "midi");
    b.addmethod<kiv_midilist>("midilist");
    b.addmethod<kiv_sendattr>("sendattr");
    kivobj_documented<kiv_kivinwmenu>(b, "kivinwmenu");
    kivobj_documented<kiv_notypeinfo>(b, "notypeinfo");
    b.addmethod<kiv_setcontext>("setcontext");
    b.addmethod<kiv_usecontext>("usecontext");
    b.addmethod<kiv_setpbs>("setpbs");
    b.addmethod<kiv_getpbs, A_CANT>("getpbs");
    b.addmethod<kiv_debugipc>("debugipc");
    b.addmethod<kiv_dumpxpcolls>("dumpxpcolls");
    b.addmethod<kiv_mempagealign, A_DEFLONG>("mempagealign");
}

// Added after the documentation mark is cleared: these carry no mark.
void kivobj_late_messages(const kivbuild &b)
{
    b.addmethod<kiv_dspstatus>("dspstatus");
    b.addmethod<kiv_sendtonamed>("sendtonamed");
    b.addmethod<kiv_purgemididevices>("purgemididevices");
}
