// seq's files: standard MIDI files through the jmidifile, a plain text form
// of one message per event ("time bytes;"), and the bytes of a MIDI file
// shown in a text editor. Reading, writing and dumping run on the main
// thread (deferred there), where the dialogs are. A sequence read is built
// whole beside the old one and then put in its place, so the playback on
// another thread sees either sequence, never one half made or freed.
#include <cstring>

#include "kernel/object/classbuild.h"
#include "kernel/services/interfaces.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/bytestream.h"
#include "kiv/class.h"
#include "kiv/midifile.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/strutil.h"
#include "kiv/sysmem.h"
#include "objects/midi/seq.h"
#include "objects/stdobj.h"

namespace {

constexpr t_fourcc kTypeMidi = 0x4D696469;  // 'Midi'
constexpr t_fourcc kTypeText = 0x54455854;  // 'TEXT'
// A name given to "write" is taken up to this many bytes.
constexpr long kWriteNameMax = 512;
// The most atoms one call adds to a message buffer.
constexpr long kAtomsPerCall = 512;

// Puts the sequence in place of the current one, which goes.
void replace_events(t_midiseq *x, t_jmidifile *fresh)
{
    t_jmidifile *old = nullptr;
    {
        std::lock_guard<std::mutex> hold(*x->lock);
        old = x->events;
        x->events = fresh;
    }
    if (old)
        object_free(old);
}

// ---- Reading ------------------------------------------------------------------------------

void read_midi(t_midiseq *x, const char *name, short path)
{
    t_jmidifile *fresh = jmidifile_new();
    if (fresh && jmidifile_read(fresh, name, path) == 0) {
        replace_events(x, fresh);
        return;
    }
    if (fresh)
        object_free(fresh);
    object_error(&x->ob, "%s: can't open", name);
}

// Message by message: an integer time, integer bytes, then ";". False at a
// message that does not end so; the events before it stay.
bool text_to_events(void *b, t_jmidifile *to)
{
    t_atom_long p1 = 0;
    t_atom_long p2 = 0;
    t_atom a;
    while (binbuf_getatom(b, &p1, &p2, &a) == 0 && atom_gettype(&a) == A_LONG) {
        const double time = static_cast<double>(atom_getlong(&a));
        for (;;) {
            if (binbuf_getatom(b, &p1, &p2, &a) != 0)
                return false;
            if (atom_gettype(&a) == A_SEMI)
                break;
            if (atom_gettype(&a) != A_LONG)
                return false;
            t_midifile_byte byte{time, static_cast<unsigned char>(atom_getlong(&a) & 0xFF)};
            jmidifile_addbyte(to, &byte);
        }
    }
    return true;
}

void read_text(t_midiseq *x, const char *name, short path)
{
    void *b = binbuf_new();
    if (!b)
        return;
    if (binbuf_read(b, name, path, 0) != 0) {
        object_error(&x->ob, "%s: read failed", name);
        object_free(b);
        return;
    }
    t_jmidifile *fresh = jmidifile_new();
    if (!fresh) {
        object_free(b);
        return;
    }
    object_post(&x->ob, "reading %s", name);
    const bool whole = text_to_events(b, fresh);
    replace_events(x, fresh);
    if (!whole)
        object_error(&x->ob, "bad MIDI file (truncated)");
    object_free(b);
}

void read_chosen(t_midiseq *x)
{
    char name[KIV_PATH_CHARS] = "";
    short path = 0;
    t_fourcc type = 0;
    t_fourcc types[2] = {kTypeMidi, kTypeText};
    if (interface_open_dialog(name, &path, &type, types, 2) != 0 || !name[0])
        return;
    if (type == kTypeMidi)
        read_midi(x, name, path);
    else
        read_text(x, name, path);
}

// ---- Writing -------------------------------------------------------------------------------

bool is_text_name(const char *name)
{
    const char *dot = std::strrchr(name, '.');
    if (!dot)
        return false;
    for (const char *suffix : {".txt", ".text", ".TXT", ".TEXT"}) {
        if (std::strcmp(dot, suffix) == 0)
            return true;
    }
    return false;
}

void write_midi(t_midiseq *x, char *name, short path, t_atom_long keeptracks)
{
    const char *dot = std::strrchr(name, '.');
    if (!dot || std::strcmp(dot, ".mid") != 0)
        strncat_zero(name, ".mid", KIV_PATH_CHARS);
    t_kiv_err err;
    {
        std::lock_guard<std::mutex> hold(*x->lock);
        err = jmidifile_write(x->events, name, path, keeptracks);
    }
    if (err != 0)
        object_error(&x->ob, "%s: can't create", name);
}

// One message: the time in whole ms, then every byte; long exclusives are
// added in parts, so that none is cut.
void append_event(void *b, const t_midifile_event &e)
{
    t_atom atoms[kAtomsPerCall];
    long n = 0;
    atom_setlong(atoms + n++, midiseq_wholems(e.time));
    for (t_atom_long i = 0; i < e.size; ++i) {
        atom_setlong(atoms + n++, e.bytes[i]);
        if (n == kAtomsPerCall) {
            binbuf_append(b, nullptr, n, atoms);
            n = 0;
        }
    }
    atoms[n].a_type = A_SEMI;
    atoms[n++].a_w.w_long = 0;
    binbuf_append(b, nullptr, n, atoms);
}

void write_text(t_midiseq *x, const char *name, short path)
{
    object_post(&x->ob, "writing: %s", name);
    void *b = binbuf_new();
    if (!b)
        return;
    {
        std::lock_guard<std::mutex> hold(*x->lock);
        t_midifile_event e;
        for (t_atom_long i = 0; jmidifile_geteventatindex(x->events, i, &e) == 0; ++i) {
            if (e.size > 0 && e.bytes[0] != 255)
                append_event(b, e);
        }
    }
    binbuf_write(b, name, path, 0);
    object_free(b);
}

void write_named(t_midiseq *x, long ac, t_atom *av)
{
    char name[KIV_PATH_CHARS];
    strncpy_zero(name, atom_getsym(av)->s_name, kWriteNameMax + 1);
    if (is_text_name(name))
        write_text(x, name, 0);
    else
        write_midi(x, name, 0, ac > 1 && atom_getlong(av + 1) != 0);
}

void write_chosen(t_midiseq *x, long ac, t_atom *av)
{
    char name[KIV_PATH_CHARS];
    strncpy_zero(name, x->filename ? x->filename->s_name : "Untitled.mid", KIV_PATH_CHARS);
    short path = 0;
    t_fourcc type = kTypeMidi;
    t_fourcc types[2] = {kTypeMidi, kTypeText};
    interface_saveas_setselectedtype(kTypeMidi);
    interface_saveas_autoextension(true);
    if (interface_saveasdialog_extended(name, &path, &type, types, 2) != 0 || !name[0])
        return;
    if (type == kTypeText)
        write_text(x, name, path);
    else
        write_midi(x, name, path, ac > 0 && atom_getlong(av) != 0);
}

void midiseq_rw_deferred(t_midiseq *x, t_symbol *s, long ac, t_atom *av)
{
    const bool named = ac > 0 && atom_gettype(av) == A_SYM;
    if (s == gensym("write")) {
        if (named)
            write_named(x, ac, av);
        else
            write_chosen(x, ac, av);
    } else if (!named) {
        read_chosen(x);
    } else if (midiseq_locate(x, atom_getsym(av)->s_name) != 0) {
        object_error(&x->ob, "could not locate %s", atom_getsym(av)->s_name);
    }
}

// ---- Dump ---------------------------------------------------------------------------------

// The bytes as "%d ", a line feed after every 8th, in a text that doubles
// whenever less than 64 bytes of room are left. Null when memory ran out.
char *bytes_text(t_toolfile *f)
{
    t_ptr_size room = 4096;
    auto *text = static_cast<char *>(sysmem_newptr(room));
    t_ptr_size used = 0;
    long count = 0;
    for (long c = toolfile_getc(f); text && c >= 0; c = toolfile_getc(f)) {
        if (room - used < 64) {
            room *= 2;
            auto *grown = static_cast<char *>(sysmem_resizeptr(text, room));
            if (!grown)
                sysmem_freeptr(text);
            text = grown;
            if (!text)
                break;
        }
        used += static_cast<t_ptr_size>(std::snprintf(text + used, room - used, "%ld ", c));
        if (++count % 8 == 0)
            text[used++] = '\n';
    }
    if (text)
        text[used] = 0;
    return text;
}

void midiseq_dump_deferred(t_midiseq *x, t_symbol *, long, t_atom *)
{
    // Without a text editor nothing could show the bytes.
    if (!class_findbyname(gensym("nobox"), gensym("jed")))
        return;
    char name[KIV_PATH_CHARS];
    strncpy_zero(name, x->filename ? x->filename->s_name : "", KIV_PATH_CHARS);
    short path = 0;
    t_fourcc type = kTypeMidi;
    t_fourcc types[1] = {kTypeMidi};
    if (interface_open_dialog(name, &path, &type, types, 1) != 0 || !name[0])
        return;
    t_toolfile *f = toolfile_new(name, path, 0);
    if (!f) {
        object_error(&x->ob, "%s: can't open", name);
        return;
    }
    auto *editor = static_cast<t_object *>(object_new(gensym("nobox"), gensym("jed"), x));
    char *text = editor ? bytes_text(f) : nullptr;
    object_free(f);
    if (text)
        object_method(editor, gensym("inserttext"), text, gensym("utf-8"));
    if (text)
        sysmem_freeptr(text);
}

}  // namespace

long midiseq_locate(t_midiseq *x, const char *name)
{
    char found[KIV_PATH_CHARS];
    strncpy_zero(found, name, KIV_PATH_CHARS);
    short path = 0;
    t_fourcc type = 0;
    t_fourcc types[2] = {kTypeMidi, kTypeText};
    if (locatefile_extended(found, &path, &type, types, 2) != 0)
        return 1;
    if (type == kTypeText)
        read_text(x, found, path);
    else if (type == kTypeMidi)
        read_midi(x, found, path);
    else
        return 1;
    return 0;
}

void midiseq_rw(t_midiseq *x, t_symbol *s, long ac, t_atom *av)
{
    auto n = static_cast<short>(ac > 32767 ? 32767 : ac < 0 ? 0 : ac);
    defer(x, classbuild<t_midiseq>::entry<midiseq_rw_deferred>().fn, s, n, av);
}

void midiseq_dump(t_midiseq *x)
{
    defer(x, classbuild<t_midiseq>::entry<midiseq_dump_deferred>().fn, nullptr, 0, nullptr);
}
