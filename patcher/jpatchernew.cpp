// How a patcher comes into being and how it goes: the constructor, the
// defaults every new patcher starts from, the teardown order, and the
// operations through which boxes, patch cords and views enter and leave
// the patcher's lists.
//
// Construction saves the "#P" and "#B" bindings, binds "#P" to the new
// patcher while it is built and gives both back at the end. A top-level
// patcher gets a scheduler of its own, chained to the global one and made
// current while it is built, so clocks its objects make land in it; a
// subpatcher uses its creator's.
#include <cstdio>
#include <cstring>

#include "kernel/host.h"
#include "kernel/services/interfaces.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/eventcontext.h"
#include "kiv/hashtab.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/jpatchereditor.h"
#include "kiv/jpatcherapi.h"
#include "kiv/sysmem.h"
#include "patcher/editing/hitorder.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/documents/templates.h"

namespace {

// Process-wide counters of the patcher lifecycle (main thread).
struct PatcherLifeState {
    t_atom_long nextpatcherid = 1;  // the number of the next "pat-%ld"
    // Raised at the end of construction and lowered in jpatcher_free, so a patcher still being
    // built is not counted yet.
    long instances = 0;
};

PatcherLifeState s_patcherlife;

// The developer debug values of patchers; the byte count is worked out
// only while debugging is on.
void report_instances()
{
    if (!kivdebug_isenabled())
        return;
    kivdebug_setformat(gensym("jpatcher_instances"), "l", static_cast<t_atom_long>(s_patcherlife.instances));
    // Only the fixed record is counted: three patchers report 3 * sizeof(t_jpatcher), with nothing
    // for their boxes, cords or tables.
    kivdebug_setformat(gensym("jpatcher_bytecount"), "l",
                       static_cast<t_atom_long>(s_patcherlife.instances * static_cast<long>(sizeof(t_jpatcher))));
}

constexpr t_jrgba kBorderColor{146.0 / 255.0, 146.0 / 255.0, 146.0 / 255.0, 1.0};
// White with alpha 0, so the fill does not show until an alpha is given.
constexpr t_jrgba kBoxFillColor{1.0, 1.0, 1.0, 0.0};

// The "not set" value of the name fields. Symbols are unique for their text, so comparing pointers
// is enough to test for it.
t_symbol *empty() { return gensym(""); }

// Lists and tables of the patcher take no lock: its thread owns them.
t_linklist *unlocked_list()
{
    // The list holds its items without owning them: free_contents frees boxes and cords one by one
    // and then drops the bare list. Null when the list cannot be made.
    t_linklist *l = linklist_new_readonly(1);
    if (l)
        linklist_flags(l, LINKLIST_FLAG_KEEP);
    return l;
}

bool loading_context_open()
{
    // The whole chain of contexts is searched, not just the innermost one, so a patcher made deep
    // inside another's loading still finds that loading open.
    for (t_eventcontext *e = eventcontext_get(); e; e = e->previous)
        if (e->kind == EVENTCONTEXT_KIND_LOADING)
            return true;
    return false;
}

// The font of new boxes: the preferences', "Arial" 12 without them.
void default_font(t_jpatcher *p)
{
    t_symbol *name = interface_preferences_getdefaultfontname();
    double size = interface_preferences_getdefaultfontsize();
    // Name and size fall back separately: a preferred name with size 0 gives that name at 12, a
    // missing name with size 14 gives "Arial" at 14.
    p->fontname = name && name != empty() ? name : gensym("Arial");
    p->fontsize = size > 0 ? size : 12.0;
}

// A new patcher id; the old one leaves the table, so a patcher read from a
// dictionary (which resets it again) never leaves an entry behind that
// outlives it.
void take_patcherid(t_jpatcher *p)
{
    t_hashtab *ids = jpatcher_idtable();
    if (p->patcherid && ids) {
        void *holder = nullptr;
        // The entry goes only while it still points at this patcher; one that another patcher
        // holds under the same key is left alone.
        if (hashtab_lookup(ids, p->patcherid, &holder) == 0 && holder == p)
            hashtab_chuckkey(ids, p->patcherid);
    }
    char text[32];
    // Counter 1 gives "pat-1" and leaves 2 behind. Numbers are not handed out again, and a patcher
    // whose defaults are reset uses up another one, so gaps are normal. The longest result, "pat-"
    // with a 64-bit number, fits the 32 bytes.
    std::snprintf(text, sizeof text, "pat-%lld", static_cast<long long>(s_patcherlife.nextpatcherid++));
    p->patcherid = gensym(text);
    if (ids)
        hashtab_storeflags(ids, p->patcherid, p, HASHTAB_FLAG_KEEP);
}

// A global name the patcher held leaves the table with it.
void drop_globalname(t_jpatcher *p)
{
    t_hashtab *names = jpatcher_globalnames();
    if (names && p->globalpatchername && p->globalpatchername != empty()) {
        // As with the ids, the table entry is removed only if this patcher is its holder. The
        // field is emptied below in either case, so a second call finds nothing to do.
        void *holder = nullptr;
        if (hashtab_lookup(names, p->globalpatchername, &holder) == 0 && holder == p)
            hashtab_chuckkey(names, p->globalpatchername);
    }
    p->globalpatchername = empty();
}

void defaults_geometry(t_jpatcher *p)
{
    // Zeros are written out as well as the other values, because the defaults can be run again
    // over a patcher that already carries settings.
    p->defrect = t_rect{0, 0, 640, 480};
    p->openrect = t_rect{};
    p->gridsize[0] = p->gridsize[1] = 15;
    p->scale = p->fontscale = 1.0;
    p->inlettargetwidth = 7.0;
    p->inletscaleratio = 0.85;
    p->ioradius = 3.0;
    p->inletheight = p->outletheight = 8.0;
    p->inletoffset = p->outletoffset = 0;
    p->cornersize = 0;
    p->borderthickness = 1.0;
    p->bordercolor = kBorderColor;
    p->boxfillcolor = kBoxFillColor;
    p->inletinset = 6.0;
    p->zoomfactor = 1.0;
    p->devicewidth = p->deviceheight = 0;
    p->newobjectoffset = t_pt{};
    p->cordoutline = 1;
    p->cordcontrast = p->cordcurvature = 0.3;
    p->cordwidth = 3.0;
    p->cordoutlinewidth = 0.5;
    p->default_multichannelplcolor = t_jrgba{};
}

void defaults_names(t_jpatcher *p)
{
    t_symbol *e = empty();
    p->title = p->name = p->filename = p->legacyfilename = e;
    p->defaultfocusbox = p->description = p->digest = p->tags = p->style = p->subpatcher_template = e;
    p->toolbarid = patcher_runtime_mode() ? e : gensym("patchereditor");
    p->classnamespace = gensym("box");
    t_jpatcher *creator = jpatcher_if(jpatcher_obj(p->creatingpatcher));
    // The prefix comes from the creating patcher, so creatingpatcher has to be set before the
    // defaults run, as jpatcher_new does.
    p->boxidprefix = creator && creator->boxidprefix ? creator->boxidprefix : e;
    // This also takes the old name out of the global table; merely emptying the field would leave
    // an entry that still leads to this patcher.
    drop_globalname(p);
    default_font(p);
    p->fontface = 0;
}

void defaults_flags(t_jpatcher *p)
{
    p->path = 0;
    p->nextboxid = 1;
    p->loadbangserial = JPATCHER_NO_LOADBANG;
    // -1 means that no paste is placing cords, and jpatcher_addline then puts new ones at the
    // front.
    p->pastelineindex = -1;
    p->locked = 1;
    p->noedit = p->abstraction = p->editedabstraction = 0;
    // During construction the collective is not known yet, so this gives 1 and apply_prototype
    // lowers it later. When the defaults are run again, the collective already set decides.
    p->cansave = p->collective ? 0 : 1;
    p->bglocked = p->compiled = p->presentation = p->openinpresentation = 0;
    p->enablehscroll = p->enablevscroll = p->toolbarvisible = 1;
    p->boxanimatetime = 200;
    p->gridonopen = p->gridsnaponopen = 0;
    p->objectsnaponopen = 1;
    p->save_frozen_text = 1;
    p->outletsdisabled = 0;
    p->hidenew = p->linecount = 0;
    p->fileversion = 1;
    p->showrootpatcherontab = 1;
    p->lockededit = p->showcpuusage = p->ishelpfile = p->newviewdisabled = p->workspacedisabled = 0;
    p->statusbarvisible = 2;
    p->isolateaudio = p->tallnewobj = p->toolbars_unpinned_last_save = 0;
    p->lefttoolbarpinned = p->toptoolbarpinned = p->righttoolbarpinned = p->bottomtoolbarpinned = 0;
    p->helpsidebarclosed = p->assistshowspatchername = p->enabletransparentbgwithtitlebar = 0;
    p->imprint = p->textjustification = 0;
}

// ---- Construction steps ----------------------------------------------------------------

struct Construction {
    t_jpatcher *creator = nullptr;    // the patcher current when construction began
    t_hashtab *proto = nullptr;       // the prototype table
    // The table was made here because none was found; end_construction frees it.
    bool ownproto = false;
    t_object *nextproto = nullptr;    // taken off "##nextobexprototype##"
    bool tooknextproto = false;
    bool began = false;               // this patcher opened the loading context
    // Tells whether prevsched has to be put back. The pointer alone cannot say so, since the
    // scheduler current before may have been null.
    bool schedset = false;
    t_object *prevsched = nullptr;
    t_dictionary *dict = nullptr;     // the patcher record
    // Set when the contents arrive as later messages; the "#P" and "#B" bindings then stay in
    // place after the constructor returns.
    bool oldformat = false;
    t_atom_long locked = 1;
    t_atom_long visible = 0;
};

void choose_prototype(t_jpatcher *p, Construction *k)
{
    (void)p;
    t_object *proto = nullptr;
    if (k->creator) {
        // A subpatcher borrows the table its creator keeps in its obex. If there is none, proto
        // stays null and an empty table is made below.
        object_obex_lookup(k->creator, gensym("##obexprototype##"), &proto);
    } else {
        t_symbol *next = gensym("##nextobexprototype##");
        // The binding is taken off the symbol so that a top-level patcher built while this one is
        // under construction does not pick up the same table. end_construction puts it back.
        k->nextproto = next->s_thing;
        k->tooknextproto = true;
        proto = next->s_thing;
        next->s_thing = nullptr;
    }
    k->proto = reinterpret_cast<t_hashtab *>(proto);
    // An empty table stands in for a missing one, so the later steps need no case of their own. It
    // can still be null when memory runs out, which is why jpatcher_new tests it before applying
    // it.
    if (!k->proto) {
        k->proto = hashtab_new(0);
        k->ownproto = true;
    }
}

void begin_loading(t_jpatcher *p, Construction *k)
{
    // Only the outermost patcher opens the context. `began` records that, so that end_construction
    // closes just what this patcher opened and leaves an outer loading running.
    bool open = loading_context_open();
    if (!open) {
        eventcontext_begin(EVENTCONTEXT_KIND_LOADING, EVENTCONTEXT_VARIANT_CONSTRUCTION, 0, jpatcher_obj(p));
        k->began = true;
    }
    t_symbol *S = gensym("#S");
    if (k->creator) {
        // When the creator has no scheduler, nothing is stored and the current one stays in force.
        t_object *s = scheduler_fromobject(jpatcher_obj(k->creator));
        if (s) {
            object_obex_store(p, S, s);
            k->prevsched = scheduler_set(s);
            k->schedset = true;
        }
        return;
    }
    // Without a plug-in host the patcher's own scheduler runs with the
    // global one.
    if (t_object *s = scheduler_new()) {
        scheduler_setowner(s, jpatcher_obj(p));
        // The scheduler is made current only after the obex has taken it. If that fails it is
        // freed and schedset stays false, so the scheduler from before remains current and there
        // is nothing to restore.
        if (object_obex_store(p, S, s) != 0) {
            object_free(s);
            return;
        }
        scheduler_chaintoglobal(s, 1);
        // The one being replaced is kept for end_construction, which makes it current again once
        // the patcher is built.
        k->prevsched = scheduler_set(s);
        k->schedset = true;
    }
}

bool make_lists(t_jpatcher *p)
{
    // Runs after begin_loading, so the queue element and the controller are made while the
    // patcher's scheduler is current.
    p->boxlist = unlocked_list();
    p->linelist = unlocked_list();
    p->viewlist = unlocked_list();
    p->pvars = unlocked_list();
    p->redrawqelem = sysqelem_new(p, patcher_fn(jpatcher_redrawqfn), nullptr, nullptr);
    t_symbol *nobox = gensym("nobox");
    // The controller is optional: the class is only looked up among those already loaded, and
    // without it the patcher goes on with no controller.
    if (class_getifloaded(nobox, gensym("jpatchercontroller")))
        p->controller = static_cast<t_object *>(object_new(nobox, gensym("jpatchercontroller"), p));
    return p->boxlist && p->linelist && p->viewlist && p->pvars;
}

// Keys of the prototype table go into the obex without being owned; those
// that subpatchers inherit (flag 0x200) are handed on.
void apply_prototype(t_jpatcher *p, Construction *k)
{
    long count = 0;
    t_symbol **keys = nullptr;
    hashtab_getkeys(k->proto, &count, &keys);
    if (count <= 0) {
        // The key array belongs to the caller and is freed on both ways out. With no keys there is
        // also nothing to hand on, so no table is stored for subpatchers.
        sysmem_freeptr(keys);
        return;
    }
    t_symbol *collective = gensym("collective");
    t_object *coll = nullptr;
    // The collective is handled apart from the other keys: it goes through its setter, makes the
    // patcher unsavable and is then removed from the table. The key array was fetched earlier and
    // still lists it, hence the test in the loop below.
    if (hashtab_lookup(k->proto, collective, reinterpret_cast<void **>(&coll)) == 0) {
        jpatcher_setcollective(p, coll);
        p->cansave = 0;
        hashtab_chuckkey(k->proto, collective);
    }
    // Only a top-level patcher collects a new table for its subpatchers. A subpatcher passes on
    // the very table it got from its creator.
    t_hashtab *inherited = k->creator ? nullptr : hashtab_new(0);
    for (long i = 0; i < count; ++i) {
        void *value = nullptr;
        t_ptr_uint flags = 0;
        if (keys[i] == collective || hashtab_lookupflags(k->proto, keys[i], &value, &flags) != 0)
            continue;
        // Bit 1 marks the value as not owned, so freeing the patcher leaves it alone. A key stored
        // with flags 0x200 arrives as 0x201 and can be inherited further.
        object_obex_storeflags(p, keys[i], static_cast<t_object *>(value), static_cast<long>(flags | 1));
        if (inherited && (flags & 0x200))
            hashtab_storeflags(inherited, keys[i], value, static_cast<long>(flags | 1));
    }
    sysmem_freeptr(keys);
    // A subpatcher stores the creator's table unowned, because the creator's side keeps it. A
    // top-level patcher stores its new table outright, or frees it when it is empty or the obex
    // refuses it, since nothing else would hold it then.
    t_symbol *protokey = gensym("##obexprototype##");
    if (k->creator)
        object_obex_storeflags(p, protokey, reinterpret_cast<t_object *>(k->proto), 1);
    else if (inherited && (hashtab_getsize(inherited) == 0 ||
                           object_obex_store(p, protokey, reinterpret_cast<t_object *>(inherited)) != 0))
        object_free(inherited);
}

void attach_project(t_jpatcher *p, Construction *k)
{
    t_object *project = nullptr;
    if (k->dict) {
        t_object *record = nullptr;
        // Only a patcher record with a "project" entry brings a project; otherwise the patcher
        // keeps whatever it has.
        if (dictionary_getdictionary(k->dict, gensym("project"), &record) == 0 && record)
            project = interface_project_newfrompatcherdictionary(jpatcher_obj(p), reinterpret_cast<t_dictionary *>(record));
    }
    if (!project)
        return;
    // A project set earlier is detached first, so that the patcher does not stay attached to two
    // of them.
    if (p->project)
        object_detach_byptr(p, p->project);
    p->project = project;
    object_attach_byptr_register(p, project, gensym("nobox"));
}

// The patcher record: a dictionary argument, or its "patcher" entry.
t_dictionary *dictionary_argument(long argc, t_atom *argv)
{
    // Null here makes read_arguments treat any arguments as old-format text. The class has to be
    // "dictionary" itself; no other object is accepted.
    if (argc < 1 || !argv || atom_gettype(argv) != A_OBJ)
        return nullptr;
    auto *d = static_cast<t_object *>(atom_getobj(argv));
    if (!d || object_isnogood(d) || object_classname(d) != gensym("dictionary"))
        return nullptr;
    t_object *inner = nullptr;
    auto *dict = reinterpret_cast<t_dictionary *>(d);
    if (dictionary_getdictionary(dict, gensym("patcher"), &inner) == 0 && inner)
        return reinterpret_cast<t_dictionary *>(inner);
    return dict;
}

void read_arguments(t_jpatcher *p, Construction *k, long argc, t_atom *argv)
{
    if (k->dict) {
        // Everything after this builds on the record: reading it may reset the defaults, so the
        // template and the window state must not be applied earlier.
        jpatcher_fromdictionary(p, k->dict);
        t_symbol *tmpl = nullptr;
        if (dictionary_getsym(k->dict, gensym("newobj_subpatcher_template"), &tmpl) == 0 && tmpl != empty()) {
            templates_applyattributes(jpatcher_obj(p), tmpl);
            // A template name that the record itself gave is kept; the entry only fills an empty
            // one.
            if (p->subpatcher_template == empty())
                p->subpatcher_template = tmpl;
        }
        // Without these entries the patcher starts hidden and locked.
        dictionary_getdeflong(k->dict, gensym("visible"), &k->visible, 0);
        dictionary_getdeflong(k->dict, gensym("locked"), &k->locked, 1);
        p->imported = 0;
        return;
    }
    if (argc <= 0)
        return;
    // Old-format text: up to four numbers of the window, then locked and
    // visible; the patcher is filled by the messages that follow, up to
    // "pop".
    double *r[4] = {&p->defrect.x, &p->defrect.y, &p->defrect.width, &p->defrect.height};
    // Missing numbers keep their defaults. "10 20" moves the window to 10, 20 and leaves it 640 by
    // 480; "10 20 300 200 0 1" also sets the size and makes it unlocked and visible.
    for (long i = 0; i < argc && i < 4; ++i)
        *r[i] = atom_getfloat(argv + i);
    if (argc > 4)
        k->locked = atom_getlong(argv + 4);
    if (argc > 5)
        k->visible = atom_getlong(argv + 5);
    // `importing` stays set while the messages that follow fill the patcher, and finish_binding
    // clears it. `imported` stays set for good and marks where the contents came from.
    p->importing = p->imported = 1;
    k->oldformat = true;
    if (!k->creator)
        p->path = defvolume();
}

void define_attributes(t_jpatcher *p, Construction *k)
{
    t_object *definer = nullptr;
    // An object stored under this key takes the call in place of the patcher. Either is asked only
    // if it has the method, and k->dict is null when there was no dictionary argument.
    object_obex_lookup(p, gensym("##attributedefiner##"), &definer);
    t_object *target = definer ? definer : jpatcher_obj(p);
    if (zgetfn(target, gensym("defineattributes")))
        object_method(target, gensym("defineattributes"), p, k->dict);
}

void show_if_visible(t_jpatcher *p, Construction *k)
{
    // A visible patcher still stays hidden when this target flag is set or while something is
    // bound to "inhibit_subpatcher_vis".
    if (!k->visible || (g_kiv_target_flags & 0x8) || gensym("inhibit_subpatcher_vis")->s_thing)
        return;
    // Only a top-level patcher that opened the loading context keeps its workspace setting while
    // it is shown. For the others the workspace is switched off just for the call and the former
    // value is put back afterwards.
    bool keep = !k->creator && k->began;
    char saved = p->workspacedisabled;
    if (!keep)
        p->workspacedisabled = 1;
    jpatcher_vis_imp(p);
    p->workspacedisabled = saved;
}

void finish_binding(t_jpatcher *p)
{
    // Gives back the bindings jpatcher_new saved, so patchers nest like a stack: with A building
    // B, "#P" goes from A to B and here back to A.
    gensym("#P")->s_thing = jpatcher_obj(p->creatingpatcher);
    gensym("#B")->s_thing = p->creatingbox;
    // From now on jpatcher_get_parentpatcher finds the parent through the box or the associated
    // object, no longer through the creator.
    p->creatingpatcher = nullptr;
    p->creatingbox = nullptr;
    p->importing = 0;
    if (p->legacyfont)
        p->legacyfont->number = -1;
    // The loadbang is queued after the outer bindings are back in place.
    loadbang_queueobject(p);
    g_kiv_newest = jpatcher_obj(p);
}

// The global object defaults, once they exist: bound to "defs".
t_object *global_defaults()
{
    t_object *defs = gensym("defs")->s_thing;
    return defs && !object_isnogood(defs) ? defs : nullptr;
}

void attach_defaults(t_jpatcher *p)
{
    t_object *defaults = nullptr;
    if (object_obex_lookup(p, gensym("defaults"), &defaults) == 0 && defaults)
        object_attach_byptr_register(p, defaults, gensym("nobox"));
    // The two can be the same object, which must not be attached twice. jpatcher_free makes the
    // same comparison when it detaches them.
    if (t_object *global = global_defaults(); global && global != defaults)
        object_attach_byptr_register(p, global, gensym("nobox"));
    t_object *override = nullptr;
    // An override of the patcher's own, found in its obex, comes before the creator's.
    if (object_obex_lookup(p, gensym("styleoverride"), &override) == 0 && override) {
        p->styleoverride = override;
        object_attach_byptr_register(p, override, gensym("nobox"));
    } else if (t_jpatcher *creator = jpatcher_if(jpatcher_obj(p->creatingpatcher)); creator && creator->styleoverride) {
        // The style layer finds a patcher's override in its obex: the one
        // taken from the creating patcher goes there too, not owned.
        p->styleoverride = creator->styleoverride;
        object_obex_storeflags(p, gensym("styleoverride"), p->styleoverride, 1);
    }
    object_attach_byptr(p, p);
}

void end_construction(t_jpatcher *p, Construction *k)
{
    // The scheduler goes back before the loading context closes, the reverse of the order in
    // begin_loading.
    if (k->schedset)
        scheduler_set(k->prevsched);
    if (k->began)
        eventcontext_end();
    p->constructing = 0;
    ++s_patcherlife.instances;
    report_instances();
    // This call still reads the prototype table, so a table made here may be freed only after it.
    interface_jpatcher_workspace_kfv_restore(reinterpret_cast<struct _jpatcher *>(p), k->proto);
    // The symbol gets back what it held before, even if that was null.
    if (k->tooknextproto)
        gensym("##nextobexprototype##")->s_thing = k->nextproto;
    if (k->ownproto)
        object_free(k->proto);
}

// ---- Teardown steps ------------------------------------------------------------------------

// Cords, then boxes from the back: each is out of its list before it goes,
// and the `freeing` byte makes their own unlinking do nothing.
// How many patchers are freeing their boxes right now (main thread): a
// patcher freed meanwhile is one of theirs, and their free bang covered it.
long s_freeingcontents = 0;

void free_contents(t_jpatcher *p)
{
    // A count and not a flag, because freeing a box can free the patcher inside it, which comes
    // through here again: 1 for the outer, 2 for the inner, then 1 and 0. With a flag, the inner
    // one's end would hide that the outer is still at work.
    ++s_freeingcontents;
    p->freeing = 1;
    // Cords go while the boxes at their ends still exist. Index 0 is read anew each round, so the
    // loop keeps no position that freeing an item could upset.
    while (auto *line = static_cast<t_object *>(linklist_getindex(p->linelist, 0))) {
        linklist_chuckindex(p->linelist, 0);
        object_free(line);
    }
    linklist_chuck(p->linelist);
    p->linelist = nullptr;
    jpatcher_cordindex_free(p);
    hitorder_changed();
    while (auto *box = static_cast<t_object *>(linklist_getindex(p->boxlist, 0))) {
        linklist_chuckindex(p->boxlist, 0);
        object_free(box);
    }
    linklist_chuck(p->boxlist);
    p->boxlist = nullptr;
    // The tables outlast the boxes, so they are still there for whatever a box does while it is
    // freed.
    symmap_free(&p->scriptingnames);
    symmap_free(&p->numberedhints);
    symmap_free(&p->boxids);
    linklist_chuck(p->pvars);
    p->pvars = nullptr;
    p->freeing = 0;
    --s_freeingcontents;
}

void free_services(t_jpatcher *p)
{
    patcher_release(p->controller);
    linklist_chuck(p->boxlisteners);
    p->boxlisteners = nullptr;
    // The chain may have gone before the patcher, so it is told to drop its reference only if it
    // is still a good object.
    if (p->dspchain && !object_isnogood(p->dspchain))
        object_method(p->dspchain, gensym("derefpatcher"), p);
    patcher_release(p->redrawqelem);
    if (p->mixerownerqelem)
        qelem_free(p->mixerownerqelem);
    p->mixerownerqelem = nullptr;
    t_symbol *P = gensym("#P");
    // An old-format patcher freed before its "pop" is still bound here, and the symbol would go on
    // pointing at freed memory. A binding to another patcher is left as it is.
    if (P->s_thing == jpatcher_obj(p))
        P->s_thing = nullptr;
    sysmem_freeptr(p->legacyfont);
    p->legacyfont = nullptr;
}

void free_names(t_jpatcher *p)
{
    drop_globalname(p);
    t_hashtab *ids = jpatcher_idtable();
    void *holder = nullptr;
    if (ids && p->patcherid && hashtab_lookup(ids, p->patcherid, &holder) == 0 && holder == p)
        hashtab_chuckkey(ids, p->patcherid);
}

void free_lists(t_jpatcher *p)
{
    patcher_release(p->pendingwindow);
    patcher_release(p->obtrusiveerrors);
    linklist_chuck(p->newobjectslog);
    p->newobjectslog = nullptr;
    linklist_chuck(p->tabs);
    p->tabs = nullptr;
    if (p->project) {
        // Detaching comes first, while the project surely exists. It is then freed only if the
        // patcher owns it; otherwise just the pointer is cleared.
        object_detach_byptr(p, p->project);
        if (p->projectowned)
            object_free(p->project);
        p->project = nullptr;
    }
    interface_jpatcher_cleardependencies(reinterpret_cast<struct _jpatcher *>(p));
    interface_jpatcher_cleardependencylist(reinterpret_cast<struct _jpatcher *>(p));
    patcher_release(p->snippetinfo);
    patcher_release(p->unread);
    patcher_release(p->readorder);
    // Taken by reference so that the slot in the patcher is cleared, not a copy of it.
    for (t_linklist *&mods : p->toolbarmods) {
        linklist_chuck(mods);
        mods = nullptr;
    }
}

}  // namespace

// ---- Construction and teardown ------------------------------------------------------------------

void *jpatcher_new(t_symbol *, long argc, t_atom *argv)
{
    t_kivclass *c = jpatcher_class();
    auto *p = c ? static_cast<t_jpatcher *>(object_alloc(c)) : nullptr;
    if (!p)
        return nullptr;
    // This happens before "#P" is touched, so giving up here leaves no binding to restore.
    if (!object_register(gensym("nobox"), symbol_unique(), p)) {
        // Not counted: the teardown of the bare record leaves the count.
        p->freed = 1;
        freeobject(jpatcher_obj(p));
        error("patcher: out of memory, the patcher is not made");
        return nullptr;
    }
    jpatcher_initstyle(jpatcher_obj(p));
    Construction k;
    t_symbol *P = gensym("#P");
    // creatingpatcher keeps exactly what was bound, for giving it back, whereas k.creator is null
    // unless the binding really is a patcher. The steps below use the latter to tell a subpatcher
    // from a top-level one.
    p->creatingpatcher = reinterpret_cast<t_jpatcher *>(P->s_thing);
    p->creatingbox = gensym("#B")->s_thing;
    k.creator = jpatcher_if(P->s_thing);
    p->legacyfont = static_cast<t_legacyfont *>(static_cast<void *>(sysmem_newptrclear(sizeof(t_legacyfont))));
    if (p->legacyfont)
        p->legacyfont->name = empty();
    // Bound only after the old value was saved two steps earlier; objects made from here on see
    // this patcher as the one they belong to.
    P->s_thing = jpatcher_obj(p);
    k.dict = dictionary_argument(argc, argv);
    p->constructing = JPATCHER_CONSTRUCTING;
    // The order matters: the prototype choice needs the creator, and the lists and the defaults
    // come before apply_prototype so that what the prototype sets is not overwritten by the
    // defaults.
    choose_prototype(p, &k);
    begin_loading(p, &k);
    make_lists(p);
    p->classnamespace = gensym("box");
    jpatcher_initdefaults(jpatcher_obj(p));
    if (k.proto)
        apply_prototype(p, &k);
    if (!k.creator && k.began)
        jpatcher_init_snapshotlist(p, k.dict);
    // The project is in place before the contents are read, so it is already there for the boxes
    // made from the record.
    attach_project(p, &k);
    read_arguments(p, &k, argc, argv);
    define_attributes(p, &k);
    // Set through the attributes and only after the contents are in. Any nonzero value counts as
    // locked, so 5 becomes 1.
    object_attr_setlong(p, gensym("locked"), k.locked ? 1 : 0);
    object_attr_setlong(p, gensym("presentation"), p->openinpresentation);
    show_if_visible(p, &k);
    // For old-format text the patcher stays bound to "#P", because the messages that fill it come
    // after this function returns.
    if (!k.oldformat)
        finish_binding(p);
    attach_defaults(p);
    end_construction(p, &k);
    return p;
}

bool jpatcher_freeing_contents() { return s_freeingcontents > 0; }

void jpatcher_free(t_jpatcher *p)
{
    // Must be read before `freed` is set below. A record that failed to register has it set
    // already, was never added to the count and so is not subtracted.
    bool counted = !p->freed;
    interface_jpatcher_workspace_remove(reinterpret_cast<struct _jpatcher *>(p));
    // The free bang goes out while boxes, cords and views are all still present.
    jpatcher_freebang(p);
    loadbang_deleteobject(p);
    p->freed = 1;
    if (p->assoc && !object_isnogood(p->assoc) && zgetfn(p->assoc, gensym("pclose")))
        object_method(p->assoc, gensym("pclose"), p);
    patcher_release(p->tabholder);
    // The bare record of a failed construction has no view list, so nobody is notified for it.
    if (p->viewlist)
        jpatcher_patchernotify(jpatcher_obj(p), gensym("free"));
    patcher_release(p->filewatcher);
    // Undoes attach_defaults with the same test against detaching one object twice.
    t_object *defaults = nullptr;
    if (object_obex_lookup(p, gensym("defaults"), &defaults) == 0 && defaults)
        object_detach_byptr(p, defaults);
    if (t_object *global = global_defaults(); global && global != defaults)
        object_detach_byptr(p, global);
    // The list is dropped without freeing the views in it; they are not the patcher's to free.
    linklist_chuck(p->viewlist);
    p->viewlist = nullptr;
    free_contents(p);
    free_services(p);
    jpatcher_setcollective(p, nullptr);
    free_names(p);
    free_lists(p);
    if (counted) {
        --s_patcherlife.instances;
        report_instances();
    }
    jpatcher_free_snapshotlist(p);
    patcherdefaults_forget(jpatcher_obj(p));
}

extern "C" void jpatcher_initdefaults(t_object *x) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (!p)
        return;
    defaults_geometry(p);
    defaults_names(p);
    defaults_flags(p);
    // Running the defaults always changes the id, so code that kept the earlier one no longer
    // finds the patcher in the table.
    take_patcherid(p);
}

// ---- The lists -------------------------------------------------------------------------------------

bool jpatcher_addbox(t_jpatcher *p, t_object *box)
{
    // New boxes enter at the front: adding A and then B gives B, A. False means the list did not
    // take the box, which then still belongs to the caller.
    hitorder_changed();
    return linklist_insertindex(p->boxlist, box, 0) >= 0;
}

extern "C" void jpatcher_linkbox(t_object *x, t_object *box) noexcept
{
    if (t_jpatcher *p = jpatcher_if(x))
        if (box)
            jpatcher_addbox(p, box);
}

extern "C" void jpatcher_unlinkbox(t_object *x, t_object *box) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    // While free_contents runs, the box is already out of the list, so its own unlinking has to
    // stop here.
    if (!p || p->freeing || !box)
        return;
    linklist_chuckobject(p->boxlist, box);
    hitorder_changed();
    symmap_remove(&p->boxids, jbox_of(box)->id, box);
}

bool jpatcher_addline(t_jpatcher *p, t_object *line)
{
    // Normally a cord goes in at the front. During a paste with index 3 it goes in at 3 and the
    // index becomes 4, so pasted cords keep their order. A failed insertion does not move the
    // index.
    if (linklist_insertindex(p->linelist, line, p->pastelineindex >= 0 ? p->pastelineindex : 0) < 0)
        return false;
    jpatcher_cords_changed(p);
    if (p->pastelineindex >= 0)
        ++p->pastelineindex;
    return true;
}

extern "C" void jpatcher_linkline(t_object *x, t_object *line) noexcept
{
    if (t_jpatcher *p = jpatcher_if(x))
        if (line)
            jpatcher_addline(p, line);
}

extern "C" void jpatcher_unlinkline(t_object *x, t_object *line) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (p && !p->freeing && line)
        jpatcher_cord_out(p, line);
}

extern "C" void jpatcher_linkview(t_object *x, t_object *view) noexcept
{
    // Views are added at the end, unlike boxes and cords.
    if (t_jpatcher *p = jpatcher_if(x))
        if (view)
            linklist_append(p->viewlist, view);
}

extern "C" void jpatcher_unlinkview(t_object *x, t_object *view) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (p && !p->freeing && view)
        linklist_chuckobject(p->viewlist, view);
}

long jpatcher_visibleviews_add(t_object *x, long delta)
{
    t_jpatcher *p = jpatcher_if(x);
    // The result is the count after the change: 2 with a delta of -1 gives 1, and a delta of 0
    // just reads it. The addition is atomic, so concurrent callers do not lose each other's
    // changes.
    return p ? __atomic_add_fetch(&p->visviews, static_cast<int32_t>(delta), __ATOMIC_ACQ_REL) : 0;
}

// ---- Parents and hosting state ----------------------------------------------------------------------

extern "C" t_object *jpatcher_get_parentpatcher(t_object *x) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (!p)
        return nullptr;
    // Three sources in order: the box that holds the patcher, an associated object that answers
    // "parentpatcher", and the creating patcher, which is set only until finish_binding. A good
    // box decides alone.
    if (p->box && !object_isnogood(p->box))
        return jbox_of(p->box)->patcher;
    if (p->assoc && !object_isnogood(p->assoc) && zgetfn(p->assoc, gensym("parentpatcher"))) {
        // Starts as null, so an object that writes nothing is taken to mean no parent.
        t_object *parent = nullptr;
        object_method(p->assoc, gensym("parentpatcher"), &parent);
        return parent;
    }
    t_object *creator = jpatcher_obj(p->creatingpatcher);
    return creator && !object_isnogood(creator) ? creator : nullptr;
}

extern "C" t_object *jpatcher_get_toppatcher(t_object *x) noexcept
{
    if (!jpatcher_if(x))
        return nullptr;
    // Bounded: a parent chain that loops back must not hang the caller.
    t_object *top = x;
    // A patcher without a parent is its own top. With a looping chain the result is just the
    // patcher reached after 4096 steps.
    for (long depth = 0; depth < 4096; ++depth) {
        t_object *parent = jpatcher_get_parentpatcher(top);
        if (!parent || parent == top)
            break;
        top = parent;
    }
    return top;
}

extern "C" char jpatcher_get_outletsdisabled(t_object *x) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    return p ? p->outletsdisabled : 0;
}

extern "C" void jpatcher_set_outletsdisabled(t_object *x, char disabled) noexcept
{
    if (t_jpatcher *p = jpatcher_if(x))
        p->outletsdisabled = disabled;
}
