// The bpatcher box: a box that holds a patcher and shows it inside its
// rectangle. The patcher is either an instance of a patcher file the box
// names (loaded like an abstraction, with the box's arguments) or embedded
// in the box's own record. The box loads, embeds, replaces and reloads it,
// keeps the cords to the box across a replacement, and answers what the
// canvas, the drag protocol and the menus ask of it. Drawing belongs to the
// contained patcher view the canvas places in the box.
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/classdefer.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/binbuf.h"
#include "kiv/classlookup.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/fileformat.h"
#include "kiv/hittest.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeom.h"
#include "kiv/jboxview.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/jpatcherquery.h"
#include "kiv/linklist.h"
#include "kiv/loader.h"
#include "kiv/message.h"
#include "kiv/newargs.h"
#include "kiv/object.h"
#include "kernel/services/interfaces.h"
#include "kernel/services/kivcore.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "kiv/strutil.h"
#include "kiv/subclass.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"
#include "patcher/attrdecl.h"
#include "patcher/documents/jpatcherdoc_internal.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/psyms.h"

void jbpatcher_initclass();

namespace {

constexpr long kClassFlags = 0x800000;
constexpr long kBoxFlags = 0x20042;
constexpr long kMaxArgs = 256;
constexpr t_fourcc kJSON = fileformat_fourcc("JSON");
constexpr t_fourcc kHkvd = fileformat_fourcc("hkvd");

struct t_jbpatcher {
    t_jbox box;
    t_symbol *name;
    t_object *patcher;
    t_atom_long argc;
    t_atom argv[kMaxArgs];
    t_object *savedBP;
    long ready;
    t_jrgba bgcolor;
    short fromfile;
    short path;
    char embed;
    char holding;
    t_fourcc type;
    t_object *wrapper;
    char extract;
    // The dictionary "patcherdictionary" answered last: the undo record
    // and the other askers copy what they keep, so the box frees it (at
    // the next answer or with itself).
    t_dictionary *answered;
};

t_kivclass *s_class = nullptr;

t_symbol *sym(const char *text) { return gensym(text); }
t_symbol *none() { return sym("<none>"); }
t_object *obj(t_jbpatcher *x) { return &x->box.ob; }

bool proper_name(t_symbol *s) { return s && s != psyms().empty && s != none(); }

// Binds a symbol's thing for the length of a scope.
class Binding {
public:
    Binding(t_symbol *s, t_object *thing) : s_(s), former_(s->s_thing) { s->s_thing = thing; }
    ~Binding() { s_->s_thing = former_; }
    Binding(const Binding &) = delete;
    Binding &operator=(const Binding &) = delete;

private:
    t_symbol *s_;
    t_object *former_;
};

// Load bangs held back for the length of a scope.
class LoadbangHold {
public:
    LoadbangHold() { loadbang_suspend(); }
    ~LoadbangHold() { loadbang_resume(); }
    LoadbangHold(const LoadbangHold &) = delete;
    LoadbangHold &operator=(const LoadbangHold &) = delete;
};

t_jpatchercontroller *controller_of(t_jbpatcher *x)
{
    t_object *parent = x->box.patcher;
    return parent && !object_isnogood(parent)
               ? reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(parent))
               : nullptr;
}

// ---- Holding and letting go ----------------------------------------------------------------

// The box's inlet and outlet lists are its patcher's (the box takes them
// over from the object it holds); before the patcher goes, the box takes
// its own empty lists again, so that nothing the patcher frees (its inlet
// and outlet boxes tell the box as they go) is read through the box.
void own_lists(t_jbox *b)
{
    b->object = &b->ob;
    b->ob.o_inlet = nullptr;
    b->ob.o_outlet = nullptr;
}

// Frees what the box holds (in extract mode the inner patcher and the
// wrapper it came from, else the patcher) after telling the views, all but
// the given patcher (one about to be held again); the box is then empty.
void free_held(t_jbpatcher *x, t_object *keep)
{
    if (!x->holding)
        return;
    object_notify(x, psyms().freecontainedview, nullptr);
    t_object *held = x->patcher;
    t_object *wrapper = x->wrapper;
    x->wrapper = nullptr;
    x->patcher = nullptr;
    x->holding = 0;
    own_lists(&x->box);
    // The inner patcher first: its inlet and outlet boxes tell this box as
    // they go; the wrapper's own bpatcher no longer holds it.
    if (held && held != keep)
        object_free(held);
    if (wrapper && wrapper != keep)
        object_free(wrapper);
}

// Frees what the box holds; the box is then empty and bogus.
void let_go(t_jbpatcher *x)
{
    free_held(x, nullptr);
    own_lists(&x->box);
    x->patcher = nullptr;
    x->box.bogus = 1;
}

// With "extract" on, the loaded file's first embedded bpatcher gives its
// patcher and its size; the loaded patcher is kept as the wrapper.
t_object *extracted(t_jbpatcher *x, t_object *loaded)
{
    for (t_object *b = jpatcher_get_firstobject(loaded); b; b = jbox_get_nextobject(b)) {
        if (object_classname(b) != sym("bpatcher") || !s_class || object_class(b) != s_class)
            continue;
        auto *inner = reinterpret_cast<t_jbpatcher *>(b);
        if (!inner->embed || !inner->holding || inner->wrapper)
            continue;
        t_rect r = x->box.patching_rect;
        r.width = inner->box.patching_rect.width;
        r.height = inner->box.patching_rect.height;
        object_attr_set_rect(obj(x), psyms().patching_rect, &r);
        if (inner->box.presentation) {
            t_rect pr = x->box.presentation_rect;
            pr.width = inner->box.presentation_rect.width;
            pr.height = inner->box.presentation_rect.height;
            object_attr_set_rect(obj(x), sym("presentation_rect"), &pr);
        }
        t_object *held = inner->patcher;
        // The inner patcher is this box's now: the inner box, freed with
        // the wrapper, is no longer its holder.
        if (t_jpatcher *ip = jpatcher_if(held))
            ip->box = nullptr;
        object_notify(inner, psyms().freecontainedview, nullptr);
        inner->patcher = nullptr;
        inner->holding = 0;
        own_lists(&inner->box);
        inner->box.bogus = 1;
        x->wrapper = loaded;
        return held;
    }
    return loaded;
}

void jbpatcher_setpatcher(t_jbpatcher *x, t_object *p)
{
    if (p && p == x->patcher)
        return;
    if (!p || !jpatcher_is(p)) {
        let_go(x);
        if (p)
            object_error(obj(x), "%s", str_tr("what was loaded is not a patcher!"));
        return;
    }
    t_object *parent = x->box.patcher;
    long nlines = 0;
    t_atom *lines = nullptr;
    if (x->holding) {
        if (parent)
            jpatcher_baglines(parent, obj(x), &nlines, &lines);
        free_held(x, p);
    }
    if (x->extract)
        p = extracted(x, p);
    x->box.object = p;
    x->patcher = p;
    x->box.bogus = 0;
    x->holding = 1;
    jbox_io(&x->box);
    if (zgetfn(p, sym("imbed")))
        object_method(p, sym("imbed"), obj(x));
    if (x->embed)
        object_attr_setsym(p, sym("name"), sym("bpatcher"));
    object_notify(x, psyms().rebuildcontainedview, nullptr);
    if (x->embed) {
        x->fromfile = 0;
    } else {
        x->fromfile = 1;
        object_method(p, sym("setclass"));
    }
    if (proper_name(x->name))
        object_method(p, sym("filename"), x->name->s_name, static_cast<t_atom_long>(x->embed ? 0 : x->path),
                      static_cast<t_atom_long>(0));
    if (lines) {
        jpatcher_restorelines(parent, nlines, lines);
        for (long i = 0; i < nlines; ++i)
            object_free(static_cast<t_object *>(atom_getobj(lines + i)));
        sysmem_freeptr(lines);
    }
}

// ---- Embedded patchers ------------------------------------------------------------------------

void jbpatcher_fromdictionary(t_jbpatcher *x, t_dictionary *given)
{
    t_object *made = nullptr;
    {
        Binding P(psyms().P, x->box.patcher);
        t_object *inner = nullptr;
        t_dictionary *d = given;
        if (d && dictionary_getdictionary(d, psyms().patcher, &inner) == 0 && inner &&
            object_classname(inner) == sym("dictionary"))
            d = reinterpret_cast<t_dictionary *>(inner);
        if (d) {
            t_atom padded[10];
            short n = 0;
            argpad(static_cast<long>(x->argc), x->argv, &n, padded);
            dictionary_appendatoms(d, psyms().arguments, n, padded);
            dictionary_appendobject_flags(d, sym("###box###"), obj(x), DICTIONARY_FLAG_REFERENCE);
            t_atom a;
            atom_setobj(&a, d);
            made = static_cast<t_object *>(object_new_typed(psyms().nobox, psyms().jpatcher, 1, &a));
            dictionary_deleteentry(d, psyms().arguments);
            dictionary_chuckentry(d, sym("###box###"));
        } else {
            made = static_cast<t_object *>(object_new_typed(psyms().nobox, psyms().jpatcher, 0, nullptr));
        }
    }
    jbpatcher_setpatcher(x, made);
}

// ---- Loading files ---------------------------------------------------------------------------

// The file database hears of each patcher file shown in a box once a run,
// by its name without the suffix of its type. Main thread.
void tag_once(const char *name, t_fourcc type)
{
    static std::unordered_set<t_symbol *> seen;
    std::string stem(name);
    t_symbol *suffix = nullptr;
    if (fileformat_typetofirstsuffix(type, &suffix) && suffix) {
        const size_t n = std::strlen(suffix->s_name);
        if (stem.size() > n && strcasecmp(stem.c_str() + stem.size() - n, suffix->s_name) == 0)
            stem.resize(stem.size() - n);
    }
    if (seen.insert(gensym(stem.c_str())).second)
        interface_kivdb_tag(name, sym("patcher"), sym("bpatcher"));
}

t_object *jbpatcher_load(t_jbpatcher *x, const char *name, short path, t_fourcc type, long argc, t_atom *argv)
{
    KIV_ASSERT_MAIN_THREAD();
    tag_once(name, type);
    t_atom padded[10];
    short n = 0;
    argpad(argc, argv, &n, padded);
    Binding P(psyms().P, x->box.patcher);
    Binding B(psyms().B, obj(x));
    return lowload_type(name, path, type, n, padded, 1);
}

// The box's argument count for a load: one empty argument counts as none.
long argc_to_load(t_jbpatcher *x)
{
    long argc = static_cast<long>(x->argc);
    if (argc == 1 && atom_gettype(x->argv) == A_SYM && atom_getsym(x->argv) == psyms().empty)
        argc = 0;
    return argc;
}

// The file of the name along the search path (the parent's folder first):
// 0 found, the name then the found file's.
short find_file(t_jbpatcher *x, char *name, short *path, t_fourcc *type)
{
    t_fourcc types[TYPELIST_MAXTYPES];
    short ntypes = 0;
    typelist_make(types, TYPELIST_DOCUMENTS, &ntypes);
    short formerdefault = path_getdefault();
    if (x->path)
        path_setdefault(x->path, 0);
    short err = locatefile_extended(name, path, type, types, ntypes);
    if (err != 0) {
        // A name given with the suffix of a patcher type whose file is not
        // there may stand for a file of another patcher type.
        char stripped[KIV_PATH_CHARS];
        strncpy_zero(stripped, name, sizeof stripped);
        for (short i = 0; i < ntypes && i < 3; ++i) {
            t_symbol *suffix = nullptr;
            if (!fileformat_typetofirstsuffix(types[i], &suffix) || !suffix)
                continue;
            size_t ls = std::strlen(stripped), lx = std::strlen(suffix->s_name);
            if (ls > lx && strcasecmp(stripped + ls - lx, suffix->s_name) == 0) {
                stripped[ls - lx] = 0;
                break;
            }
        }
        if (std::strcmp(stripped, name) != 0 && locatefile_extended(stripped, path, type, types, ntypes) == 0) {
            strncpy_zero(name, stripped, KIV_PATH_CHARS);
            err = 0;
        }
    }
    path_setdefault(formerdefault, 0);
    return err;
}

void jbpatcher_doreplace(t_jbpatcher *x, t_symbol *name, bool undo)
{
    if (x->holding) {
        t_jpatchercontroller *c = controller_of(x);
        if (undo && c && jpatchercontroller_insidetransaction(c)) {
            t_atom me;
            atom_setobj(&me, obj(x));
            jpatchercontroller_saveattr(c, 0, 1, &me, sym("patcherdictionary"));
        }
    }
    if (!proper_name(name)) {
        if (x->name != none())
            object_attr_setsym(obj(x), sym("name"), none());
        if (x->box.object)
            let_go(x);
        return;
    }
    char file[KIV_PATH_CHARS];
    strncpy_zero(file, name->s_name, sizeof file);
    short path = 0;
    t_fourcc type = 0;
    if (find_file(x, file, &path, &type) != 0) {
        error("bpatcher: error loading patcher %s", name->s_name);
        let_go(x);
        return;
    }
    if (type != kJSON && type != kHkvd) {
        // A same-named document of the program's own form stands in for an
        // older form beside it.
        char own[KIV_PATH_CHARS];
        strncpy_zero(own, file, sizeof own);
        if (char *dot = std::strrchr(own, '.'))
            *dot = 0;
        strncat(own, ".kivpat", sizeof own - std::strlen(own) - 1);
        short vol = 0;
        t_fourcc owntype = 0;
        if (path_findfile(own, path, &vol, &owntype, nullptr, 0, 0, 0) == 0) {
            strncpy_zero(file, own, sizeof file);
            path = vol;
            type = kJSON;
        }
    }
    LoadbangHold hold;
    t_object *loaded = jbpatcher_load(x, file, path, type, argc_to_load(x), x->argv);
    if (!loaded)
        error("bpatcher: error loading patcher %s", name->s_name);
    x->name = gensym(file);
    x->path = path;
    x->type = type;
    jbpatcher_setpatcher(x, loaded);
    t_jpatcher *parent = jbox_patcher(&x->box);
    if (loaded && (!parent || parent->path != path)) {
        char again[KIV_PATH_CHARS];
        strncpy_zero(again, file, sizeof again);
        short vol = 0;
        t_fourcc t = 0;
        if (locatefile_extended_flags(again, &vol, &t, nullptr, 0, LOCATEFILE_NODEFAULTPATH) != 0)
            object_warn(obj(x), "%s: patcher is not in the search path", file);
    }
}

// ---- Attributes -------------------------------------------------------------------------------

t_kiv_err name_set(t_jbpatcher *x, t_object *, long ac, t_atom *av)
{
    x->name = ac > 0 && av && atom_gettype(av) == A_SYM && atom_getsym(av) != psyms().empty ? atom_getsym(av)
                                                                                              : none();
    return KIV_ERR_NONE;
}

t_kiv_err embed_set(t_jbpatcher *x, t_object *, long ac, t_atom *av)
{
    char value = ac > 0 && av && atom_getlong(av) != 0 ? 1 : 0;
    if (value == x->embed)
        return KIV_ERR_NONE;
    x->embed = value;
    object_attr_setdisabled(obj(x), sym("name"), value);
    if (value) {
        if (!x->holding) {
            t_object *made = nullptr;
            {
                Binding P(psyms().P, x->box.patcher);
                made = static_cast<t_object *>(object_new_typed(psyms().nobox, psyms().jpatcher, 0, nullptr));
            }
            jbpatcher_setpatcher(x, made);
        }
        x->fromfile = 0;
        if (x->holding && x->patcher) {
            object_method(x->patcher, sym("clearclass"));
            if (t_jpatcher *p = jpatcher_if(x->patcher))
                p->path = 0;
        }
    } else {
        jbpatcher_doreplace(x, x->name, true);
    }
    return KIV_ERR_NONE;
}

t_kiv_err patcherdictionary_get(t_jbpatcher *x, t_object *, long *ac, t_atom **av)
{
    if (attrdecl_answer(ac, av, 1) != KIV_ERR_NONE)
        return KIV_ERR_OUT_OF_MEM;
    t_dictionary *d = dictionary_new();
    if (d && x->holding && x->patcher)
        object_method(x->patcher, psyms().appendtodictionary, d);
    if (x->answered)
        object_free(x->answered);
    x->answered = d;
    atom_setobj(*av, d);
    return KIV_ERR_NONE;
}

t_kiv_err patcherdictionary_set(t_jbpatcher *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av || atom_gettype(av) != A_OBJ)
        return KIV_ERR_GENERIC;
    auto *d = static_cast<t_object *>(atom_getobj(av));
    if (!d || object_isnogood(d) || object_classname(d) != sym("dictionary"))
        return KIV_ERR_GENERIC;
    jbpatcher_fromdictionary(x, reinterpret_cast<t_dictionary *>(d));
    return KIV_ERR_NONE;
}

t_kiv_err bgcolor_set(t_jbpatcher *x, t_object *, long ac, t_atom *av)
{
    attrdecl_atoms_to_jrgba(ac, av, &x->bgcolor);
    return KIV_ERR_NONE;
}

using Build = classbuild<t_jbpatcher>;

#define OFF(field) static_cast<long>(offsetof(t_jbpatcher, field))

void add_attributes(t_kivclass *c)
{
    const attrdecl rows[] = {
        {"name", "symbol", ATTRDECL_RW, OFF(name), 0, nullptr, Build::setter<name_set>(),
         "save|style patcher|label Patcher File|category Patcher|basic"},
        {"embed", "char", ATTRDECL_RW, OFF(embed), 0, nullptr, Build::setter<embed_set>(),
         "save|basic|style onoff|label Embed Patcher in Parent|category Patcher|default 0"},
        {"bgcolor", "float64", ATTRDECL_RW, OFF(bgcolor), 4, nullptr, Build::setter<bgcolor_set>(),
         "save|paint|style rgba|label Background Color|category Color|default 1. 1. 1. 1."},
        {"patcherdictionary", "object", ATTRDECL_RW, ATTRDECL_COMPUTED, 0, Build::getter<patcherdictionary_get>(),
         Build::setter<patcherdictionary_set>(), "invisible"},
        {"extract", "char", ATTRDECL_RW, OFF(extract), 0, nullptr, nullptr, "invisible|save|default 0"},
    };
    attrdecl_add(c, rows[0]);
    class_addattr(c, attr_offset_array_new("args", sym("atom"), kMaxArgs, 0, nullptr, nullptr, OFF(argc), OFF(argv)));
    attrdecl_addextras(c, "args", "atom", "save|style text_large|label Argument(s)|category Patcher");
    for (size_t i = 1; i < sizeof rows / sizeof rows[0]; ++i)
        attrdecl_add(c, rows[i]);
    class_attr_addattr_parse(c, "name", "default", sym("symbol"), 0, "<none>");
    class_attr_addattr_parse(c, "name", "order", sym("long"), 0, "1");
    class_attr_addattr_parse(c, "args", "order", sym("long"), 0, "2");
    class_attr_addattr_parse(c, "embed", "order", sym("long"), 0, "3");
    class_attr_addattr_parse(c, "patching_rect", "default", sym("float64"), 0, "0. 0. 128. 128.");
}

#undef OFF

// ---- Making and freeing -----------------------------------------------------------------------

// The second word of box text ("bpatcher file"), quotes removed, when it is
// no attribute; null otherwise.
t_symbol *candidate_name(t_dictionary *d)
{
    t_symbol *text = nullptr;
    if (dictionary_getsym(d, sym("boxtext"), &text) != 0 || !text)
        return nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    if (atom_setparse(&ac, &av, text->s_name) != 0 || !av)
        return nullptr;
    t_symbol *name = nullptr;
    if (ac >= 2) {
        char *word = nullptr;
        long size = 0;
        if (atom_gettext(1, av + 1, &size, &word, 0) == 0 && word && word[0] != '@') {
            std::string w = word;
            if (w.size() >= 2 && w.front() == '"' && w.back() == '"')
                w = w.substr(1, w.size() - 2);
            name = gensym(w.c_str());
        }
        sysmem_freeptr(word);
    }
    sysmem_freeptr(av);
    return name;
}

void *jbpatcher_new(t_symbol *, long ac, t_atom *av)
{
    KIV_ASSERT_MAIN_THREAD();
    t_dictionary *d = object_dictionaryarg(ac, av);
    t_object *parent = nullptr;
    if (!d || !s_class || dictionary_getobject(d, psyms().P, &parent) != 0 || !parent)
        return nullptr;
    auto *x = static_cast<t_jbpatcher *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->name = none();
    x->argc = 0;
    x->bgcolor = {1, 1, 1, 1};
    t_jpatcher *pp = jpatcher_if(parent);
    x->path = pp ? static_cast<short>(pp->path) : 0;
    t_symbol *candidate = candidate_name(d);
    x->box.object = obj(x);
    if (jbox_new(&x->box, kBoxFlags, ac, av) != 0)
        return x;
    x->box.object = obj(x);
    object_attr_setlong(obj(x), sym("viewvisibility"), 1);
    jboxview_enable_containedviewattrs(&x->box, 1);
    x->box.useimagebuffer = 0;
    t_atom_long extract = 0;
    dictionary_getlong(d, sym("extract"), &extract);
    x->extract = extract ? 1 : 0;
    attr_dictionary_process(x, d);
    if (x->name == none() && candidate)
        x->name = candidate;
    x->ready = 1;
    {
        Binding B(psyms().B, obj(x));
        t_object *inner = nullptr;
        if (dictionary_getdictionary(d, psyms().patcher, &inner) == 0 && inner &&
            object_classname(inner) == sym("dictionary"))
            jbpatcher_fromdictionary(x, d);
        else if (x->name != none())
            jbpatcher_doreplace(x, x->name, false);
    }
    jbox_ready(&x->box);
    if (x->embed) {
        x->savedBP = sym("#BP")->s_thing;
        sym("#BP")->s_thing = obj(x);
        x->fromfile = 0;
    }
    return x;
}

void jbpatcher_free(t_jbpatcher *x)
{
    if (sym("#BP")->s_thing == obj(x))
        sym("#BP")->s_thing = x->savedBP;
    let_go(x);
    if (x->answered)
        object_free(x->answered);
    x->answered = nullptr;
    jbox_free(&x->box);
    x->box.ob.o_inlet = nullptr;
    x->box.ob.o_outlet = nullptr;
}

// ---- Messages ---------------------------------------------------------------------------------

void jbpatcher_jsave(t_jbpatcher *x, t_dictionary *d)
{
    if (d && x->embed && x->holding && x->patcher)
        object_method(x->patcher, psyms().appendtodictionary, d);
}

void jbpatcher_replace(t_jbpatcher *x, t_symbol *s) { jbpatcher_doreplace(x, s, false); }

// The box's file changed on disk: an instance of it loads it again (from
// the folder and with the type it was found with); an embedded patcher
// keeps what it holds.
void jbpatcher_pupdate(t_jbpatcher *x, t_object *, t_object *)
{
    if (x->embed || !proper_name(x->name))
        return;
    LoadbangHold hold;
    if (x->holding) {
        t_object *old = x->wrapper ? x->wrapper : x->patcher;
        if (old && zgetfn(old, sym("preparetofree")))
            object_method(old, sym("preparetofree"));
    }
    t_object *loaded = jbpatcher_load(x, x->name->s_name, x->path, x->type, argc_to_load(x), x->argv);
    if (!loaded)
        error("bpatcher: error loading patcher %s", x->name->s_name);
    jbpatcher_setpatcher(x, loaded);
}

t_symbol *jbpatcher_pname(t_jbpatcher *x) { return proper_name(x->name) ? x->name : sym("bpatcher"); }

t_atom_long jbpatcher_candisplayview(t_jbpatcher *) { return 1; }
t_atom_long jbpatcher_defaultvisibility(t_jbpatcher *) { return 1; }
t_atom_long jbpatcher_hideobjecttransforms(t_jbpatcher *) { return 1; }

t_object *jbpatcher_getboxview(t_jbpatcher *x)
{
    return x->holding && x->patcher ? static_cast<t_object *>(object_method(x->patcher, sym("getboxview")))
                                    : nullptr;
}

void jbpatcher_getmenuclassname(t_jbpatcher *, t_symbol **out)
{
    if (out)
        *out = sym("bpatcher");
}

t_atom_long jbpatcher_hittest(t_jbpatcher *x, t_object *, t_pt)
{
    return x->holding || !object_attr_getlong(obj(x), sym("clickthrough")) ? 1 : 0;
}

t_object *jbpatcher_dragtarget(t_jbpatcher *x, char flag)
{
    return flag && x->holding && x->patcher ? x->patcher : obj(x);
}

void jbpatcher_getfilesquery(t_jbpatcher *, t_linklist **out)
{
    if (!out)
        return;
    *out = linklist_new();
    if (!*out)
        return;
    auto *pair = reinterpret_cast<t_atom *>(sysmem_newptr(2 * sizeof(t_atom)));
    if (!pair)
        return;
    atom_setsym(pair, sym("bpatchers"));
    atom_setsym(pair + 1, sym("replace"));
    linklist_append(*out, pair);
}

// "Bpatcher to Patcher": the record of the box that takes this one's place.
// An embedded patcher becomes a subpatcher box of the same content, a file
// instance an object box of the file (with the arguments either way), and
// an empty box a patcher box.
void jbpatcher_transform_topatcher(t_jbpatcher *x, void *, t_dictionary **out)
{
    if (!out)
        return;
    *out = nullptr;
    if (!x->holding || !x->patcher) {
        *out = dictionary_sprintf("@kivclass patcher");
        return;
    }
    t_dictionary *d = dictionary_new();
    if (!d)
        return;
    char *args = nullptr;
    long size = 0;
    if (x->argc > 0)
        atom_gettext(static_cast<long>(x->argc), x->argv, &size, &args, 0);
    std::string text = x->embed ? "patcher" : (proper_name(x->name) ? x->name->s_name : "");
    if (args && *args)
        text += std::string(" ") + args;
    sysmem_freeptr(args);
    dictionary_appendsym(d, psyms().kivclass, sym("newobj"));
    dictionary_appendstring(d, sym("text"), text.c_str());
    if (x->embed)
        object_method(x->patcher, psyms().appendtodictionary, d);
    *out = d;
}

// The translated text with its "%s" standing for the name.
t_symbol *with_name(const char *text, const char *name)
{
    std::string t = str_tr(text);
    const size_t at = t.find("%s");
    if (at != std::string::npos)
        t.replace(at, 2, name);
    return gensym(t.c_str());
}

// The box's own context-menu entries: asked with *id 0 (the count comes
// back in it, the texts in first and second), run with 1 or 2.
void jbpatcher_contextmenu(t_jbpatcher *x, long *id, t_symbol **first, t_symbol **second)
{
    if (!id)
        return;
    t_jpatcher *held = x->holding ? jpatcher_if(x->patcher) : nullptr;
    if (!held) {
        *id = 0;
        return;
    }
    const bool original = x->fromfile && !x->embed && proper_name(x->name);
    const std::string shown = x->embed ? str_tr("Embedded Patcher") : (proper_name(x->name) ? x->name->s_name : "");
    if (*id == 0) {
        if (first)
            *first = original ? with_name("Open Original %s", shown.c_str())
                              : with_name("New Patcher With Contents of %s", shown.c_str());
        if (second)
            *second = with_name("New View of %s", shown.c_str());
        *id = 2;
        return;
    }
    if (*id == 1 && original) {
        if (t_object *doc = fileload(x->name->s_name, x->path))
            object_method(doc, sym("vis"));
    } else if (*id == 1) {
        jpatcher_newwithcontents(held);
    } else if (*id == 2) {
        jpatcher_newview(held);
    }
}

// A double click over an empty area of the patcher the box shows opens a
// window onto that patcher; one over a box or a cord inside it does not.
void jbpatcher_mousedoubleclick(t_jbpatcher *x, t_object *view, t_pt pt, long)
{
    t_object *held = x->holding ? x->patcher : nullptr;
    t_object *contained = held ? jboxview_find_containedview(obj(x), view) : nullptr;
    if (!contained)
        return;
    double offset[2] = {0, 0};
    jboxview_getoffset(obj(x), offset);
    const double ix = pt.x - offset[0], iy = pt.y - offset[1];
    unsigned code = 0;
    t_object *hit = nullptr;
    long index = 0;
    jpatcher_hittest(held, contained, &code, &hit, &index, ix, iy);
    t_object *line = nullptr;
    long part = 0;
    if (!hit && code == 0)
        jpatcher_hittest_line(held, contained, &line, &part, ix, iy);
    if (!hit && code == 0 && !line)
        jpatcher_newview(jpatcher_if(held));
}

// Old documents' positional creation atoms: rectangle, offset, name, a
// flag word (border, embed, noscroll), then the arguments.
t_kiv_err jbpatcher_stdargs(void *dv, t_symbol *, long ac, t_atom *av)
{
    auto *d = static_cast<t_dictionary *>(dv);
    if (!d || ac < 6 || !av)
        return KIV_ERR_GENERIC;
    t_atom rect[4], offset[2];
    for (int i = 0; i < 4; ++i)
        atom_setlong(rect + i, atom_getlong(av + i));
    atom_setlong(offset, atom_getlong(av + 4));
    atom_setlong(offset + 1, atom_getlong(av + 5));
    dictionary_appendatoms(d, psyms().patching_rect, 4, rect);
    dictionary_appendatoms(d, sym("offset"), 2, offset);
    long at = 6;
    if (ac > at && atom_gettype(av + at) == A_SYM)
        dictionary_appendsym(d, sym("name"), atom_getsym(av + at++));
    if (ac > at && atom_gettype(av + at) == A_LONG) {
        t_atom_long flags = atom_getlong(av + at++);
        dictionary_appendlong(d, sym("border"), flags & 1);
        dictionary_appendlong(d, sym("embed"), (flags >> 1) & 1);
        dictionary_appendlong(d, sym("noscroll"), (flags >> 2) & 1);
    }
    if (ac > at)
        dictionary_appendatoms(d, sym("args"), ac - at, av + at);
    return KIV_ERR_NONE;
}

void jbpatcher_pop(t_jbpatcher *x, t_atom_long)
{
    t_object *p = g_kiv_newest;
    if (p && !object_isnogood(p) && jpatcher_is(p))
        jbpatcher_setpatcher(x, p);
    if (sym("#BP")->s_thing == obj(x))
        sym("#BP")->s_thing = x->savedBP;
}

t_kiv_err jbpatcher_notify(t_jbpatcher *x, t_symbol *s, t_symbol *msg, void *sender, void *data)
{
    if (!x->ready)
        return KIV_ERR_NONE;
    if (msg == sym("attr_modified")) {
        t_symbol *attr = data ? attr_getname(static_cast<t_object *>(data)) : nullptr;
        if (sender == x && attr) {
            // Instances here never keep local changes of their file, so
            // only an embedded patcher keeps what it holds.
            if (attr == sym("name")) {
                jbpatcher_doreplace(x, x->name, x->embed != 0);
            } else if (attr == sym("args")) {
                if (x->embed)
                    kivcore_object_error_obtrusive(obj(x), "%s", str_tr("args will be updated when patcher is reloaded"));
                else
                    jbpatcher_doreplace(x, x->name, false);
            } else if (attr == sym("viewvisibility")) {
                return KIV_ERR_NONE;
            } else if (attr == sym("bgcolor")) {
                object_attr_touch(obj(x), sym("bgmode"));
            }
        } else if (attr == sym("dirty") && sender && object_classname(static_cast<t_object *>(sender)) == sym("patcherview")) {
            long dirty = x->patcher ? jpatcher_get_dirty(x->patcher) : 0;
            object_attr_setdisabled(obj(x), sym("args"), dirty);
            object_attr_setdisabled(obj(x), sym("name"), dirty);
        }
    }
    return jbox_notify(&x->box, s, msg, sender, data);
}

// ---- Drops -------------------------------------------------------------------------------------

}  // namespace

namespace {

void jbpatcher_build()
{
    if (s_class)
        return;
    auto b = Build::make<jbpatcher_new, jbpatcher_free>("bpatcher");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    b.setflags(KIV_CLASS_FLAG_NEWDICTIONARY);
    jbox_initclass(c, kClassFlags);
    b.addmethod<jbpatcher_stdargs, A_CANT>("stdargs");
    b.addmethod<jbpatcher_notify, A_CANT>("notify");
    b.addmethod<jbpatcher_pop>("pop");
    b.addmethod<jbpatcher_jsave, A_CANT>("jsave");
    b.addmethod<jbpatcher_replace>("replace");
    b.addmethod<jbpatcher_pupdate, A_CANT>("pupdate");
    b.addmethod<jbpatcher_contextmenu, A_CANT>("contextmenu");
    b.addmethod<jbpatcher_mousedoubleclick, A_CANT>("mousedoubleclick");
    class_addtransform(c, Build::entry<jbpatcher_transform_topatcher, A_CANT>().fn, "transform_topatcher", nullptr,
                       "Bpatcher to Patcher", nullptr);
    b.addmethod<jbpatcher_setpatcher, A_CANT>("setpatcher");
    b.addmethod<jbpatcher_pname, A_CANT>("pname");
    b.addmethod<jbpatcher_dragtarget, A_CANT>("dragtarget");
    b.addmethod<jbpatcher_getfilesquery, A_CANT>("getfilesquery");
    b.addmethod<jbpatcher_candisplayview, A_CANT>("candisplayview");
    b.addmethod<jbpatcher_getboxview, A_CANT>("getboxview");
    b.addmethod<jbpatcher_getmenuclassname, A_CANT>("getmenuclassname");
    b.addmethod<jbpatcher_hideobjecttransforms, A_CANT>("hideobjecttransforms");
    b.addmethod<jbpatcher_hittest, A_CANT>("hittest");
    b.addmethod<jbpatcher_defaultvisibility, A_CANT>("defaultvisibility");
    add_attributes(c);
    // The drops and the views' parts come from the parts above.
    patcher_run_class_registration(c, "bpatcher");
    if (b.registerclass("box") == 0)
        s_class = c;
}

// Built when a document or a box first asks for the name.
constexpr class_deferred_name kClassNames[] = {{"box", "bpatcher"}};

}  // namespace

void jbpatcher_initclass() { class_defer_build_once("bpatcher", kClassNames, 1, jbpatcher_build); }
