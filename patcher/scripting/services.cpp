// The patcher part's service objects: what the kernel asks of patchers,
// text fields, collectives, templates, boxes showing a view and the
// controllers' undoable edits, and the patcher's piece of the core service,
// reaches the patcher through them. Every operation calls the patcher's
// function of the same name with the same arguments and gives back its
// result. The objects hold no state and last for the run; the patcher
// registers them when it starts, before any patcher, box or collective
// exists to be asked about (its piece before the kernel starts).
#include "kernel/host.h"
#include "kernel/services/interfaces.h"
#include "kernel/services/kivcore.h"
#include "kiv/classfactory.h"
#include "kiv/jbox.h"
#include "kiv/jboxgroup.h"
#include "kiv/jboxview.h"
#include "kiv/loader.h"
#include "kiv/parameter.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/textfield.h"
#include "kiv/xpcoll.h"
#include "patcher/collectives/xpcoll.h"
#include "patcher/documents/jpatcherdoc_internal.h"
#include "patcher/documents/snippets.h"
#include "patcher/documents/templates.h"
#include "patcher/editing/wiretap.h"
#include "patcher/parameters/mapping_internal.h"

namespace {

// Called from whatever thread sends through an outlet: the outlet state and
// the top patcher are read and written without the patcher's lock, as the
// patcher's own functions allow.
class patcher_jpatcher_service final : public interface_jpatcher {
public:
    // The patcher's function returns a long, but the interface declares void, so a caller on this
    // route can't learn whether a window was brought up. s1 and s2 arrive as the link text and the
    // hyperlink, flags as the param.
    void jpatcher_error_obtrusive_owner(_jpatcher *p, t_object *owner, const char *text, t_object *obj, long flags,
                                        const char *s1, const char *s2, t_symbol *sym) override
    {
        // Positionally the patcher's own: the object that raised the
        // error, the text, the owner told of its dismissal, its param.
        ::jpatcher_error_obtrusive_owner(reinterpret_cast<t_object *>(p), owner, text, obj, flags, s1, s2, sym);
    }
    char jpatcher_get_outletsdisabled(t_object *toppatcher) override
    {
        // The leading :: matters here and in every other forwarder of this file. Each override
        // bears the name of the function it calls, and without the qualifier the name would find
        // the override itself, which would then call itself without end.
        return ::jpatcher_get_outletsdisabled(toppatcher);
    }
    void jpatcher_set_outletsdisabled(t_object *toppatcher, char disabled) override
    {
        ::jpatcher_set_outletsdisabled(toppatcher, disabled);
    }
    t_object *jpatcher_get_toppatcher(t_object *patcher) override { return ::jpatcher_get_toppatcher(patcher); }
};

// The text field operations all return void, so a caller gets no word of failure; results come
// back only through the pointers of textfield_getlayoutinfo.
class patcher_textfield_service final : public interface_textfield {
public:
    void textfield_settext(_textfield *tf, const char *text) override { ::textfield_settext(tf, text); }
    // The output pointers are handed on as they are and not tested here, so any rule about which
    // may be null is that of the patcher's function. Note that the long sits between the second
    // and the third double.
    void textfield_getlayoutinfo(_textfield *tf, long flags, double *d1, double *d2, long *l1, double *d3,
                                 double *d4) override
    {
        ::textfield_getlayoutinfo(tf, flags, d1, d2, l1, d3, d4);
    }
    void textfield_sizeboxtofittext(_textfield *tf, t_symbol *s, double d1, double d2) override
    {
        ::textfield_sizeboxtofittext(tf, s, d1, d2);
    }
};

class patcher_xpcoll_service final : public interface_xpcoll {
public:
    // The order of the type arguments differs from xpcoll_gettype: here outtype comes before the
    // types list, there it comes last. ntypes must match the length of types, and outname is
    // passed without a size, so the caller has to supply a buffer that is large enough.
    short xpcoll_filesearch(const char *name, short path, short *outpath, unsigned *outtype, const unsigned *types,
                            short ntypes, char *outname) override
    {
        return ::xpcoll_filesearch(name, path, outpath, outtype, types, ntypes, outname);
    }
    // Takes a path number and gives an object, the opposite direction to xpcoll_getpath, which
    // takes the object and gives a short.
    t_object *xpcoll_fromvolid(short path) override { return ::xpcoll_fromvolid(path); }
    short xpcoll_getpath(t_object *coll) override { return ::xpcoll_getpath(coll); }
    short xpcoll_gettemppath_forinstance(t_object *coll) override { return ::xpcoll_gettemppath_forinstance(coll); }
    // Wanted types and the found type are both pointers to unsigned, told apart mainly by const. A
    // caller moving between this and xpcoll_filesearch must reorder them.
    short xpcoll_gettype(const char *name, short path, const unsigned *types, short ntypes,
                         unsigned *outtype) override
    {
        return ::xpcoll_gettype(name, path, types, ntypes, outtype);
    }
    // The file handle comes back through fh, while the short that is returned is the outcome of
    // the call.
    short xpcoll_openfile(const char *name, short path, _filestruct **fh, short perm) override
    {
        return ::xpcoll_openfile(name, path, fh, perm);
    }
    // Unlike the lookups above, name is a plain char pointer, so callers need a writable buffer
    // rather than a string literal; the same holds for xpcoll_extload.
    short xpcoll_sourcetype(char *name, short path) override { return ::xpcoll_sourcetype(name, path); }
    // outname carries no length, so its size can't be checked on the way through and is the
    // caller's duty.
    void xpcoll_voltoname(short path, char *outname) override { ::xpcoll_voltoname(path, outname); }
    // The path comes last here, after the class name, whereas the other calls that take a name put
    // the path right behind it.
    short xpcoll_extload(char *name, t_symbol *classname, short path) override
    {
        return ::xpcoll_extload(name, classname, path);
    }
};

// Both operations name the template by symbol; only templates_applyattributes also takes a patcher
// to work on.
class patcher_templates_service final : public interface_templates {
public:
    void templates_applyattributes(t_object *patcher, t_symbol *templatename) override
    {
        ::templates_applyattributes(patcher, templatename);
    }
    void templates_loaddefault(t_symbol *templatename) override { ::templates_loaddefault(templatename); }
};

// These operations are addressed by box, not by patcher. Only the display test returns a value;
// the others are void, so their callers can't see a failure.
class patcher_jboxview_service final : public interface_jboxview {
public:
    // Takes the box first and the dictionary second, as the append operation below does. Its
    // counterpart jboxview_restorejboxviewattributes gets the box alone, with no dictionary passed
    // back in.
    void jboxview_cachejboxviewattributes(_jbox *box, _dictionary *d) override
    {
        ::jboxview_cachejboxviewattributes(box, d);
    }
    char jboxview_can_display_containingview(_jbox *box) override
    {
        return ::jboxview_can_display_containingview(box);
    }
    void jboxview_restorejboxviewattributes(_jbox *box) override { ::jboxview_restorejboxviewattributes(box); }
    void jboxview_updatescrollbars(_jbox *box) override { ::jboxview_updatescrollbars(box); }
    void jboxview_notifybgcolor(_jbox *box) override { ::jboxview_notifybgcolor(box); }
    void jboxview_dictionary_appendattributes(_jbox *box, _dictionary *d) override
    {
        ::jboxview_dictionary_appendattributes(box, d);
    }
};

// Every operation takes the controller first. The snapshot and wrapper operations return nothing,
// while changes to mappings and parameter banks give back an error code that callers can test.
class patcher_jpatchercontroller_service final : public interface_jpatchercontroller {
public:
    // The new snapshot is placed by index and no name is passed, whereas a replacement is
    // addressed by name and has no index.
    void jpatchercontroller_addsnapshot(_jpatchercontroller *c, t_object *client, _dictionary *snapshot,
                                        long index) override
    {
        ::jpatchercontroller_addsnapshot(c, client, snapshot, index);
    }
    void jpatchercontroller_replacesnapshot(_jpatchercontroller *c, t_object *client, t_symbol *name,
                                            _dictionary *snapshot) override
    {
        ::jpatchercontroller_replacesnapshot(c, client, name, snapshot);
    }
    // Passes both a name and an index, as the move below does. This layer doesn't check that the
    // two agree.
    void jpatchercontroller_deletesnapshot(_jpatchercontroller *c, t_object *client, t_symbol *name,
                                           long index) override
    {
        ::jpatchercontroller_deletesnapshot(c, client, name, index);
    }
    void jpatchercontroller_movesnapshot(_jpatchercontroller *c, t_object *client, t_symbol *name,
                                         long index) override
    {
        ::jpatchercontroller_movesnapshot(c, client, name, index);
    }
    // Three symbols of the same type follow the client, so the compiler can't catch a swapped
    // pair; keep their order when changing either side.
    void jpatchercontroller_namesnapshot(_jpatchercontroller *c, t_object *client, t_symbol *s1, t_symbol *s2,
                                         t_symbol *s3) override
    {
        ::jpatchercontroller_namesnapshot(c, client, s1, s2, s3);
    }
    void jpatchercontroller_autosavesnapshot(_jpatchercontroller *c, t_object *client, char on) override
    {
        ::jpatchercontroller_autosavesnapshot(c, client, on);
    }
    char jpatchercontroller_insidetransaction(_jpatchercontroller *c) override
    {
        return ::jpatchercontroller_insidetransaction(c);
    }
    // Begin and end are forwarded separately and nothing here counts them, so the caller has to
    // match each begin with an end on the same controller. The name is given at the beginning, the
    // flags only at the end.
    void jpatchercontroller_wrapper_begin(_jpatchercontroller *c, t_symbol *name) override
    {
        ::jpatchercontroller_wrapper_begin(c, name);
    }
    void jpatchercontroller_wrapper_end(_jpatchercontroller *c, long flags) override
    {
        ::jpatchercontroller_wrapper_end(c, flags);
    }
    // The one mapping operation without an error code; its only channel besides the controller is
    // the dictionary passed in.
    void jpatchercontroller_mapping_state(_jpatchercontroller *c, _dictionary *state) override
    {
        ::jpatchercontroller_mapping_state(c, state);
    }
    // from and to have the same type, so exchanging them would compile and reverse the meaning of
    // the update.
    t_kiv_err jpatchercontroller_mapping_update(_jpatchercontroller *c, _dictionary *from, _dictionary *to) override
    {
        return ::jpatchercontroller_mapping_update(c, from, to);
    }
    // Deleting and creating share one argument list, a mapping and a flag, so a call to the wrong
    // one of the two would also compile.
    t_kiv_err jpatchercontroller_mapping_delete(_jpatchercontroller *c, _dictionary *mapping,
                                                unsigned char flag) override
    {
        return ::jpatchercontroller_mapping_delete(c, mapping, flag);
    }
    t_kiv_err jpatchercontroller_mapping_create(_jpatchercontroller *c, _dictionary *mapping,
                                                unsigned char flag) override
    {
        return ::jpatchercontroller_mapping_create(c, mapping, flag);
    }
    // count gives the number of atoms and must match the array. The argument list is the same as
    // for editing a bank, where index refers to the bank in question.
    t_kiv_err jpatchercontroller_parameterbanks_newbank(_jpatchercontroller *c, t_object *client, long index,
                                                        t_symbol *name, long count, t_atom *atoms) override
    {
        return ::jpatchercontroller_parameterbanks_newbank(c, client, index, name, count, atoms);
    }
    t_kiv_err jpatchercontroller_parameterbanks_deletebank(_jpatchercontroller *c, t_object *client,
                                                           long index) override
    {
        return ::jpatchercontroller_parameterbanks_deletebank(c, client, index);
    }
    t_kiv_err jpatchercontroller_parameterbanks_editbank(_jpatchercontroller *c, t_object *client, long index,
                                                         t_symbol *name, long count, t_atom *atoms) override
    {
        return ::jpatchercontroller_parameterbanks_editbank(c, client, index, name, count, atoms);
    }
};

// The patcher's piece of the core service and of the patcher interface
// library: prototypes, parameters, boxes, loading, load bangs, the
// collective being loaded, the watchpoints, the standalone test, snippets.
class patcher_kivcore_piece final : public kivcore_patcher_piece {
public:
    // Reached while classes are being registered, which is why this piece is installed by a
    // startup step of its own, ahead of the other services.
    void class_buildprototype(t_kivclass *c) override { ::class_buildprototype(c); }
    _dictionary *class_cloneprototype(t_kivclass *c) override { return ::class_cloneprototype(c); }
    void class_parameter_init(t_kivclass *c) override { ::class_parameter_init(c); }
    void dictionary_copyunique_defaults(_dictionary *d, t_kivclass *c) override
    {
        ::dictionary_copyunique_defaults(d, c);
    }
    // The count of types is a long here, not a short as in the collective service, and path and
    // type are outputs passed by pointer.
    short event_locatefile_collectiveload(const char *name, short *path, t_fourcc *type, const t_fourcc *types,
                                          long count) override
    {
        return ::event_locatefile_collectiveload(name, path, type, types, count);
    }
    t_object *jbox_get_object(t_object *box) override { return ::jbox_get_object(box); }
    void loadbang_clearqueue() override { ::loadbang_clearqueue(); }
    void loadbang_dequeue() override { ::loadbang_dequeue(); }
    // The only setter in this class that returns something, so the long must be passed on rather
    // than dropped.
    long loader_setdisablesetoldreadatom(long value) override { return ::loader_setdisablesetoldreadatom(value); }
    void loader_setpath(t_fourcc type, short path) override { ::loader_setpath(type, path); }
    void object_parameter_alloc(t_object *x) override { ::object_parameter_alloc(x); }
    void parameter_free() override { ::parameter_free(); }
    // The event travels as an untyped pointer, so the compiler can't check it; the caller must
    // pass what the patcher's function expects.
    void parameter_map_global_midievent(void *event) override { ::parameter_map_global_midievent(event); }
    t_object *primload(const char *name, short path) override { return ::primload(name, path); }
    long single_check() override { return ::single_check(); }
    void wiretap_redraw() override { ::wiretap_redraw(); }
    t_atom_long snippet_file_to_dbid(const char *name, short path) override
    {
        return ::snippet_file_to_dbid(name, path);
    }
    // Restoring and appending take the same patcher and dictionary pair, so only the name tells
    // reading groups from writing them.
    void jboxgroup_restorefromdictionary(t_object *patcher, _dictionary *d) override
    {
        ::jboxgroup_restorefromdictionary(patcher, d);
    }
    void jboxgroup_appendtodictionary(t_object *patcher, _dictionary *d) override
    {
        ::jboxgroup_appendtodictionary(patcher, d);
    }
};

// These objects are static because the setters below are given their addresses, which must stay
// valid for as long as anyone may call through them. They are defined ahead of the startup steps,
// so within this file they are initialised before a step is added.
patcher_kivcore_piece s_kivcore_piece;
patcher_jpatcher_service s_jpatcher;
patcher_jboxview_service s_jboxview;
patcher_textfield_service s_textfield;
patcher_xpcoll_service s_xpcoll;
patcher_templates_service s_templates;
patcher_jpatchercontroller_service s_jpatchercontroller;

// Run by the host as a startup step, not while statics are being initialised; that earlier moment
// only records this function with its rank. Until it has run, the six interfaces are not set from
// here.
void patcher_services_init()
{
    // Each setter receives the object as a pointer to its interface class, so a new operation
    // needs both a declaration there and an override here. The six calls don't depend on one
    // another's order.
    set_jpatcher_interface(&s_jpatcher);
    set_textfield_interface(&s_textfield);
    set_xpcoll_interface(&s_xpcoll);
    set_templates_interface(&s_templates);
    set_jboxview_interface(&s_jboxview);
    set_jpatchercontroller_interface(&s_jpatchercontroller);
}

// Once the patcher's classes and the collectives stand, before any
// document loads; untimed like the application's own registration, as it
// only stores pointers.
[[maybe_unused]] const long s_services_step =
    kiv_host_addstep_named(KIV_HOST_STARTUP, KIV_HOST_RANK_PATCHER + 60, "patcher_services_init", nullptr,
                           KIV_HOST_STEP_UNTIMED, patcher_services_init);

// Kept apart from patcher_services_init because a step runs at a single rank and this piece is
// needed earlier than the six interfaces. Merging the two would install it too late for the
// kernel's first class registrations.
void patcher_kivcore_init() { kivcore_set_patcher_piece(&s_kivcore_piece); }

// Before the kernel, whose class registrations already build prototypes;
// untimed, as it only stores a pointer.
[[maybe_unused]] const long s_kivcore_step =
    kiv_host_addstep_named(KIV_HOST_STARTUP, KIV_HOST_RANK_PATCHER_SERVICES, "patcher_kivcore_init", nullptr,
                           KIV_HOST_STEP_UNTIMED, patcher_kivcore_init);

}  // namespace
