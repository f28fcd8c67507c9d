// The "mappings" box, which offers a patcher's parameter mappings as
// messages (mapping mode on and off, the mappings window, reading and
// writing ".kivmap" files), and the MIDI output the mappings use: feedback
// to the ports with mapping output on, and opening the ports when MIDI
// mapping mode starts. The output is installed at start-up, as mappings
// reach MIDI whether or not a "mappings" box exists.
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/class.h"
#include "kiv/message.h"
#include "kiv/parameter.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "kiv/sysmidi.h"
#include "objects/midi/sysmidi.h"
#include "objects/stdobj.h"

namespace {

// ---- MIDI output of the mappings -----------------------------------------------------------

long mapping_has_outgoing() { return sysmidi_has_outgoing_mapping(); }

// A port's channels are its offset to 15 above it: a message for a channel
// outside them is not the port's to send (its status byte would name
// another channel).
void mapping_send(const unsigned char (*messages)[3], long count, t_atom_long channel)
{
    t_midiportinfo **ports = nullptr;
    if (sysmidi_getindexedports(0, &ports) <= 0 || !ports) {
        sysmem_freeptr(ports);
        return;
    }
    for (t_midiportinfo **p = ports; *p; ++p) {
        t_midiportinfo *port = *p;
        t_atom_long local = channel - port->chanoffset;
        if (!port->mapping || local < 0 || local > 15)
            continue;
        for (long i = 0; i < count; ++i)
            sysmidi_sendbytes(port, 3, (messages[i][0] & 0xF0) | static_cast<long>(local), messages[i][1],
                              messages[i][2]);
    }
    sysmem_freeptr(ports);
}

void mapping_openports() { sysmidi_openports(nullptr); }

const t_parameter_map_midiout kMidiOut = {mapping_has_outgoing, mapping_send, mapping_openports};

void mappings_midiout() { parameter_map_set_midiout(&kMidiOut); }

// ---- The box -------------------------------------------------------------------------------

struct t_mappings {
    t_object ob;
    t_object *patcher;  // found on first use
    t_symbol *file;
};

t_kivclass *s_mappings_class = nullptr;

t_object *patcher_of(t_mappings *x)
{
    if (!x->patcher) {
        t_object *p = nullptr;
        if (object_obex_lookup(x, gensym("#P"), &p) == 0)
            x->patcher = p;
    }
    return x->patcher;
}

void *mappings_new(t_symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<t_mappings *>(object_alloc(s_mappings_class));
    if (!x)
        return nullptr;
    x->file = gensym("");
    attr_args_process(x, static_cast<short>(ac), av);
    return x;
}

void enablemapping(t_mappings *x, t_symbol *s, long ac, t_atom *av)
{
    if (ac < 1 || !av || atom_gettype(av) == A_SYM)
        return;
    if (t_object *p = patcher_of(x))
        parameter_map_mappingenabled(p, s, atom_getlong(av));
}

void mappings_dblclick(t_mappings *x)
{
    if (t_object *p = patcher_of(x))
        parameter_map_showmappings(p);
}

void mappings_doopen(t_mappings *x, t_symbol *, short, t_atom *) { mappings_dblclick(x); }

void mappings_open(t_mappings *x) { defer(x, stdobj_fn(mappings_doopen), nullptr, 0, nullptr); }

t_symbol *file_argument(short ac, t_atom *av)
{
    return ac > 0 && av && atom_gettype(av) == A_SYM ? atom_getsym(av) : gensym("");
}

void mappings_doread(t_mappings *x, t_symbol *, short ac, t_atom *av)
{
    if (t_object *p = patcher_of(x))
        parameter_map_loadmappings(p, file_argument(ac, av));
}

void mappings_dowrite(t_mappings *x, t_symbol *, short ac, t_atom *av)
{
    if (t_object *p = patcher_of(x))
        parameter_map_savemappings(p, file_argument(ac, av));
}

void mappings_read(t_mappings *x, t_symbol *s, long ac, t_atom *av)
{
    defer(x, stdobj_fn(mappings_doread), s, static_cast<short>(ac), av);
}

void mappings_write(t_mappings *x, t_symbol *s, long ac, t_atom *av)
{
    defer(x, stdobj_fn(mappings_dowrite), s, static_cast<short>(ac), av);
}

// Setting the file reads it; the attribute keeps what it held, so the
// file a patch names is read again at each load without being taken as a
// setting the box changed.
t_kiv_err mappings_setfile(t_mappings *x, t_object *, long ac, t_atom *av)
{
    t_symbol *name = ac > 0 && av ? atom_getsym(av) : gensym("");
    if (!name || !*name->s_name) {
        x->file = gensym("");
        return KIV_ERR_NONE;
    }
    t_atom a;
    atom_setsym(&a, name);
    defer(x, stdobj_fn(mappings_doread), gensym("read"), 1, &a);
    return KIV_ERR_NONE;
}

void mappings_initclass()
{
    auto b = classbuild<t_mappings>::make<mappings_new, nullptr, A_GIMME>("mappings");
    b.addmethod<enablemapping, A_GIMME>("midi");
    b.addmethod<enablemapping, A_GIMME>("key");
    b.addmethod<mappings_open>("open");
    b.addmethod<mappings_dblclick, A_CANT>("dblclick");
    b.addmethod<mappings_read, A_GIMME>("read");
    b.addmethod<mappings_write, A_GIMME>("write");
    t_kivclass *c = b.klass();
    t_object *attr = attr_offset_new("file", gensym("symbol"), 0, nullptr,
                                     classbuild<t_mappings>::setter<mappings_setfile>(), offsetof(t_mappings, file));
    if (attr && class_addattr(c, attr) != 0)
        object_free(attr);
    class_attr_addattr_format(c, "file", "label", gensym("symbol"), 0, "s", gensym("Mappings File"));
    class_attr_addattr_format(c, "file", "style", gensym("symbol"), 0, "s", gensym("file"));
    class_attr_addattr_parse(c, "file", "save", gensym("long"), 0, "1");
    b.registerclass("box");
    s_mappings_class = c;
}

constexpr class_deferred_name kMappingsNames[] = {{"box", "mappings"}};

}  // namespace

KIV_BUILTIN_FAMILY("mappings", 360, mappings_initclass, kMappingsNames, mappings_midiout);
