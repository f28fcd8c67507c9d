// Preset slot records: the record class "preobj", the capture through which
// objects hand their state to a slot ("preset_store", "preset_set",
// "preset_int" and the record's "append"), and the slot lists.
#include <cstdarg>
#include <mutex>

#include "kernel/base/kiv_assert.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/jbox.h"
#include "kiv/jpatcherquery.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/preset.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/editing/preset_internal.h"

namespace {

// The most values preset_store builds, as a buffer's formatted insert.
constexpr long kFormatMax = 32;
// A record: its length, object, class and selector, then the arguments.
constexpr long kRecordHead = 4;

struct PreobjState {
    t_kivclass *klass = nullptr;  // made at start-up, main thread
    // Serialises captures: "_preset" and "_presetobj" are bound for the
    // length of one, whatever thread stores. Recursive: an object's
    // "preset" method may store another preset box on the same thread.
    std::recursive_mutex capture;
};

PreobjState s_preobj;

struct PresetSyms {
    t_symbol *preset = gensym("_preset");
    t_symbol *presetobj = gensym("_presetobj");
    t_symbol *append = gensym("append");
    t_symbol *presetmsg = gensym("preset");
    t_symbol *set = gensym("set");
    t_symbol *intsym = gensym("int");
};

const PresetSyms &presetsyms()
{
    static const PresetSyms s;
    return s;
}

// Binds the two symbols for one capture and puts back what they held
// (nothing, but for a capture nested on this thread).
class CaptureBinding {
public:
    CaptureBinding(void *buffer, t_preobj *r)
        : preset_(presetsyms().preset->s_thing), presetobj_(presetsyms().presetobj->s_thing)
    {
        presetsyms().preset->s_thing = static_cast<t_object *>(buffer);
        presetsyms().presetobj->s_thing = &r->ob;
    }
    ~CaptureBinding()
    {
        presetsyms().preset->s_thing = preset_;
        presetsyms().presetobj->s_thing = presetobj_;
    }
    CaptureBinding(const CaptureBinding &) = delete;
    CaptureBinding &operator=(const CaptureBinding &) = delete;

private:
    t_object *preset_;
    t_object *presetobj_;
};

// The buffer a capture fills, when one is bound.
void *bound_buffer()
{
    t_object *b = presetsyms().preset->s_thing;
    return b && !object_isnogood(b) ? b : nullptr;
}

// Adds what the buffer holds to the record.
void append_buffer(t_preobj *r, void *buffer)
{
    long ac = 0;
    t_atom *av = nullptr;
    jpreset_convertbinbuf(buffer, &ac, &av, 0);
    if (ac > 0)
        atomarray_appendatoms(r->data, ac, av);
    sysmem_freeptr(av);
}

// "append" (direct call): one object-form record.
void preobj_append(t_preobj *x, t_object *obj, t_symbol *sel, long ac, t_atom *av)
{
    if (!sel)
        return;
    if (ac < 0 || !av)
        ac = 0;
    if (ac > kPresetMaxArgs)
        ac = kPresetMaxArgs;
    t_atom record[kPresetMaxArgs + kRecordHead];
    atom_setlong(record, ac + kRecordHead);
    atom_setobj(record + 1, obj);
    atom_setsym(record + 2, object_classname(obj));
    atom_setsym(record + 3, sel);
    for (long i = 0; i < ac; ++i)
        record[kRecordHead + i] = av[i];
    atomarray_appendatoms(x->data, ac + kRecordHead, record);
}

void preobj_free(t_preobj *x)
{
    if (x->data)
        object_free(x->data);
}

void preobj_initclass()
{
    auto b = classbuild<t_preobj>::make<nullptr, preobj_free>("preobj");
    b.addmethod<preobj_append, A_CANT>("append");
    s_preobj.klass = b.klass();
}

// The values of a format, as a buffer's formatted insert reads them.
long format_atoms(t_atom *atoms, const char *fmt, va_list args)
{
    long n = 0;
    for (const char *c = fmt; c && *c && n < kFormatMax; ++c) {
        switch (*c) {
        case 'o':
            atom_setobj(atoms + n++, va_arg(args, void *));
            break;
        case 's':
            atom_setsym(atoms + n++, va_arg(args, t_symbol *));
            break;
        case 'l':
            atom_setlong(atoms + n++, va_arg(args, int));
            break;
        case 'f':
            atom_setfloat(atoms + n++, static_cast<float>(va_arg(args, double)));
            break;
        default:
            break;
        }
    }
    return n;
}

void preset_message(t_object *obj, t_symbol *sel, t_atom_long value)
{
    void *buffer = bound_buffer();
    if (!buffer)
        return;
    t_atom av[4];
    atom_setobj(av, obj);
    atom_setsym(av + 1, object_classname(obj));
    atom_setsym(av + 2, sel);
    atom_setlong(av + 3, static_cast<int>(value));
    binbuf_insert(buffer, nullptr, 4, av);
}

}  // namespace

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_PATCHER + 87, preobj_initclass);

// ---- The exported protocol -----------------------------------------------------------

extern "C" void preset_store(const char *fmt, ...) noexcept
{
    void *buffer = bound_buffer();
    if (!buffer || !fmt)
        return;
    t_atom atoms[kFormatMax];
    va_list args;
    va_start(args, fmt);
    long n = format_atoms(atoms, fmt, args);
    va_end(args);
    binbuf_insert(buffer, nullptr, n, atoms);
}

extern "C" void preset_set(t_object *obj, t_atom_long value) noexcept { preset_message(obj, presetsyms().set, value); }

extern "C" void preset_int(t_object *obj, t_atom_long value) noexcept { preset_message(obj, presetsyms().intsym, value); }

// ---- Records and slot lists -------------------------------------------------------------

t_preobj *preobj_new()
{
    if (!s_preobj.klass)
        return nullptr;
    auto *x = static_cast<t_preobj *>(object_alloc(s_preobj.klass));
    if (!x)
        return nullptr;
    t_atom zero;
    atom_setlong(&zero, 0);
    x->data = atomarray_new(1, &zero);
    if (!x->data) {
        object_free(x);
        return nullptr;
    }
    return x;
}

t_preobj *presetslots_get(const t_presetslots *s, long n)
{
    return s && n >= 1 && n <= s->count ? s->records[n - 1] : nullptr;
}

t_preobj *presetslots_expand(t_presetslots *s, long n)
{
    if (!s || n < 1 || n > kPresetMaxSlot)
        return nullptr;
    if (n > s->count) {
        auto *grown = reinterpret_cast<t_preobj **>(
            s->records ? sysmem_resizeptr(s->records, static_cast<t_ptr_size>(n) * sizeof(t_preobj *))
                       : sysmem_newptr(static_cast<t_ptr_size>(n) * sizeof(t_preobj *)));
        if (!grown)
            return nullptr;
        s->records = grown;
        while (s->count < n) {
            t_preobj *r = preobj_new();
            if (!r)
                return nullptr;
            s->records[s->count++] = r;
        }
    }
    return s->records[n - 1];
}

void presetslots_free(t_presetslots *s)
{
    if (!s)
        return;
    for (long i = 0; i < s->count; ++i)
        object_free(s->records[i]);
    sysmem_freeptr(s->records);
    s->records = nullptr;
    s->count = 0;
}

// ---- Capturing ---------------------------------------------------------------------------

void preset_capture_objects(t_preobj *r, t_object *const *objects, long count)
{
    std::lock_guard<std::recursive_mutex> hold(s_preobj.capture);
    for (long i = 0; i < count; ++i) {
        void *buffer = binbuf_new();
        if (!buffer)
            return;
        {
            CaptureBinding bound(buffer, r);
            object_method(objects[i], presetsyms().presetmsg, objects[i]);
        }
        append_buffer(r, buffer);
        object_free(buffer);
    }
}

void preset_capture_outlet(t_preobj *r, void *outlet)
{
    std::lock_guard<std::recursive_mutex> hold(s_preobj.capture);
    void *buffer = binbuf_new();
    if (!buffer)
        return;
    {
        CaptureBinding bound(buffer, r);
        outlet_anything_exact(outlet, presetsyms().presetmsg, 0, nullptr);
    }
    append_buffer(r, buffer);
    object_free(buffer);
}

// ---- Live objects ---------------------------------------------------------------------------

namespace {

long note_box(void *arg, t_object *box)
{
    auto *live = static_cast<PresetLive *>(arg);
    if (t_object *o = jbox_get_object(box))
        live->boxes.emplace(o, box);
    return 0;
}

}  // namespace

PresetLive::PresetLive(t_object *patcher)
{
    if (patcher)
        jpatcher_iterate(patcher, note_box, this, JPATCHER_ITERATE_BOXES | JPATCHER_ITERATE_SUBPATCHERS, nullptr);
}

t_object *PresetLive::box_of(t_object *o) const
{
    auto found = o ? boxes.find(o) : boxes.end();
    return found == boxes.end() ? nullptr : found->second;
}
