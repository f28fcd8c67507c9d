// Cross-file internals of the patcher model: the patcher record, the
// process-wide state of the patcher class, and the operations the patcher
// and box families share beside the exported interface.
#ifndef KIV_PATCHER_JPATCHER_INTERNAL_H
#define KIV_PATCHER_JPATCHER_INTERNAL_H

#include <cstdint>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/linklist.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/rect.h"
#include "patcher/symmap.h"

// The default font of old-format text.
struct t_legacyfont {
    t_symbol *name;
    int16_t number;   // -1 none set, -100 no old font number, -200 a mapped font
    double size;
    t_ptr_int reserved;
};

// The patcher record. Fields begin as zero unless jpatcher_initdefaults
// gives them another value. The record has no lock: it is used on the main
// thread or under the scheduler that serves the patcher.
struct jpatcher_cordindex;

struct t_jpatcher {
    t_object ob;
    t_hashtab *obex;
    t_linklist *boxlist;          // back to front; owns the boxes
    t_linklist *linelist;         // newest first; owns the cords
    t_linklist *viewlist;         // in attaching order; not owned
    t_object *box;                // the box holding the patcher, or null
    t_atom_long loadbangserial;   // JPATCHER_NO_LOADBANG until its first load bang
    t_jpatcher *nextloadbang;
    char loadbangqueued;          // on the chain of patchers waiting for their load bang
    t_rect defrect;
    t_symbol *title;
    t_symbol *name;
    t_symbol *filename;
    t_atom_long path;             // a path id, sign-extended
    t_atom_long nextboxid;
    t_jrgba locked_bgcolor;
    t_object *controller;
    t_object *redrawqelem;
    symmap scriptingnames;        // scripting name -> box; values not owned
    symmap numberedhints;         // name -> first number of "name[n]" maybe free
    t_dictionary *namechanges;    // only while a paste runs
    t_linklist *newobjectslog;    // only while logging
    t_jpatcher *creatingpatcher;
    t_object *creatingbox;
    t_object *lastnewobject;
    t_legacyfont *legacyfont;
    t_object *lastnewline;
    t_atom_long hidenew;
    t_atom_long linecount;
    t_pt newobjectoffset;
    t_linklist *pendingwindow;
    char freeing;
    char locked;
    char noedit;
    char abstraction;
    char cansave;
    char bglocked;
    char compiled;
    char freed;
    t_object *assoc;
    double gridsize[2];
    double scale;
    double fontscale;
    double inlettargetwidth;
    double inletscaleratio;
    double ioradius;
    t_jrgba locked_iocolor;
    t_jrgba unlocked_iocolor;
    double inletheight;
    double inletoffset;
    double outletheight;
    double outletoffset;
    double cornersize;
    double borderthickness;
    t_jrgba bordercolor;
    t_jrgba boxfillcolor;
    int32_t boxanimatetime;
    char presentation;
    char windowmessage[2];
    char enablehscroll;
    char enablevscroll;
    char openinpresentation;
    char toolbarvisible;
    t_symbol *toolbarid;
    t_symbol *fontname;
    double fontsize;
    int32_t fontface;
    t_symbol *globalpatchername;
    t_symbol *patcherid;
    t_object *collective;
    t_linklist *pvars;
    t_symbol *defaultfocusbox;
    t_jrgba editing_bgcolor;
    t_jrgba default_plcolor;
    char editedabstraction;
    char dragging;
    char gridonopen;
    char gridsnaponopen;
    char importing;
    char imported;
    char visited;
    char save_frozen_text;
    char bulkupdate;
    char outletsdisabled;
    double inletinset;
    t_jrgba default_sigplcolor;
    t_jrgba default_matrixplcolor;
    t_symbol *legacyfilename;
    t_linklist *obtrusiveerrors;
    t_object *savingview;
    t_rect openrect;
    t_linklist *boxlisteners;
    t_atom_long fileversion;
    t_atom_long tempmark;
    t_object *dspchain;
    void *dependencycache[2];
    double zoomfactor;
    double devicewidth;
    double deviceheight;
    t_object *filewatcher;
    t_atom_long savedserialnumber;
    t_symbol *classnamespace;
    t_linklist *tabs;
    char showrootpatcherontab;
    t_object *tabholder;
    t_qelem *mixerownerqelem;
    char lockededit;
    char statusbarvisible;
    char cordoutline;
    double cordcontrast;
    double cordcurvature;
    double cordwidth;
    double cordoutlinewidth;
    t_object *project;
    char projectowned;
    char showcpuusage;
    t_symbol *description;
    t_symbol *digest;
    t_symbol *tags;
    t_object *saver;
    int16_t savestate;
    char ishelpfile;
    char constructing;            // JPATCHER_CONSTRUCTING_* bits
    char newviewdisabled;
    char workspacedisabled;
    t_dictionary *snippetinfo;
    // The entries of the dictionary it was read from that no built part
    // reads, as read (owned), and the order of that dictionary's keys;
    // both null when there were none. A save writes them back in place.
    t_dictionary *unread;
    t_atomarray *readorder;
    t_symbol *style;
    t_linklist *toolbarmods[2];
    // Storage of the style attributes, until the style layer declares them.
    t_jrgba color;
    t_jrgba bgcolor;
    t_jrgba elementcolor;
    t_jrgba selectioncolor;
    t_jrgba textcolor;
    t_jrgba textcolor_inverse;
    t_jrgba accentcolor;
    t_jrgba clearcolor;
    t_jrgba stripecolor;
    char textjustification;
    char isolateaudio;
    char lefttoolbarpinned;
    char toptoolbarpinned;
    char righttoolbarpinned;
    char bottomtoolbarpinned;
    char toolbars_unpinned_last_save;
    char tallnewobj;
    t_symbol *subpatcher_template;
    char objectsnaponopen;
    // Box id -> box for every box of the patcher: a box enters when it gets
    // its id and leaves when it is unlinked, so a miss means "no such id".
    symmap boxids;
    int32_t visviews;             // changed atomically by the views
    t_jrgba default_multichannelplcolor;
    t_object *styleoverride;
    char helpsidebarclosed;
    char assistshowspatchername;
    t_symbol *boxidprefix;
    char enabletransparentbgwithtitlebar;
    char imprint;                 // write default values too (hidden attribute)
    // While a paste makes cords: where the next one goes in the cord list,
    // so cords read keep the file's order; -1 (new cords at the head) else.
    long pastelineindex;
    // Each box's cords (cordindex.cpp): made from the cord list when asked
    // after it changed other than through the index (linesgen counts those
    // changes); null until first asked, freed with the patcher.
    struct jpatcher_cordindex *cordindex;
    uint64_t cordindex_made;
    uint64_t linesgen;
};

// The service serial number never takes this value, so a patcher made
// before the first service still gets its load bang.
constexpr t_atom_long JPATCHER_NO_LOADBANG = -1;

// Bits of `constructing`: the constructor is running; the first
// "varname_set" has looked for a loading event context; and found one.
enum : char {
    JPATCHER_CONSTRUCTING = 0x1,
    JPATCHER_LOADCONTEXT_CHECKED = 0x2,
    JPATCHER_LOADCONTEXT_FOUND = 0x4
};

// ---- Small helpers -----------------------------------------------------------

inline t_jpatcher *jpatcher_of(t_object *p) { return reinterpret_cast<t_jpatcher *>(p); }
inline t_object *jpatcher_obj(t_jpatcher *p) { return reinterpret_cast<t_object *>(p); }
inline t_jbox *jbox_of(t_object *b) { return reinterpret_cast<t_jbox *>(b); }
inline t_object *jbox_obj(t_jbox *b) { return reinterpret_cast<t_object *>(b); }

// Any function as the `method` type kept in message lists and passed to
// deferred calls and list walks, which call it back at its own type.
template <typename F>
inline method patcher_fn(F f)
{
    return classbuild_exact(+f);
}

// Calls fn(thing) for every thing of the list, head to tail, in one pass
// (an index walk would cost a pass per thing); fn may take the current thing
// out of the list.
template <typename T, typename Fn>
void patcher_each(t_linklist *list, Fn &&fn)
{
    using F = std::remove_reference_t<Fn>;
    void (*step)(void *, void *) = [](void *thing, void *arg) { (*static_cast<F *>(arg))(static_cast<T *>(thing)); };
    linklist_funall(list, patcher_fn(step), &fn);
}

// The things of the list as they are now, taken under one hold of its lock
// (a walk gives the lock up and takes it again round every thing, which in
// a list of 10,000 boxes costs far more than the loop): for loops that call
// nothing that could change the list.
template <typename T>
std::vector<T *> patcher_things(t_linklist *list)
{
    std::vector<T *> out;
    const t_atom_long n = list ? linklist_getsize(list) : 0;
    if (n <= 0)
        return out;
    out.resize(static_cast<size_t>(n));
    const t_atom_long got = linklist_makearray(list, reinterpret_cast<void **>(out.data()), static_cast<long>(n));
    out.resize(got > 0 ? static_cast<size_t>(got) : 0);
    std::erase(out, nullptr);
    return out;
}

// The box of the patcher an atom names as the temporary marks take it: a
// box (or a box's moniker), or a box's id; null for anything else.
t_object *jpatcher_box_named(t_object *p, const t_atom *a);

// The same, stopping at the first thing for which fn answers true; true
// when it stopped.
template <typename T, typename Fn>
bool patcher_find(t_linklist *list, Fn &&fn)
{
    using F = std::remove_reference_t<Fn>;
    long (*step)(void *, void *) = [](void *thing, void *arg) -> long {
        return (*static_cast<F *>(arg))(static_cast<T *>(thing)) ? 1 : 0;
    };
    return linklist_funall_break(list, patcher_fn(step), &fn) != 0;
}

// Frees the object when there is one and forgets it.
template <typename T>
void patcher_release(T *&x)
{
    if (x)
        object_free(x);
    x = nullptr;
}

// The patcher, or null for anything that is not one.
t_jpatcher *jpatcher_if(t_object *x);

// True for a valid object of the patcher class ("jpatcher").
bool jpatcher_is(t_object *x);
// The patcher's cord colour as its "patchlinecolor" answers it: through its
// style once the style layer runs, so never the raw field, which holds the
// colour only while the patcher has one of its own. Opaque black without a
// patcher or an answer.
t_jrgba jpatcher_cordcolor(t_jpatcher *p);
// Runtime mode of the application: (flags & 0xC) == 0x4.
bool patcher_runtime_mode();
// The number of boxes of the patcher (0 for null).
long jpatcher_boxcount(t_jpatcher *p);

// ---- The patcher class (jpatcher.cpp, jpatcherattr.cpp) ------------------------

// The patcher layer's start-up (a host start-up step at the patcher rank):
// registers the global patcher-name table under "__pattr_marker_tab" and
// leaves the part's classes to be built on first use. Main thread, once;
// later calls do nothing.
extern "C" void kiv_patcher_init(void);
// Builds the part's classes unless they are built (or being built); code
// that reaches one of them through its stored pointer instead of by name
// calls this first. Any thread: the classes are built on the main thread,
// which a look-up on another thread waits for.
void patcher_classes_ensure();
// Whether they are built (tests).
bool patcher_classes_built();
// Every (name space, name) the part's classes take (the collector's only
// outside runtime mode); a static table.
struct class_deferred_name;
const class_deferred_name *patcher_class_names(long *count);
// The global patcher-name table, registered under "__pattr_marker_tab" so
// that others find it before any patcher is made (jpatcherattr.cpp).
void jpatcher_make_globalnames();
// The registered class (built first if need be), or null if it failed.
t_kivclass *jpatcher_class();
// Declare the attributes of the patcher class in their order: those up to
// "noedit", then (after the editing-lock messages) the rest.
void jpatcher_class_addattributes(t_kivclass *c);
void jpatcher_class_addmoreattributes(t_kivclass *c);
// The process-wide tables: patcher id -> patcher (not owning), global
// patcher name -> patcher.
t_hashtab *jpatcher_idtable();
t_hashtab *jpatcher_globalnames();
void jpatcher_set_globalnames(t_hashtab *table);
// Whether editing is forbidden: noedit, or an abstraction not allowed to be
// edited.
bool jpatcher_editing_forbidden(t_jpatcher *p);
// The private messages of cord queries (jpatcherquery.cpp) and of walks
// and "setrock" (jpatchertraverse.cpp).
void jpatcher_class_addqueries(t_kivclass *c);
void jpatcher_class_addwalks(t_kivclass *c);
// Walks the patcher and every subpatcher below it (depth first) calling
// fn(patcher, arg); a non-zero answer stops the walk.
void jpatcher_walk(t_jpatcher *p, long (*fn)(t_object *, void *), void *arg);
// The patcher's own "locked" state: the first view's, else the field.
long jpatcher_getlocked(t_jpatcher *p);

// ---- Lifecycle (jpatchernew.cpp) ------------------------------------------------

void *jpatcher_new(t_symbol *s, long argc, t_atom *argv);
void jpatcher_free(t_jpatcher *p);
// True while a patcher frees its boxes (and with them its subpatchers).
bool jpatcher_freeing_contents();
// Reads the patcher dictionary (the settings it holds so far).
void jpatcher_fromdictionary(t_jpatcher *p, t_dictionary *d);
// Puts the box in front of the patcher's list; false when that cannot be
// had (no memory): the box is then in no list.
bool jpatcher_addbox(t_jpatcher *p, t_object *box);
// Puts the cord in the patcher's list (where a paste puts it); false when
// that cannot be had (no memory): the cord is then in no list.
bool jpatcher_addline(t_jpatcher *p, t_object *line);

// ---- Box ids and names (boxid.cpp) --------------------------------------------------

// Gives the box its id and enters it in the id table.
void jpatcher_setboxid(t_jpatcher *p, t_jbox *b, t_symbol *id);
// Appends the box to the new-object log while one is open (unless it is
// already the last entry) / takes it out.
void jpatcher_lognewobject(t_jpatcher *p, t_object *box);
void jpatcher_unlognewobject(t_jpatcher *p, t_object *box);
// "%s[%d]" of the name, the wanted name less a bracketed suffix at its end.
t_symbol *patcher_numbered_name(t_symbol *base, long n);

// ---- Notifications (patchernotify.cpp) ---------------------------------------------

// The patcher's "notify" method.
t_kiv_err jpatcher_notify(t_jpatcher *p, t_symbol *s, t_symbol *msg, void *sender, void *data);
// Sends every view the message with (symbol, object) as a typed call.
void jpatcher_sendviews(t_jpatcher *p, t_symbol *msg, t_symbol *s, t_object *x);

// ---- Boxes (jbox*.cpp) -----------------------------------------------------------------

// The patcher of the box, or null.
inline t_jpatcher *jbox_patcher(t_jbox *b) { return b ? jpatcher_if(b->patcher) : nullptr; }
// jbox_setrect of the patching rectangle, or of the presentation rectangle
// when pres is set (jboxgeom.cpp).
t_kiv_err jbox_applyrect(t_jbox *b, const t_rect *r, bool pres);
// The box's text laid out at *w by *h (text field layout with blanks);
// false when nothing could be laid out (the outputs then untouched).
bool jbox_layout(t_jbox *b, double *w, double *h, long *lines, double *minw, double *minh);
// The text field's layout: true when it gave its outputs (textfield.cpp).
bool textfield_layout(t_object *tf, long blanks, double *w, double *h, long *lines, double *minw, double *minh);
// True for a valid object of the text-field class.
bool textfield_is(t_object *x);
// textfield_settext with a text in a block of its own (sysmem_newptr's,
// len its length without the terminator), which the field takes over: a
// long text is not copied again. The block is freed when the field does
// not keep it (also on failure).
t_kiv_err textfield_settext_block(t_object *tf, char *text, size_t len);
// The text field's own "textcolor" and "dontsave" values, read from its
// record when its attributes are its class's (no attribute of its own
// stands in for them); false, nothing read, otherwise.
bool textfield_plain_textcolor(t_object *x, t_jrgba *color);
bool textfield_plain_dontsave(t_object *x, bool *dontsave);
// Its "justification" and "isediting" values, read the same way.
bool textfield_plain_justification(t_object *x, long *justification, bool *isediting);
// Its four "textmargins" (left, top, right, bottom), read the same way.
bool textfield_plain_textmargins(t_object *x, double margins[4]);
// A value textfield_set_unheard sets: a char option (count 1, the value
// first) or the four numbers of "textmargins" or "textcolor".
struct TextFieldValue {
    t_symbol *name;
    long count;
    double values[4];
};
// Sets the values in place, as setting each by name would, when nobody but
// the field itself could hear the sets (it is not ready, has no attribute
// of its own and no clients, and its class has each attribute as made):
// false, nothing set, otherwise. For a box being made, whose field would
// otherwise hear each set only to let its layout go.
bool textfield_set_unheard(t_object *tf, const TextFieldValue *values, long n);
// The classes of the cords, text fields and placeholders, registered by
// the patcher layer's start-up.
void jpatchline_initclass();
void textfield_initclass();
void jbogus_initclass();
// The box holding the object: the object itself when it is a box, else the
// box under "#B" in its obex that holds it; null when none does.
t_jbox *jbox_of_object(t_object *o);
// The pending text layout of a box made from its record (its obex entry
// "boxtextinfo"), taken out of the box for the caller to free; null when
// it has none (jpatcherservices.cpp).
t_object *jbox_take_boxtextinfo(t_object *box);
// Renumbers the ends of every cord of the patcher that ends (starts) at the
// box, redrawing them.
void jpatcher_renumber_lines(t_jpatcher *p, t_jbox *b);
// Adds the box attributes and messages (jboxattr.cpp).
void jbox_class_addattributes(t_kivclass *c, long flags);
// The box's own getter behind an attribute's "get" method, when it is one
// that writes into the caller's atoms when they are room enough (the
// counts and types of the inlets and outlets and the text colour, which
// every box with them saves); null for any other method.
typedef t_kiv_err (*jbox_attr_getter)(t_jbox *b, t_object *attr, long *ac, t_atom **av);
jbox_attr_getter jbox_roomy_getter(method get);
void jbox_class_addmethods(t_kivclass *c, long flags);
// Reads the box record into the box (jboxdict.cpp): steps before and after
// the box gets its id, and after it is linked into its patcher. A box that
// keeps atoms (keepsatoms) gets them here: its text's, else empty ones.
void jbox_dictionary_read_early(t_jbox *b, t_dictionary *d, t_dictionary *proto, bool keepsatoms, t_symbol **id,
                                t_symbol **orderbefore, t_atom_long *orderfront);
// Gives the box empty atoms; says why when memory ran out (the box then
// has none).
void jbox_make_emptyatoms(t_jbox *b);
void jbox_dictionary_read_late(t_jbox *b, t_dictionary *d, t_dictionary *proto);
void jbox_dictionary_apply_text(t_jbox *b, t_dictionary *d, t_dictionary *proto);
void jbox_dictionary_read_order(t_jbox *b, t_symbol *orderbefore, t_atom_long orderfront);
// Whether the reading above takes the key from the class prototype where a
// record lacks it, as it would take a copy of it, and nothing else that
// reads the record of an object box looks for it.
bool jbox_dictionary_reads_default(t_symbol *key);
// The box colour table's entry n (any n outside 0 to 15: entry 0).
t_jrgba jbox_palette(long n);

// While one lives on the thread, boxes' records read the names of their
// classes' attributes and those attributes' "frozen" and "save" flags once
// per class instead of once per box (jboxdict.cpp). A patcher's record is
// written inside one: no class gains or changes attributes meanwhile.
class JboxRecordSpan {
public:
    JboxRecordSpan();
    ~JboxRecordSpan();
    JboxRecordSpan(const JboxRecordSpan &) = delete;
    JboxRecordSpan &operator=(const JboxRecordSpan &) = delete;
};

// The object's method for the message (zgetfn), and whether it has one;
// inside a JboxRecordSpan asked once per class (no class gains methods
// meanwhile).
method patcher_record_method(t_object *x, t_symbol *msg);
bool patcher_record_respondsto(t_object *x, t_symbol *msg);

// While one lives on the thread, the record a patcher writes is built,
// written out and freed by that thread alone (a save to text): the
// dictionaries holding each box's and cord's record are made without a
// mutex, which nobody would take. Records handed to callers are made as
// usual (jpatcherdict.cpp).
class PrivateRecordSpan {
public:
    PrivateRecordSpan();
    ~PrivateRecordSpan();
    PrivateRecordSpan(const PrivateRecordSpan &) = delete;
    PrivateRecordSpan &operator=(const PrivateRecordSpan &) = delete;
};

// A dictionary for a patcher's record: unlocked inside a PrivateRecordSpan.
t_dictionary *patcher_record_new();

// ---- Editing (jpatcheredit.cpp, jpatcherconnect.cpp, jpatcherlegacy.cpp) -----------

// The messages that make, connect, remove and replace boxes; those of
// old-format text that act on the last box or cord made; "imbed",
// "allowmod".
void jpatcher_class_addediting(t_kivclass *c);
void jpatcher_class_addconnecting(t_kivclass *c);
void jpatcher_class_addlegacy(t_kivclass *c);
// The box the atom names in the patcher (a box or moniker object, or a box
// id), or null; anything that is not a box of this patcher names none.
t_object *jpatcher_resolve_boxatom(t_jpatcher *p, const t_atom *a);
// After a box is made by message: it is moved by the new-object offset,
// becomes the last new object, enters the new-object log and is hidden
// while hidenew is set.
void jpatcher_adopt_newbox(t_jpatcher *p, t_object *box);

// Binds "#P" to the patcher and makes its folder the default path while
// boxes are made in it; both are given back when the scope ends. Creation
// runs on the main thread, where these bindings live.
class CreationScope {
public:
    explicit CreationScope(t_jpatcher *p, bool anypath = true);
    ~CreationScope();
    CreationScope(const CreationScope &) = delete;
    CreationScope &operator=(const CreationScope &) = delete;

private:
    t_object *savedpatcher_;
    short savedpath_;
};

// While one lives, jpatcher_dictionary_modernui(nullptr) reads the
// document bound under "#PD" when it began once, not at every call: for
// the making of one box, which asks several times. The one before comes
// back after it. Main thread (accessors.cpp).
struct ModernUiMemo {
    bool active = false;
    bool kept = false;
    t_object *doc = nullptr;
    long answer = 0;
};
class ModernUiScope {
public:
    ModernUiScope();
    ~ModernUiScope();
    ModernUiScope(const ModernUiScope &) = delete;
    ModernUiScope &operator=(const ModernUiScope &) = delete;

private:
    ModernUiMemo saved_;
};

// ---- Class factories and prototypes (classfactory.cpp, prototype.cpp) -------------------

// Registers "jpatcher_classfactory"; adds to the patcher class the
// old-format creation messages, "setclassnamespace", "setclass",
// "clearclass" and "getoverriddenprototype".
void jpatcher_classfactory_initclass();
void jpatcher_class_addfactory(t_kivclass *c);
// True for the old-format creation messages the patcher answers with its
// instance maker ("newex", "toggle", "user", ...).
bool jpatcher_is_creation_message(t_symbol *s);
// While one lives, the object box made from the record gets no copies of
// its class's defaults when it reads each of them from the class
// prototype itself (prototype.cpp); the one before comes back after it.
class BoxDefaultsScope {
public:
    explicit BoxDefaultsScope(t_dictionary *record);
    ~BoxDefaultsScope();
    BoxDefaultsScope(const BoxDefaultsScope &) = delete;
    BoxDefaultsScope &operator=(const BoxDefaultsScope &) = delete;

private:
    t_dictionary *saved_;
};

// ---- The object box, the controller, file identity, the loader's creators --------------

void jnewobj_initclass();
// The "collector" class that answers "#CX" while files are collected (not
// made in runtime mode).
void jpatcher_collector_initclass();
void jpatchercontroller_initclass();
// The direct messages of a patcher's file identity ("filename",
// "filechanged", "path") and the getters of its file attributes.
void jpatcher_class_addfile(t_kivclass *c);
t_kiv_err jpatcher_filename_get(t_jpatcher *p, t_object *attr, long *ac, t_atom **av);
t_kiv_err jpatcher_filepath_get(t_jpatcher *p, t_object *attr, long *ac, t_atom **av);
t_kiv_err jpatcher_savefilepath_get(t_jpatcher *p, t_object *attr, long *ac, t_atom **av);
t_kiv_err jpatcher_pathname_get(t_jpatcher *p, t_object *attr, long *ac, t_atom **av);
// Installs the patcher part's creators in the object maker ("#N").
void patcher_objectmaker_init();
// The patcher's controller, or null.
inline struct _jpatchercontroller *jpatcher_controller(t_jpatcher *p)
{
    return p ? reinterpret_cast<struct _jpatchercontroller *>(p->controller) : nullptr;
}

// ---- Scripting (jpatcherscript.cpp) and services (jpatcherservices.cpp) ----------------

// The "script" message; the views, search and hosting messages; the
// arrangement messages.
void jpatcher_class_addscripting(t_kivclass *c);
void jpatcher_class_addservices(t_kivclass *c);
void jpatcher_class_addarrangement(t_kivclass *c);
// Following the file, help names, file lists and collecting
// (jpatcherfollow.cpp).
void jpatcher_class_addfollowing(t_kivclass *c);

// ---- Stand-ins for later parts (seams.cpp) -----------------------------------------------

// Runs the class-registration hooks registered under the name. None run
// until the plug-in layer's hook registry is in place.
void patcher_run_class_registration(t_kivclass *c, const char *name);
// Shows the patcher (jpatcherservices.cpp): a view is made when none owns
// a window and a view class is registered.
void jpatcher_vis_imp(t_jpatcher *p);
// Load bangs: queues the patcher / takes it out of the chain / free bangs.
void loadbang_queueobject(t_jpatcher *p);
void loadbang_deleteobject(t_jpatcher *p);
void jpatcher_freebang(t_jpatcher *p);
// The patcher's messages of load bangs, close bangs (loadbang.cpp), the
// document messages (saving, errors: jpatchersave.cpp, obtrusive.cpp).
void jpatcher_class_addloadbang(t_kivclass *c);
void jpatcher_class_adddocument(t_kivclass *c);
void jpatcher_closebang(t_jpatcher *p);
// The snapshot list of a top patcher.
void jpatcher_init_snapshotlist(t_jpatcher *p, t_dictionary *d);
void jpatcher_free_snapshotlist(t_jpatcher *p);
// Sends the message to the box when it answers it, else to its object.
void jpatcher_sendtobox(t_object *box, t_symbol *msg);
// Writes the list into the patcher dictionary being saved.
void jpatcher_snapshot_appendtodictionary(t_object *p, t_dictionary *d);
// True when the patcher has a snapshot list (only top patchers get one).
bool jpatcher_has_snapshotlist(t_object *p);
// Restores the current snapshot after loading: true when it did, and the
// restore then told the boxes itself.
bool jpatcher_snapshot_initial_restore(t_object *p);
// After a save to a new file: the snapshots' origins become the patcher's
// name (its title when it has none).
void jpatcher_snapshot_rewriteorigin(t_object *p);
// The patcher's hub says its values changed (visible: a visible one did):
// the current snapshot no longer holds them.
void jpatcher_snapshot_valueschanged(t_object *p, bool visible);
// The application's preference of the name as a number (0 when there is
// none), and as a symbol (null when there is none); both answer nothing
// until the application shell installs its answers.
t_atom_long patcher_preference_long(const char *name);
t_symbol *patcher_preference_sym(const char *name);
// The labels of the application's command and menu registered under the
// name; null when there is none.
const char *patcher_command_label(t_symbol *command);
const char *patcher_menu_label(t_symbol *menu);
// True while a crash-recovery restore runs with its workspace flag set.
bool patcher_inside_restore();
// What the application answers the patcher layer with, installed at its
// start-up (main thread); null members (or a null table) answer nothing.
struct patcher_app_hooks {
    t_atom_long (*preference_long)(const char *name);
    t_symbol *(*preference_sym)(const char *name);
    const char *(*command_label)(t_symbol *command);
    const char *(*menu_label)(t_symbol *menu);
    // Non-zero while a crash-recovery restore runs; *flag its workspace
    // flag.
    long (*inside_restore)(char *flag);
};
void patcher_set_app_hooks(const patcher_app_hooks *hooks);
// The name of font number n of the old font table, or null until the font
// tables install their answers (jpatcher_set_oldfont_hooks).
t_symbol *patcher_oldfontname(long n);
// The font map's replacement of the name, *mapped when it has one (the
// name itself, unmapped, until the font tables install their answer).
t_symbol *patcher_fontmap(t_symbol *name, bool *mapped);
// A font attribute set on the box is its own from now on, not inherited
// from a style.
void jbox_style_markset(t_jbox *b, t_symbol *attrname);
// The point size of an old font-size code (the font tables scale it by
// the import font scale; the code itself until they install their answer).
double patcher_oldfontsize(long code);
// An attribute of the class whose default is named registers with the
// object defaults of the styles layer.
void patcher_register_defaultname(t_kivclass *c, t_symbol *attrname);
// The object defaults' update of one object after a change (nothing until
// they install it through jpatcher_set_defaults_hook).
void patcher_defaults_setdefaultvalue(t_object *x, struct _defaults_change *change);
// Whether the object's value equals its user default (0 until the object
// defaults install their answer).
long patcher_defaults_comparevalue(void *x, t_symbol *attrname);
// Applies the changes of the store's open transaction to the object.
void patcher_defaults_transaction_apply(t_object *store, t_object *x);
// Readies the attribute-attributes the saved record names (theme colours).
void patcher_dynamiccolor_process_saved(void *x, t_dictionary *saved);
// A change of the object defaults ("defaultvaluechanged", with its record)
// or the end of their update transaction ("defaultupdatetransaction")
// brings the patcher and its boxes up to date.
void jpatcher_defaultsnotify(t_jpatcher *p, t_symbol *msg, t_object *sender, struct _defaults_change *change);
// Defines the styles a patcher dictionary carries ("styles") in the
// patcher; the styles layer owns them.
void jpatcher_definestylesfromdictionary(t_object *patcher, t_dictionary *d);
// The styles layer's part of a patcher: its inheritance table when it is
// made, its own colours written into and read from its dictionary (nothing
// until the layer installs them through jpatcher_set_stylecolor_hooks).
void jpatcher_initstyle(t_object *patcher);
void jpatcher_stylecolors_appendtodictionary(t_object *patcher, t_dictionary *d);
// The styles the patcher defines, written as its "styles" (nothing until
// the styles layer installs jpatcher_set_stylebox_hooks).
void jpatcher_boxstyles_appendtodictionary(t_object *patcher, t_dictionary *d);
// 1 when attr is a style attribute whose value x inherits from its styles
// (its value then counts as the default and is not saved); 0 until the
// styles layer installs jpatcher_set_stylebox_hooks.
long jbox_style_inherited(t_object *x, t_object *attr, t_symbol *name);
// A new box's inheritance table, and the "style" its dictionary names
// (d may be null), before any other attribute is read.
void jbox_style_init(t_object *x, t_dictionary *d);
void jpatcher_stylecolors_fromdictionary(t_object *patcher, t_dictionary *d);
// One of the patcher's attributes changed through its controller: the
// styles layer tells its boxes when it is one of theirs too.
void jpatcher_style_attrchanged(t_object *patcher, t_symbol *attrname);
// Load bangs are held back while boxes are made, and sent when the
// outermost hold ends (documents layer).
void patcher_loadbang_suspend();
void patcher_loadbang_resume();
// The documents layer's paste of a patcher dictionary (boxes and their
// cords) into the patcher. 0.
t_kiv_err patcher_pastefromdictionary(t_jpatcher *p, t_dictionary *d);
// The records a placeholder keeps that an undo's box record carries (see
// jbox_carryrecords), taken out of the record while a box is made from it
// and given back, last, when this ends.
class JboxCarriedRecords {
public:
    explicit JboxCarriedRecords(t_dictionary *record);
    ~JboxCarriedRecords();
    JboxCarriedRecords(const JboxCarriedRecords &) = delete;
    JboxCarriedRecords &operator=(const JboxCarriedRecords &) = delete;
    t_dictionary *kept = nullptr;
    t_dictionary *made = nullptr;
    long inlets = -1;  // the inlets and outlets it had; -1: not carried
    long outlets = -1;

private:
    t_dictionary *record_;
    t_atom io_[2] = {};
};
// A placeholder box (the object it stands for could not be made) keeps the
// first `own` keys of the record it was read from, as read, and writes
// them back when saved; with records carried from the placeholder an undo
// replaces, it keeps those instead (jboxdict.cpp).
void jbox_keeprecord(t_jbox *b, t_dictionary *record, long own, const JboxCarriedRecords &carried);
// Appends copies of what a placeholder keeps to a record of it that undo
// will make it again from; nothing for another box.
void jbox_carryrecords(t_jbox *b, t_dictionary *d);
// The documents layer's writer of the patcher dictionary under "patcher".
t_kiv_err patcher_appendtodictionary(t_jpatcher *p, t_dictionary *d);
// Puts the dictionary's entries in the order of the keys (a key it does
// not hold is passed by; entries whose key is not among them go last, in
// their order). Values and their flags are kept.
void patcher_reorder_entries(t_dictionary *d, const std::vector<t_symbol *> &order);
// What writing that dictionary with the JSON writer gives, written into w
// while each box's and cord's record is made (inside a PrivateRecordSpan:
// the records are freed as soon as they are written). 0; -1 or -4 when
// nothing could be written.
t_kiv_err patcher_writejson(t_jpatcher *p, struct _jsonwriter *w);
// The text of the clue under the key in the clue set, or null (clue
// files).
const char *patcher_clue(const char *set, const char *key);
// A word typed into an object box and its whole text: the typed-text
// history, the recent lists and the file database hear of it.
void patcher_object_typed(t_jpatcher *p, t_symbol *word, const char *text);
// Sends the folder path out of the second outlet of the thispatcher object
// that forwards the message being handled; nothing when none does.
void patcher_thispatcher_sendpath(t_jpatcher *p, t_symbol *path);

// ---- Scripting and old-format objects (thispatcher.cpp, jinlet.cpp) -------------------
void thispatcher_initclass();
// The left and the right outlet of the thispatcher whose forwarded message
// runs on the calling thread; null when none does.
extern "C" void *thispatcher_getoutlet1();
extern "C" void *thispatcher_getoutlet2();
void jinlet_initclass();
void joutlet_initclass();
// The old-format creator of the next inlet or outlet box's comment: makes
// no object.
void *comlet_new(t_symbol *s, long ac, t_atom *av);

// ---- Patch cords (jpatchline*.cpp) ----------------------------------------------

// The ends of a patch cord; false for an object that is not one.
bool jpatchline_ends(t_object *line, t_object **box1, long *outlet, t_object **box2, long *inlet);
// Brings a cord up to date after one of its boxes moved or changed its
// inlets or outlets: numbers, the source outlet's order, straight ends.
void jpatchline_update(t_object *line);

// ---- jboxgeom.cpp: what a view shows of a box

// What a view's lock and presentation make of its boxes, read once for a
// walk of many boxes (each read is an attribute look-up on the view).
struct jbox_viewlook {
    bool locked = false;
    bool presentation = false;
    // The rectangle the view shows a box by.
    t_symbol *rectkind = nullptr;
};
// Nothing hidden and the patching rectangle for no view or a freed one.
jbox_viewlook jbox_viewlook_of(t_object *view);
// jbox_hiddenforview with the view's look read before.
bool jbox_hiddenin(const t_jbox *b, const jbox_viewlook &look);

// ---- boxspan.cpp: the kept span of every box

// The span of every box of a large patcher is asked for again at the end
// of each move, so it is kept: a box's or a cord's own change brings its
// part of each kept span up to date (on the main thread), and any other
// change (a box or cord coming or going, a change off the main thread)
// forgets them all.
void boxspan_box_changed(t_jpatcher *p, t_object *box);
void boxspan_cord_changed(t_jpatcher *p, t_object *cord);
void boxspan_forget(void);

// ---- cordindex.cpp: each box's cords

// The cord list changed other than through jpatcher_cord_out (a cord came,
// went or moved): the index is made again when next asked.
void jpatcher_cords_changed(t_jpatcher *p);
void jpatcher_cordindex_free(t_jpatcher *p);
// The cords that start or end at the box, in the list's order.
std::vector<t_object *> jpatcher_cords_of(t_jpatcher *p, t_object *box);
// The cords that start or end at any of the boxes, each once, in the list's
// order; false (cords unchanged) when there is no index to read (no memory,
// or the list's head taken out during a walk): the caller walks the list.
bool jpatcher_cords_of_boxes(t_jpatcher *p, const std::unordered_set<t_object *> &boxes, std::vector<t_object *> *cords);
// Takes the cord out of the cord list (without freeing it); nothing when
// the list no longer holds it.
void jpatcher_cord_out(t_jpatcher *p, t_object *line);

// Calls fn(cord) for every patch cord of the patcher that starts or ends at
// the box (fn may free the cord).
template <typename Fn>
void jpatcher_lines_of(t_jpatcher *p, t_object *box, Fn &&fn)
{
    patcher_each<t_object>(p->linelist, [&](t_object *line) {
        t_object *b1 = nullptr, *b2 = nullptr;
        long o = 0, n = 0;
        if (jpatchline_ends(line, &b1, &o, &b2, &n) && (b1 == box || b2 == box))
            fn(line);
    });
}

// The objects the atoms' monikers name, as jpatcher_objectformoniker finds
// them (null where none; an atom that holds no object gives null), with one
// walk of the cord list for all the cord monikers among them instead of one
// walk each.
std::vector<t_object *> jpatcher_objectsformonikers(t_object *p, long ac, const t_atom *av);
// The moniker of the box with the id (the caller frees it), as
// jpatcher_monikerforobject names a box by its id alone; null when memory
// fails.
t_dictionary *jpatcher_boxmoniker(t_symbol *id);
// The id that names the object when its moniker is that of a box by its
// id alone, else null (a cord, a patcher, an object inside a box, a box
// without an id).
t_symbol *jpatcher_boxmonikerid(t_object *x);

// ---- jpatchercoll.cpp: the patcher's collective

// Makes coll the patcher's collective: a collective is referenced while it
// is held, the old one dereferenced.
void jpatcher_setcollective(t_jpatcher *p, t_object *coll);
// The "setcoll" and "frontcoll" messages.
void jpatcher_setcoll(t_jpatcher *p, t_object *coll);
void jpatcher_frontcoll(t_jpatcher *p, t_object *coll, t_atom_long noclose);
// May the patcher be saved (its read-only "cansave").
void jpatcher_setcansave(t_object *x, long on);
// A new untitled patcher holding a copy of the patcher's content; a new
// window onto the patcher (nothing without views).
void jpatcher_newwithcontents(t_jpatcher *p);
void jpatcher_newview(t_jpatcher *p);

#endif
