// The service interfaces into the parts above the kernel: the kernel and the
// document layers never call the user interface directly. Where they need
// something only a part above can do (a dialog, the keyboard state, a font,
// a window, a collective, an undoable edit) they call a plain C forwarding
// function, which hands the call, arguments unchanged, to the service object
// that the part implementing it registered once through the interface's
// setter at early start-up.
//
// Each interface is an abstract class of pure virtual operations in a fixed
// order (the application's implementing classes depend on the slots), with
// no data and no destructor in its table. An operation without a forwarding
// function is never called by the kernel but keeps its place.
//
// The kernel never owns, copies or frees a service object. A forwarding
// function whose interface was never registered does nothing and answers
// the neutral value (0 or null), so headless programs and tests run without
// an application. Forwarders take no lock and post nothing; they run on the
// caller's thread.
#ifndef KIV_KERNEL_SERVICES_INTERFACES_H
#define KIV_KERNEL_SERVICES_INTERFACES_H

#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/binbuf.h"
#include "kiv/hashtab.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/types.h"

// Records of the application's layers, passed through without looking
// inside.
struct _dictionary;
struct _jbox;
struct _jpatcher;
struct _jpatchercontroller;
struct _textfield;
struct _filestruct;
struct _jfont;
struct _jpath;
struct _jgraphics;
struct _fillspec;
struct _jrgba;
typedef struct _jfont t_jfont;
typedef struct _jpath t_jpath;
typedef struct _jgraphics t_jgraphics;

// File dialogs. Each dialog answers 0 when the user chose and non-zero when
// the user cancelled.
class interface_dialog {
public:
    virtual short open_dialog(char *name, short *path, unsigned *type, unsigned *types, short ntypes) = 0;
    virtual void saveas_promptset(const char *prompt) = 0;
    virtual void saveas_autoextension(bool on) = 0;
    virtual void saveas_setselectedtype(unsigned type) = 0;
    virtual short saveasdialog_extended(char *name, short *path, unsigned *type, unsigned *types,
                                        short ntypes) = 0;
    virtual short getfolder(short *path) = 0;
    virtual void dialog_setkey(unsigned key) = 0;

protected:
    ~interface_dialog() = default;
};

// Keyboard and mouse state at the moment of the call: the low byte is 1 when
// the key or button is down, else 0.
class input_state_interface {
public:
    virtual char CmdPeriodDown() = 0;
    virtual char OptionKeyDown() = 0;
    virtual char ShiftKeyDown() = 0;
    virtual char CmdKeyDown() = 0;
    virtual char AnyKeyDown() = 0;
    virtual char CurrentOptionKeysDown() = 0;
    virtual char IsKeyDown(short key) = 0;
    virtual char CtrlKeyDown() = 0;
    virtual char AlphaLockDown() = 0;
    virtual char IsLeftMouseButtonDown() = 0;
    // The pointer's position on the screen.
    virtual void jmouse_getposition_global(int *x, int *y) = 0;

protected:
    ~input_state_interface() = default;
};

// A box that shows the view of a patcher inside it.
class interface_jboxview {
public:
    virtual void jboxview_cachejboxviewattributes(_jbox *box, _dictionary *d) = 0;
    virtual char jboxview_can_display_containingview(_jbox *box) = 0;
    virtual void jboxview_restorejboxviewattributes(_jbox *box) = 0;
    virtual void jboxview_updatescrollbars(_jbox *box) = 0;
    virtual void jboxview_notifybgcolor(_jbox *box) = 0;
    virtual void jboxview_dictionary_appendattributes(_jbox *box, _dictionary *d) = 0;

protected:
    ~interface_jboxview() = default;
};

// Text editor windows.
class interface_jed {
public:
    virtual void jed_openfile(const char *name, short path) = 0;
    virtual void jed_binbuf(t_binbuf *b) = 0;

protected:
    ~interface_jed() = default;
};

// Fonts for measuring box text (slant and weight 0: normal).
class interface_jfont {
public:
    virtual t_jfont *jfont_create(const char *family, long slant, long weight, double size) = 0;
    virtual void jfont_destroy(t_jfont *font) = 0;
    virtual double jfont_get_heighttocharheightratio(t_jfont *font) = 0;

protected:
    ~interface_jfont() = default;
};

// Undoable edits through a patcher's controller; each records the change as
// an undoable transaction of that controller.
class interface_jpatchercontroller {
public:
    virtual void jpatchercontroller_addsnapshot(_jpatchercontroller *c, t_object *client, _dictionary *snapshot,
                                                long index) = 0;
    virtual void jpatchercontroller_replacesnapshot(_jpatchercontroller *c, t_object *client, t_symbol *name,
                                                    _dictionary *snapshot) = 0;
    virtual void jpatchercontroller_deletesnapshot(_jpatchercontroller *c, t_object *client, t_symbol *name,
                                                   long index) = 0;
    virtual void jpatchercontroller_movesnapshot(_jpatchercontroller *c, t_object *client, t_symbol *name,
                                                 long index) = 0;
    virtual void jpatchercontroller_namesnapshot(_jpatchercontroller *c, t_object *client, t_symbol *s1,
                                                 t_symbol *s2, t_symbol *s3) = 0;
    virtual void jpatchercontroller_autosavesnapshot(_jpatchercontroller *c, t_object *client, char on) = 0;
    virtual char jpatchercontroller_insidetransaction(_jpatchercontroller *c) = 0;
    virtual void jpatchercontroller_wrapper_begin(_jpatchercontroller *c, t_symbol *name) = 0;
    virtual void jpatchercontroller_wrapper_end(_jpatchercontroller *c, long flags) = 0;
    virtual void jpatchercontroller_mapping_state(_jpatchercontroller *c, _dictionary *state) = 0;
    virtual t_kiv_err jpatchercontroller_mapping_update(_jpatchercontroller *c, _dictionary *from,
                                                        _dictionary *to) = 0;
    virtual t_kiv_err jpatchercontroller_mapping_delete(_jpatchercontroller *c, _dictionary *mapping,
                                                        unsigned char flag) = 0;
    virtual t_kiv_err jpatchercontroller_mapping_create(_jpatchercontroller *c, _dictionary *mapping,
                                                        unsigned char flag) = 0;
    virtual t_kiv_err jpatchercontroller_parameterbanks_newbank(_jpatchercontroller *c, t_object *client,
                                                                long index, t_symbol *name, long count,
                                                                t_atom *atoms) = 0;
    virtual t_kiv_err jpatchercontroller_parameterbanks_deletebank(_jpatchercontroller *c, t_object *client,
                                                                   long index) = 0;
    virtual t_kiv_err jpatchercontroller_parameterbanks_editbank(_jpatchercontroller *c, t_object *client,
                                                                 long index, t_symbol *name, long count,
                                                                 t_atom *atoms) = 0;

protected:
    ~interface_jpatchercontroller() = default;
};

// Patcher services, registered by the patcher part. The outlet-state and
// top-patcher operations are called from whatever thread sends through an
// outlet (main or scheduler thread), so implementations must be safe there.
class interface_jpatcher {
public:
    virtual void jpatcher_error_obtrusive_owner(_jpatcher *p, t_object *owner, const char *text, t_object *obj,
                                                long flags, const char *s1, const char *s2, t_symbol *sym) = 0;
    virtual char jpatcher_get_outletsdisabled(t_object *toppatcher) = 0;
    virtual void jpatcher_set_outletsdisabled(t_object *toppatcher, char disabled) = 0;
    virtual t_object *jpatcher_get_toppatcher(t_object *patcher) = 0;

protected:
    ~interface_jpatcher() = default;
};

// What the editing layer keeps of a patcher beside its model: the
// crash-recovery workspace, the toolbar additions and exclusions, the
// explicit dependencies. Registered by the part that builds them; until
// then a patcher joins no workspace and saves none of these keys.
class interface_jpatcherediting {
public:
    virtual void jpatcher_workspace_kfv_restore(_jpatcher *p, t_hashtab *state) = 0;
    virtual void jpatcher_workspace_recoveredits(_jbox *box) = 0;
    virtual void jpatcher_workspace_add(_jpatcher *p) = 0;
    virtual void jpatcher_workspace_remove(_jpatcher *p) = 0;
    virtual void jpatcher_toolbarmods_appendtodictionary(_jpatcher *p, _dictionary *d) = 0;
    virtual void jpatcher_toolbarmods_fromdictionary(_jpatcher *p, _dictionary *d) = 0;
    virtual void jpatcher_cleardependencies(_jpatcher *p) = 0;
    virtual void jpatcher_cleardependencylist(_jpatcher *p) = 0;
    virtual void jpatcher_doappenddependencycachetodictionary(_jpatcher *p, _dictionary *d, long flags) = 0;
    virtual void jpatcher_savedependencies(_jpatcher *p, _dictionary *d) = 0;
    virtual void jpatcher_restoredependencies(_jpatcher *p, _dictionary *d) = 0;

protected:
    ~interface_jpatcherediting() = default;
};

// The text of a box.
class interface_textfield {
public:
    virtual void textfield_settext(_textfield *tf, const char *text) = 0;
    virtual void textfield_getlayoutinfo(_textfield *tf, long flags, double *d1, double *d2, long *l1, double *d3,
                                         double *d4) = 0;
    virtual void textfield_sizeboxtofittext(_textfield *tf, t_symbol *s, double d1, double d2) = 0;

protected:
    ~interface_textfield() = default;
};

// The file database that indexes the search path. The kernel works unchanged
// when it answers every request with failure and keeps nothing.
class interface_kivdb {
public:
    virtual t_kiv_err kivdb_addfile(const char *pathname, long *id) = 0;
    virtual void kivdb_addfolder(short path) = 0;
    virtual void kivdb_enablenotifications(long on) = 0;
    virtual void kivdb_pathname_conform(const char *in, char *out) = 0;
    virtual t_kiv_err kivdb_removefile(const char *pathname) = 0;
    virtual void kivdb_removefolder(short path) = 0;
    virtual void kivdb_transaction_start() = 0;
    virtual void kivdb_transaction_end() = 0;
    virtual void kivdb_update_setready(long ready) = 0;
    virtual void kivdb_user_singleton_import(t_atomarray *list) = 0;
    virtual void kivdb_user_singleton_add(const char *pathname) = 0;
    virtual void kivdb_user_singleton_remove(const char *pathname) = 0;
    virtual long kivdb_user_singleton_exists(const char *pathname) = 0;
    virtual t_atomarray *kivdb_user_singleton_getall() = 0;
    virtual t_object *kivdb_getlistener() = 0;
    virtual t_kiv_err kivdb_search(_dictionary *query, const _dictionary *options) = 0;
    // Marks the file with the tag's value (a patcher file shown in a box:
    // tag "patcher", value "bpatcher").
    virtual void kivdb_tag(const char *filename, t_symbol *tag, t_symbol *value) = 0;

protected:
    ~interface_kivdb() = default;
};

// Preferences of the application object.
class interface_preferences {
public:
    virtual t_symbol *preferences_getdefaultfontname() = 0;
    virtual t_symbol *preferences_getsystemfontname() = 0;
    virtual double preferences_getdefaultfontsize() = 0;
    virtual t_kiv_err preferences_attr_gettemplate_enum(t_object *obj, void *attr, long *ac, t_atom **av) = 0;
    virtual void preferences_define(const char *name, const char *type, const char *label, const char *style,
                                    const char *category, long attrflags, method getter, method setter,
                                    long flags) = 0;
    virtual void preferences_defineoption(const char *name, const char *label, const char *category, char *flag,
                                          method notify, long flags) = 0;

protected:
    ~interface_preferences() = default;
};

// Projects.
class interface_project {
public:
    virtual short project_getdefaultpotentialvol(bool devices) = 0;
    virtual short project_object_locatefile(t_object *context, char *name, short *path, unsigned *type,
                                            const unsigned *types, long ntypes, long flags) = 0;
    virtual t_object *project_newfrompatcherdictionary(t_object *patcher, _dictionary *d) = 0;
    virtual t_object *project_newfromdevicepatcher(t_symbol *name, t_object *patcher) = 0;

protected:
    ~interface_project() = default;
};

// Windows of the application.
class interface_wind {
public:
    virtual short wind_advise_explain(t_object *owner, const char *title, const char *explanation,
                                      const char *button1, const char *button2, const char *button3) = 0;
    virtual void wind_clean(t_object *x) = 0;
    virtual void wind_allclean() = 0;
    virtual void wind_quit() = 0;

protected:
    ~interface_wind() = default;
};

// Files inside collectives; asked before real folders whenever a path id
// names a collective volume.
class interface_xpcoll {
public:
    virtual short xpcoll_filesearch(const char *name, short path, short *outpath, unsigned *outtype,
                                    const unsigned *types, short ntypes, char *outname) = 0;
    virtual t_object *xpcoll_fromvolid(short path) = 0;
    virtual short xpcoll_getpath(t_object *coll) = 0;
    virtual short xpcoll_gettemppath_forinstance(t_object *coll) = 0;
    virtual short xpcoll_gettype(const char *name, short path, const unsigned *types, short ntypes,
                                 unsigned *outtype) = 0;
    virtual short xpcoll_openfile(const char *name, short path, _filestruct **fh, short perm) = 0;
    virtual short xpcoll_sourcetype(char *name, short path) = 0;
    virtual void xpcoll_voltoname(short path, char *outname) = 0;
    virtual short xpcoll_extload(char *name, t_symbol *classname, short path) = 0;

protected:
    ~interface_xpcoll() = default;
};

// Services of the patcher interface library. The operations a part below
// the application owns (box layers, fills and drawing objects: graphics;
// snippets and box groups: the patcher; recent files: the shell; the object under the
// mouse pointer: the views) default to that part's
// piece (kivcore.h), which also answers them when no object is registered;
// the application implements the rest.
class kivpatcher_interface {
public:
    virtual t_object *jmouse_getobject();
    virtual void jboxgroup_restorefromdictionary(t_object *patcher, _dictionary *d);
    virtual void jboxgroup_appendtodictionary(t_object *patcher, _dictionary *d);
    virtual t_kiv_err jbox_invalidate_layer(t_object *box, t_object *view, t_symbol *layer);
    virtual void fillspec_getfillcolor_atposition(_fillspec *fill, double position, _jrgba *out);
    virtual void appbuilder_logfile_forstandalonecopy(char *name, short path, unsigned type) = 0;
    virtual t_object *packages_getserverpackages() = 0;
    virtual t_atom_long snippet_file_to_dbid(const char *name, short path);
    virtual void recent_add(char *name, short path, unsigned type, short flags);
    virtual void jgraphics_path_destroy(t_jpath *path);
    virtual void jgraphics_destroy(t_jgraphics *g);

protected:
    ~kivpatcher_interface() = default;
};

// Patcher templates, registered by the patcher part (the rest of the
// patcher interface library belongs to the parts above it).
class interface_templates {
public:
    virtual void templates_applyattributes(t_object *patcher, t_symbol *templatename) = 0;
    virtual void templates_loaddefault(t_symbol *templatename) = 0;

protected:
    ~interface_templates() = default;
};

extern "C" {

// ---- Setters: store the pointer, replacing any earlier one (null clears it).
// Main thread, at early start-up, before the kernel uses the interface.
KIV_EXPORT void set_dialog_interface(interface_dialog *i) KIV_NOEXCEPT;
KIV_EXPORT void set_input_state_interface(input_state_interface *i) KIV_NOEXCEPT;
KIV_EXPORT void set_jboxview_interface(interface_jboxview *i) KIV_NOEXCEPT;
KIV_EXPORT void set_jed_interface(interface_jed *i) KIV_NOEXCEPT;
KIV_EXPORT void set_jfont_interface(interface_jfont *i) KIV_NOEXCEPT;
KIV_EXPORT void set_jpatchercontroller_interface(interface_jpatchercontroller *i) KIV_NOEXCEPT;
KIV_EXPORT void set_jpatcher_interface(interface_jpatcher *i) KIV_NOEXCEPT;
KIV_EXPORT void set_jpatcherediting_interface(interface_jpatcherediting *i) KIV_NOEXCEPT;
KIV_EXPORT void set_textfield_interface(interface_textfield *i) KIV_NOEXCEPT;
KIV_EXPORT void set_kivdb_interface(interface_kivdb *i) KIV_NOEXCEPT;
KIV_EXPORT void set_preferences_interface(interface_preferences *i) KIV_NOEXCEPT;
KIV_EXPORT void set_project_interface(interface_project *i) KIV_NOEXCEPT;
KIV_EXPORT void set_wind_interface(interface_wind *i) KIV_NOEXCEPT;
KIV_EXPORT void set_xpcoll_interface(interface_xpcoll *i) KIV_NOEXCEPT;
KIV_EXPORT void kivpatcher_set_interface(kivpatcher_interface *i) KIV_NOEXCEPT;
KIV_EXPORT void set_templates_interface(interface_templates *i) KIV_NOEXCEPT;

// ---- Forwarding functions: the operation's result unchanged; 0 / null and
// nothing done when the interface is not registered.

// Dialogs.
KIV_EXPORT short interface_open_dialog(char *name, short *path, unsigned *type, unsigned *types, short ntypes) KIV_NOEXCEPT;
KIV_EXPORT void interface_saveas_promptset(const char *prompt) KIV_NOEXCEPT;
KIV_EXPORT void interface_saveas_autoextension(bool on) KIV_NOEXCEPT;
KIV_EXPORT void interface_saveas_setselectedtype(unsigned type) KIV_NOEXCEPT;
KIV_EXPORT short interface_saveasdialog_extended(char *name, short *path, unsigned *type, unsigned *types,
                                                 short ntypes) KIV_NOEXCEPT;
KIV_EXPORT short interface_getfolder(short *path) KIV_NOEXCEPT;
KIV_EXPORT void interface_dialog_setkey(unsigned key) KIV_NOEXCEPT;

// Input state.
KIV_EXPORT char interface_ShiftKeyDown(void) KIV_NOEXCEPT;
KIV_EXPORT char interface_CmdKeyDown(void) KIV_NOEXCEPT;
// The pointer's screen position; both left as they were without a service.
KIV_EXPORT void interface_jmouse_getposition_global(int *x, int *y) KIV_NOEXCEPT;

// Box views.
KIV_EXPORT void interface_jboxview_cachejboxviewattributes(_jbox *box, _dictionary *d) KIV_NOEXCEPT;
KIV_EXPORT char interface_jboxview_can_display_containingview(_jbox *box) KIV_NOEXCEPT;
KIV_EXPORT void interface_jboxview_restorejboxviewattributes(_jbox *box) KIV_NOEXCEPT;
KIV_EXPORT void interface_jboxview_updatescrollbars(_jbox *box) KIV_NOEXCEPT;
KIV_EXPORT void interface_jboxview_notifybgcolor(_jbox *box) KIV_NOEXCEPT;
KIV_EXPORT void interface_jboxview_dictionary_appendattributes(_jbox *box, _dictionary *d) KIV_NOEXCEPT;

// Text editor.
KIV_EXPORT void interface_jed_openfile(const char *name, short path) KIV_NOEXCEPT;
KIV_EXPORT void interface_jed_binbuf(t_binbuf *b) KIV_NOEXCEPT;

// Fonts.
KIV_EXPORT t_jfont *interface_jfont_create(const char *family, long slant, long weight, double size) KIV_NOEXCEPT;
KIV_EXPORT void interface_jfont_destroy(t_jfont *font) KIV_NOEXCEPT;
KIV_EXPORT double interface_jfont_get_heighttocharheightratio(t_jfont *font) KIV_NOEXCEPT;

// Patcher controller.
KIV_EXPORT void interface_jpatchercontroller_addsnapshot(_jpatchercontroller *c, t_object *client,
                                                         _dictionary *snapshot, long index) KIV_NOEXCEPT;
KIV_EXPORT void interface_jpatchercontroller_replacesnapshot(_jpatchercontroller *c, t_object *client,
                                                             t_symbol *name, _dictionary *snapshot) KIV_NOEXCEPT;
KIV_EXPORT void interface_jpatchercontroller_deletesnapshot(_jpatchercontroller *c, t_object *client,
                                                            t_symbol *name, long index) KIV_NOEXCEPT;
KIV_EXPORT void interface_jpatchercontroller_movesnapshot(_jpatchercontroller *c, t_object *client,
                                                          t_symbol *name, long index) KIV_NOEXCEPT;
KIV_EXPORT void interface_jpatchercontroller_namesnapshot(_jpatchercontroller *c, t_object *client, t_symbol *s1,
                                                          t_symbol *s2, t_symbol *s3) KIV_NOEXCEPT;
KIV_EXPORT void interface_jpatchercontroller_wrapper_begin(_jpatchercontroller *c, t_symbol *name) KIV_NOEXCEPT;
KIV_EXPORT void interface_jpatchercontroller_wrapper_end(_jpatchercontroller *c, long flags) KIV_NOEXCEPT;
KIV_EXPORT void interface_jpatchercontroller_mapping_state(_jpatchercontroller *c, _dictionary *state) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err interface_jpatchercontroller_mapping_update(_jpatchercontroller *c, _dictionary *from,
                                                                 _dictionary *to) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err interface_jpatchercontroller_mapping_delete(_jpatchercontroller *c, _dictionary *mapping,
                                                                 unsigned char flag) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err interface_jpatchercontroller_mapping_create(_jpatchercontroller *c, _dictionary *mapping,
                                                                 unsigned char flag) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err interface_jpatchercontroller_parameterbanks_newbank(_jpatchercontroller *c,
                                                                         t_object *client, long index,
                                                                         t_symbol *name, long count,
                                                                         t_atom *atoms) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err interface_jpatchercontroller_parameterbanks_deletebank(_jpatchercontroller *c,
                                                                            t_object *client, long index) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err interface_jpatchercontroller_parameterbanks_editbank(_jpatchercontroller *c,
                                                                          t_object *client, long index,
                                                                          t_symbol *name, long count,
                                                                          t_atom *atoms) KIV_NOEXCEPT;

// Patcher services (the outlet-state and top-patcher forwarders run on any
// sending thread), and from interface_jpatcher_workspace_kfv_restore on,
// the editing layer's.
KIV_EXPORT void interface_jpatcher_error_obtrusive_owner(_jpatcher *p, t_object *owner, const char *text,
                                                         t_object *obj, long flags, const char *s1,
                                                         const char *s2, t_symbol *sym) KIV_NOEXCEPT;
KIV_EXPORT char interface_jpatcher_get_outletsdisabled(t_object *toppatcher) KIV_NOEXCEPT;
KIV_EXPORT void interface_jpatcher_set_outletsdisabled(t_object *toppatcher, char disabled) KIV_NOEXCEPT;
KIV_EXPORT t_object *interface_jpatcher_get_toppatcher(t_object *patcher) KIV_NOEXCEPT;
KIV_EXPORT void interface_jpatcher_workspace_kfv_restore(_jpatcher *p, t_hashtab *state) KIV_NOEXCEPT;
KIV_EXPORT void interface_jpatcher_workspace_recoveredits(_jbox *box) KIV_NOEXCEPT;
KIV_EXPORT void interface_jpatcher_workspace_add(_jpatcher *p) KIV_NOEXCEPT;
KIV_EXPORT void interface_jpatcher_workspace_remove(_jpatcher *p) KIV_NOEXCEPT;
KIV_EXPORT void interface_jpatcher_toolbarmods_appendtodictionary(_jpatcher *p, _dictionary *d) KIV_NOEXCEPT;
KIV_EXPORT void interface_jpatcher_toolbarmods_fromdictionary(_jpatcher *p, _dictionary *d) KIV_NOEXCEPT;
KIV_EXPORT void interface_jpatcher_cleardependencies(_jpatcher *p) KIV_NOEXCEPT;
KIV_EXPORT void interface_jpatcher_cleardependencylist(_jpatcher *p) KIV_NOEXCEPT;
KIV_EXPORT void interface_jpatcher_doappenddependencycachetodictionary(_jpatcher *p, _dictionary *d, long flags) KIV_NOEXCEPT;
KIV_EXPORT void interface_jpatcher_savedependencies(_jpatcher *p, _dictionary *d) KIV_NOEXCEPT;
KIV_EXPORT void interface_jpatcher_restoredependencies(_jpatcher *p, _dictionary *d) KIV_NOEXCEPT;

// Text fields.
KIV_EXPORT void interface_textfield_settext(_textfield *tf, const char *text) KIV_NOEXCEPT;
KIV_EXPORT void interface_textfield_getlayoutinfo(_textfield *tf, long flags, double *d1, double *d2, long *l1,
                                                  double *d3, double *d4) KIV_NOEXCEPT;
KIV_EXPORT void interface_textfield_sizeboxtofittext(_textfield *tf, t_symbol *s, double d1, double d2) KIV_NOEXCEPT;

// File database.
KIV_EXPORT t_kiv_err interface_kivdb_addfile(const char *pathname, long *id) KIV_NOEXCEPT;
KIV_EXPORT void interface_kivdb_addfolder(short path) KIV_NOEXCEPT;
KIV_EXPORT void interface_kivdb_enablenotifications(long on) KIV_NOEXCEPT;
KIV_EXPORT void interface_kivdb_pathname_conform(const char *in, char *out) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err interface_kivdb_removefile(const char *pathname) KIV_NOEXCEPT;
KIV_EXPORT void interface_kivdb_removefolder(short path) KIV_NOEXCEPT;
KIV_EXPORT void interface_kivdb_transaction_start(void) KIV_NOEXCEPT;
KIV_EXPORT void interface_kivdb_transaction_end(void) KIV_NOEXCEPT;
KIV_EXPORT void interface_kivdb_update_setready(long ready) KIV_NOEXCEPT;
KIV_EXPORT void interface_kivdb_user_singleton_add(const char *pathname) KIV_NOEXCEPT;
KIV_EXPORT void interface_kivdb_user_singleton_remove(const char *pathname) KIV_NOEXCEPT;
KIV_EXPORT long interface_kivdb_user_singleton_exists(const char *pathname) KIV_NOEXCEPT;
KIV_EXPORT t_object *interface_kivdb_getlistener(void) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err interface_kivdb_search(_dictionary *query, const _dictionary *options) KIV_NOEXCEPT;
KIV_EXPORT void interface_kivdb_tag(const char *filename, t_symbol *tag, t_symbol *value) KIV_NOEXCEPT;

// Preferences. interface_preferences_attr_gettemplate_enum has the attribute
// getter's form and serves as one.
KIV_EXPORT t_symbol *interface_preferences_getdefaultfontname(void) KIV_NOEXCEPT;
KIV_EXPORT t_symbol *interface_preferences_getsystemfontname(void) KIV_NOEXCEPT;
KIV_EXPORT double interface_preferences_getdefaultfontsize(void) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err interface_preferences_attr_gettemplate_enum(t_object *obj, void *attr, long *ac, t_atom **av) KIV_NOEXCEPT;
KIV_EXPORT void interface_preferences_define(const char *name, const char *type, const char *label,
                                             const char *style, const char *category, long attrflags,
                                             method getter, method setter, long flags) KIV_NOEXCEPT;
KIV_EXPORT void interface_preferences_defineoption(const char *name, const char *label, const char *category,
                                                   char *flag, method notify, long flags) KIV_NOEXCEPT;

// Projects.
KIV_EXPORT short interface_project_getdefaultpotentialvol(bool devices) KIV_NOEXCEPT;
KIV_EXPORT short interface_project_object_locatefile(t_object *context, char *name, short *path, unsigned *type,
                                                     const unsigned *types, long ntypes, long flags) KIV_NOEXCEPT;
KIV_EXPORT t_object *interface_project_newfrompatcherdictionary(t_object *patcher, _dictionary *d) KIV_NOEXCEPT;
KIV_EXPORT t_object *interface_project_newfromdevicepatcher(t_symbol *name, t_object *patcher) KIV_NOEXCEPT;

// Windows. The 16-bit button code comes back widened with its sign.
KIV_EXPORT long interface_wind_advise_explain(t_object *owner, const char *title, const char *explanation,
                                              const char *button1, const char *button2, const char *button3) KIV_NOEXCEPT;
KIV_EXPORT void interface_wind_allclean(void) KIV_NOEXCEPT;
KIV_EXPORT void interface_wind_quit(void) KIV_NOEXCEPT;

// Collectives. interface_xpcoll_filesearch widens its 16-bit result with its
// sign.
KIV_EXPORT long interface_xpcoll_filesearch(const char *name, short path, short *outpath, unsigned *outtype,
                                            const unsigned *types, short ntypes, char *outname) KIV_NOEXCEPT;
KIV_EXPORT t_object *interface_xpcoll_fromvolid(short path) KIV_NOEXCEPT;
KIV_EXPORT short interface_xpcoll_getpath(t_object *coll) KIV_NOEXCEPT;
KIV_EXPORT short interface_xpcoll_gettemppath_forinstance(t_object *coll) KIV_NOEXCEPT;
KIV_EXPORT short interface_xpcoll_gettype(const char *name, short path, const unsigned *types, short ntypes,
                                          unsigned *outtype) KIV_NOEXCEPT;
KIV_EXPORT short interface_xpcoll_openfile(const char *name, short path, _filestruct **fh, short perm) KIV_NOEXCEPT;
KIV_EXPORT short interface_xpcoll_sourcetype(char *name, short path) KIV_NOEXCEPT;
KIV_EXPORT void interface_xpcoll_voltoname(short path, char *outname) KIV_NOEXCEPT;
KIV_EXPORT short interface_xpcoll_extload(char *name, t_symbol *classname, short path) KIV_NOEXCEPT;

// Patcher interface library.
KIV_EXPORT t_object *kivpatcher_jmouse_getobject(void) KIV_NOEXCEPT;
KIV_EXPORT void kivpatcher_jboxgroup_restorefromdictionary(t_object *patcher, _dictionary *d) KIV_NOEXCEPT;
KIV_EXPORT void kivpatcher_jboxgroup_appendtodictionary(t_object *patcher, _dictionary *d) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err kivpatcher_jbox_invalidate_layer(t_object *box, t_object *view, t_symbol *layer) KIV_NOEXCEPT;
KIV_EXPORT void kivpatcher_fillspec_getfillcolor_atposition(_fillspec *fill, double position, _jrgba *out) KIV_NOEXCEPT;
KIV_EXPORT t_object *kivpatcher_packages_getserverpackages(void) KIV_NOEXCEPT;
KIV_EXPORT t_atom_long kivpatcher_snippet_file_to_dbid(const char *name, short path) KIV_NOEXCEPT;
KIV_EXPORT void kivpatcher_templates_applyattributes(t_object *patcher, t_symbol *templatename) KIV_NOEXCEPT;
KIV_EXPORT void kivpatcher_recent_add(char *name, short path, unsigned type, short flags) KIV_NOEXCEPT;
KIV_EXPORT void kivpatcher_jgraphics_path_destroy(t_jpath *path) KIV_NOEXCEPT;
KIV_EXPORT void kivpatcher_jgraphics_destroy(t_jgraphics *g) KIV_NOEXCEPT;

}  // extern "C"

// The application object's seam: the object maker's start-up step
// (m_obj_init) makes the application object right after the object maker
// by calling fn. The application installs it before the kernel starts, on
// the main thread; without it (a kernel without the application) there is
// no application object.
void m_obj_set_appobject_init(void (*fn)(void));

#endif
