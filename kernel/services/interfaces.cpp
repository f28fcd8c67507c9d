/*
 * Routes plain C calls to service objects that other parts register at run time. A setter stores a
 * pointer in one slot of s_services, and a forwarding function later loads that slot and makes the
 * matching virtual call on the caller's thread. Most forwarders go through forward(), which
 * answers a zero value while the slot is empty. Most of the kivpatcher_ ones go through
 * kivpatcher_or_parts() instead, which falls back to the pieces from kivcore.h. Registration has
 * to come before the first call that matters, because nothing is queued or replayed. Both setters
 * and forwarders are noexcept, so an exception leaving a service operation ends the process
 * through std::terminate.
 */
#include "kernel/services/interfaces.h"

#include <atomic>
#include <type_traits>

#include "kernel/services/kivcore.h"

namespace {

// The registered service objects. Each is written by its setter (main
// thread, at early start-up, before any other thread exists) and read by
// its interface's forwarding functions on any thread; atomics keep a late
// registration (tests) well defined without a lock.
struct ServiceInterfaces {
    // Each slot has its own interface class as its type, and those classes are unrelated, so a
    // setter that stores into the wrong slot does not compile.
    std::atomic<interface_dialog *> g_dialog_interface{nullptr};
    std::atomic<input_state_interface *> g_input_state_interface{nullptr};
    std::atomic<interface_jboxview *> g_jboxview_interface{nullptr};
    std::atomic<interface_jed *> g_jed_interface{nullptr};
    std::atomic<interface_jfont *> g_jfont_interface{nullptr};
    std::atomic<interface_jpatchercontroller *> g_jpatchercontroller_interface{nullptr};
    // This slot and g_jpatcherediting_interface are filled by separate setters, yet the forwarders
    // of both share the interface_jpatcher_ prefix. Registering one leaves the operations of the
    // other inert.
    std::atomic<interface_jpatcher *> g_jpatcher_interface{nullptr};
    std::atomic<interface_jpatcherediting *> g_jpatcherediting_interface{nullptr};
    std::atomic<interface_textfield *> g_textfield_interface{nullptr};
    std::atomic<interface_kivdb *> g_kivdb_interface{nullptr};
    std::atomic<interface_preferences *> g_preferences_interface{nullptr};
    std::atomic<interface_project *> g_project_interface{nullptr};
    std::atomic<interface_wind *> g_wind_interface{nullptr};
    std::atomic<interface_xpcoll *> g_xpcoll_interface{nullptr};
    // The one slot whose empty state does not simply mean a zero answer: kivpatcher_or_parts()
    // replaces null with s_parts_only, so the pieces below the application still get the call.
    std::atomic<kivpatcher_interface *> g_kivpatcher{nullptr};
    std::atomic<interface_templates *> g_templates_interface{nullptr};
};

// The slots are constant-initialised to null, which happens before any dynamic initialiser runs. A
// forwarder called from another file's static constructor therefore finds an empty slot, not an
// indeterminate one.
ServiceInterfaces s_services;

// Calls the operation on the registered object, or answers the result
// type's neutral value (0, 0.0, null; nothing for void) when none is.
template <typename I, typename F>
auto forward(std::atomic<I *> &slot, F &&call) -> decltype(call(static_cast<I *>(nullptr)))
{
    using R = decltype(call(static_cast<I *>(nullptr)));
    // One load serves both the test and the call. Reading the slot twice would let a setter clear
    // it in between and turn the call into one on null. The acquire pairs with the setters'
    // release, so a thread that sees the pointer also sees what the registering thread wrote to
    // the object before storing it.
    I *i = slot.load(std::memory_order_acquire);
    if (!i) {
        // R comes from the operation's own return type through an unevaluated decltype, so the
        // null pointer used there is never called on. The choice is made at compile time:
        // jfont_get_heighttocharheightratio gives R = double and answers 0.0, while a void
        // operation drops the R{} branch altogether.
        if constexpr (std::is_void_v<R>)
            return;
        else
            return R{};
    }
    // The callable runs before forward() returns, which is why the lambdas built by KIV_FORWARD
    // may capture the forwarder's parameters by reference.
    return call(i);
}

}  // namespace

// The forwarding functions are one line each: read the pointer, call the
// operation of the same name with the same arguments.
#define KIV_FORWARD(slot, ...) \
    forward(s_services.slot, [&](auto *i) { return i->__VA_ARGS__; })

namespace {

// What the patcher interface library's operations of the parts below the
// application answer without a registered object: the part's piece, else
// the neutral value. A registered object's defaults are the same.
class PartsOnly final : public kivpatcher_interface {
public:
    // Both overrides are here because the base declares these two operations pure; without them
    // PartsOnly would be abstract and s_parts_only could not exist. Any new pure operation in
    // kivpatcher_interface needs an answer here too.
    void appbuilder_logfile_forstandalonecopy(char *, short, unsigned) override {}
    t_object *packages_getserverpackages() override { return nullptr; }
};

// It has no data members, so one shared instance can answer calls from several threads at once
// without any locking of its own.
PartsOnly s_parts_only;

// The registered object, else the parts' pieces alone.
kivpatcher_interface *kivpatcher_or_parts()
{
    // The result is never null, so KIV_FORWARD_PART can call through it without a test. As in
    // forward(), the slot is read once, so the pointer tested is the pointer returned.
    kivpatcher_interface *i = s_services.g_kivpatcher.load(std::memory_order_acquire);
    return i ? i : &s_parts_only;
}

}  // namespace

// Works only for operations of kivpatcher_interface, since the slot is fixed. The call is virtual:
// a registered object's override wins, and an operation it does not override ends in the default
// defined below, the same code that PartsOnly inherits.
#define KIV_FORWARD_PART(...) kivpatcher_or_parts()->__VA_ARGS__

// ---- The parts' operations of the patcher interface library --------------------------

t_object *kivpatcher_interface::jmouse_getobject()
{
    // The defaults ask the piece directly and must not call the kivpatcher_ forwarders. Those
    // would come back through the registered object to this same default and recurse without end.
    kivcore_ui_piece *ui = kivcore_ui();
    return ui ? ui->jmouse_getobject() : nullptr;
}
t_kiv_err kivpatcher_interface::jbox_invalidate_layer(t_object *box, t_object *view, t_symbol *layer)
{
    // With neither a registered override nor a graphics piece the answer is 0, the same value as a
    // neutral result from forward().
    kivcore_graphics_piece *graphics = kivcore_graphics();
    return graphics ? graphics->jbox_invalidate_layer(box, view, layer) : 0;
}
void kivpatcher_interface::fillspec_getfillcolor_atposition(_fillspec *fill, double position, _jrgba *out)
{
    // When there is no graphics piece, out is not written. The function returns void, so the
    // caller gets no sign of this and should give the colour a value beforehand.
    if (kivcore_graphics_piece *graphics = kivcore_graphics())
        graphics->fillspec_getfillcolor_atposition(fill, position, out);
}
t_atom_long kivpatcher_interface::snippet_file_to_dbid(const char *name, short path)
{
    // An id of 0 is also what comes back when there is no patcher piece to ask, so 0 cannot be
    // told apart from that case.
    kivcore_patcher_piece *patcher = kivcore_patcher();
    return patcher ? patcher->snippet_file_to_dbid(name, path) : 0;
}
void kivpatcher_interface::jboxgroup_restorefromdictionary(t_object *p, _dictionary *d)
{
    // Without the patcher piece the dictionary is left unread and p unchanged. The append
    // operation below is the counterpart and likewise adds nothing to d in that case.
    if (kivcore_patcher_piece *patcher = kivcore_patcher())
        patcher->jboxgroup_restorefromdictionary(p, d);
}
void kivpatcher_interface::jboxgroup_appendtodictionary(t_object *p, _dictionary *d)
{
    if (kivcore_patcher_piece *patcher = kivcore_patcher())
        patcher->jboxgroup_appendtodictionary(p, d);
}
void kivpatcher_interface::recent_add(char *name, short path, unsigned type, short flags)
{
    // The piece is looked up on each call and no pointer to it is kept, so a shell piece that
    // becomes available later is used from the next call on.
    if (kivcore_shell_piece *shell = kivcore_shell())
        shell->recent_add(name, path, type, flags);
}
void kivpatcher_interface::jgraphics_path_destroy(t_jpath *path)
{
    // Destruction is left to the graphics piece. If none is present the path is not released here,
    // and the same holds for the drawing context in jgraphics_destroy.
    if (kivcore_graphics_piece *graphics = kivcore_graphics())
        graphics->jgraphics_path_destroy(path);
}
void kivpatcher_interface::jgraphics_destroy(t_jgraphics *g)
{
    if (kivcore_graphics_piece *graphics = kivcore_graphics())
        graphics->jgraphics_destroy(g);
}

extern "C" {

// ---- Setters ----------------------------------------------------------------

void set_dialog_interface(interface_dialog *i) noexcept { s_services.g_dialog_interface.store(i, std::memory_order_release); }
void set_input_state_interface(input_state_interface *i) noexcept
{
    // The release store publishes the object, so it must be fully constructed before it is passed
    // in. The atomic covers only the pointer: a thread that loaded the earlier value may still be
    // inside a call on that object, so a replaced or cleared object has to outlive such calls.
    s_services.g_input_state_interface.store(i, std::memory_order_release);
}
void set_jboxview_interface(interface_jboxview *i) noexcept
{
    s_services.g_jboxview_interface.store(i, std::memory_order_release);
}
void set_jed_interface(interface_jed *i) noexcept { s_services.g_jed_interface.store(i, std::memory_order_release); }
void set_jfont_interface(interface_jfont *i) noexcept { s_services.g_jfont_interface.store(i, std::memory_order_release); }
void set_jpatchercontroller_interface(interface_jpatchercontroller *i) noexcept
{
    s_services.g_jpatchercontroller_interface.store(i, std::memory_order_release);
}
void set_jpatcher_interface(interface_jpatcher *i) noexcept
{
    s_services.g_jpatcher_interface.store(i, std::memory_order_release);
}
void set_jpatcherediting_interface(interface_jpatcherediting *i) noexcept
{
    s_services.g_jpatcherediting_interface.store(i, std::memory_order_release);
}
void set_textfield_interface(interface_textfield *i) noexcept
{
    s_services.g_textfield_interface.store(i, std::memory_order_release);
}
void set_kivdb_interface(interface_kivdb *i) noexcept { s_services.g_kivdb_interface.store(i, std::memory_order_release); }
void set_preferences_interface(interface_preferences *i) noexcept
{
    s_services.g_preferences_interface.store(i, std::memory_order_release);
}
void set_project_interface(interface_project *i) noexcept
{
    s_services.g_project_interface.store(i, std::memory_order_release);
}
void set_wind_interface(interface_wind *i) noexcept { s_services.g_wind_interface.store(i, std::memory_order_release); }
void set_xpcoll_interface(interface_xpcoll *i) noexcept { s_services.g_xpcoll_interface.store(i, std::memory_order_release); }
// Passing null here does not silence the library. It sends the forwarders that use
// KIV_FORWARD_PART back to the parts' pieces.
void kivpatcher_set_interface(kivpatcher_interface *i) noexcept { s_services.g_kivpatcher.store(i, std::memory_order_release); }
void set_templates_interface(interface_templates *i) noexcept
{
    s_services.g_templates_interface.store(i, std::memory_order_release);
}

// ---- Dialogs ------------------------------------------------------------------

short interface_open_dialog(char *name, short *path, unsigned *type, unsigned *types, short ntypes) noexcept
{
    // The operation text expands inside a lambda whose own parameter is called i and stands for
    // the service object. A forwarder parameter named i would be hidden by it, so use other names.
    // Since i takes the slot's interface type, naming an operation that interface lacks is a
    // compile error.
    return KIV_FORWARD(g_dialog_interface, open_dialog(name, path, type, types, ntypes));
}
// No dialog setting is remembered in this layer. A prompt, extension choice or selected type given
// while no dialog object is registered is dropped, and registering one afterwards does not bring
// it back.
void interface_saveas_promptset(const char *prompt) noexcept { KIV_FORWARD(g_dialog_interface, saveas_promptset(prompt)); }
void interface_saveas_autoextension(bool on) noexcept { KIV_FORWARD(g_dialog_interface, saveas_autoextension(on)); }
void interface_saveas_setselectedtype(unsigned type) noexcept
{
    KIV_FORWARD(g_dialog_interface, saveas_setselectedtype(type));
}
short interface_saveasdialog_extended(char *name, short *path, unsigned *type, unsigned *types, short ntypes) noexcept
{
    return KIV_FORWARD(g_dialog_interface, saveasdialog_extended(name, path, type, types, ntypes));
}
short interface_getfolder(short *path) noexcept { return KIV_FORWARD(g_dialog_interface, getfolder(path)); }
void interface_dialog_setkey(unsigned key) noexcept { KIV_FORWARD(g_dialog_interface, dialog_setkey(key)); }

// ---- Input state ----------------------------------------------------------------

char interface_ShiftKeyDown(void) noexcept { return KIV_FORWARD(g_input_state_interface, ShiftKeyDown()); }
// With no input service the answer is 0, so a modifier key reads as up.
char interface_CmdKeyDown(void) noexcept { return KIV_FORWARD(g_input_state_interface, CmdKeyDown()); }
void interface_jmouse_getposition_global(int *x, int *y) noexcept
{
    KIV_FORWARD(g_input_state_interface, jmouse_getposition_global(x, y));
}

// ---- Box views ----------------------------------------------------------------------

void interface_jboxview_cachejboxviewattributes(_jbox *box, _dictionary *d) noexcept
{
    KIV_FORWARD(g_jboxview_interface, jboxview_cachejboxviewattributes(box, d));
}
// Answers 0 while no box view service is registered, the same value as a refusal from the service
// itself.
char interface_jboxview_can_display_containingview(_jbox *box) noexcept
{
    return KIV_FORWARD(g_jboxview_interface, jboxview_can_display_containingview(box));
}
void interface_jboxview_restorejboxviewattributes(_jbox *box) noexcept
{
    KIV_FORWARD(g_jboxview_interface, jboxview_restorejboxviewattributes(box));
}
void interface_jboxview_updatescrollbars(_jbox *box) noexcept { KIV_FORWARD(g_jboxview_interface, jboxview_updatescrollbars(box)); }
void interface_jboxview_notifybgcolor(_jbox *box) noexcept { KIV_FORWARD(g_jboxview_interface, jboxview_notifybgcolor(box)); }
void interface_jboxview_dictionary_appendattributes(_jbox *box, _dictionary *d) noexcept
{
    KIV_FORWARD(g_jboxview_interface, jboxview_dictionary_appendattributes(box, d));
}

// ---- Text editor ----------------------------------------------------------------------

void interface_jed_openfile(const char *name, short path) noexcept { KIV_FORWARD(g_jed_interface, jed_openfile(name, path)); }
void interface_jed_binbuf(t_binbuf *b) noexcept { KIV_FORWARD(g_jed_interface, jed_binbuf(b)); }

// ---- Fonts ------------------------------------------------------------------------------

t_jfont *interface_jfont_create(const char *family, long slant, long weight, double size) noexcept
{
    // Gives null when no font service is registered, so the caller has to test the result before
    // treating it as a font.
    return KIV_FORWARD(g_jfont_interface, jfont_create(family, slant, weight, size));
}
void interface_jfont_destroy(t_jfont *font) noexcept { KIV_FORWARD(g_jfont_interface, jfont_destroy(font)); }
// The ratio is 0.0 without a font service. Code that divides by it needs to check for that first.
double interface_jfont_get_heighttocharheightratio(t_jfont *font) noexcept
{
    return KIV_FORWARD(g_jfont_interface, jfont_get_heighttocharheightratio(font));
}

// ---- Patcher controller -------------------------------------------------------------

void interface_jpatchercontroller_addsnapshot(_jpatchercontroller *c, t_object *client, _dictionary *snapshot,
                                              long index) noexcept
{
    KIV_FORWARD(g_jpatchercontroller_interface, jpatchercontroller_addsnapshot(c, client, snapshot, index));
}
void interface_jpatchercontroller_replacesnapshot(_jpatchercontroller *c, t_object *client, t_symbol *name,
                                                  _dictionary *snapshot) noexcept
{
    KIV_FORWARD(g_jpatchercontroller_interface, jpatchercontroller_replacesnapshot(c, client, name, snapshot));
}
void interface_jpatchercontroller_deletesnapshot(_jpatchercontroller *c, t_object *client, t_symbol *name,
                                                 long index) noexcept
{
    KIV_FORWARD(g_jpatchercontroller_interface, jpatchercontroller_deletesnapshot(c, client, name, index));
}
// Takes exactly the same parameter types as the delete operation above, so the compiler would not
// notice if the two operation names were swapped in the macro call. The same goes for the mapping
// delete and create pair and for the newbank and editbank pair.
void interface_jpatchercontroller_movesnapshot(_jpatchercontroller *c, t_object *client, t_symbol *name,
                                               long index) noexcept
{
    KIV_FORWARD(g_jpatchercontroller_interface, jpatchercontroller_movesnapshot(c, client, name, index));
}
void interface_jpatchercontroller_namesnapshot(_jpatchercontroller *c, t_object *client, t_symbol *s1,
                                               t_symbol *s2, t_symbol *s3) noexcept
{
    KIV_FORWARD(g_jpatchercontroller_interface, jpatchercontroller_namesnapshot(c, client, s1, s2, s3));
}
// The begin and end forwarders each load the slot for themselves. Changing the registration
// between them would send the two halves of a pair to different objects, or lose one of them.
void interface_jpatchercontroller_wrapper_begin(_jpatchercontroller *c, t_symbol *name) noexcept
{
    KIV_FORWARD(g_jpatchercontroller_interface, jpatchercontroller_wrapper_begin(c, name));
}
void interface_jpatchercontroller_wrapper_end(_jpatchercontroller *c, long flags) noexcept
{
    KIV_FORWARD(g_jpatchercontroller_interface, jpatchercontroller_wrapper_end(c, flags));
}
void interface_jpatchercontroller_mapping_state(_jpatchercontroller *c, _dictionary *state) noexcept
{
    KIV_FORWARD(g_jpatchercontroller_interface, jpatchercontroller_mapping_state(c, state));
}
t_kiv_err interface_jpatchercontroller_mapping_update(_jpatchercontroller *c, _dictionary *from, _dictionary *to) noexcept
{
    return KIV_FORWARD(g_jpatchercontroller_interface, jpatchercontroller_mapping_update(c, from, to));
}
t_kiv_err interface_jpatchercontroller_mapping_delete(_jpatchercontroller *c, _dictionary *mapping,
                                                      unsigned char flag) noexcept
{
    return KIV_FORWARD(g_jpatchercontroller_interface, jpatchercontroller_mapping_delete(c, mapping, flag));
}
t_kiv_err interface_jpatchercontroller_mapping_create(_jpatchercontroller *c, _dictionary *mapping,
                                                      unsigned char flag) noexcept
{
    return KIV_FORWARD(g_jpatchercontroller_interface, jpatchercontroller_mapping_create(c, mapping, flag));
}
// The atoms array goes on as a bare pointer with its count. Nothing is copied or checked here, so
// count must match the array the caller provides.
t_kiv_err interface_jpatchercontroller_parameterbanks_newbank(_jpatchercontroller *c, t_object *client,
                                                              long index, t_symbol *name, long count,
                                                              t_atom *atoms) noexcept
{
    return KIV_FORWARD(g_jpatchercontroller_interface,
                       jpatchercontroller_parameterbanks_newbank(c, client, index, name, count, atoms));
}
t_kiv_err interface_jpatchercontroller_parameterbanks_deletebank(_jpatchercontroller *c, t_object *client,
                                                                 long index) noexcept
{
    return KIV_FORWARD(g_jpatchercontroller_interface, jpatchercontroller_parameterbanks_deletebank(c, client, index));
}
t_kiv_err interface_jpatchercontroller_parameterbanks_editbank(_jpatchercontroller *c, t_object *client,
                                                               long index, t_symbol *name, long count,
                                                               t_atom *atoms) noexcept
{
    return KIV_FORWARD(g_jpatchercontroller_interface,
                       jpatchercontroller_parameterbanks_editbank(c, client, index, name, count, atoms));
}

// ---- Patcher services ---------------------------------------------------------------------

void interface_jpatcher_error_obtrusive_owner(_jpatcher *p, t_object *owner, const char *text, t_object *obj,
                                              long flags, const char *s1, const char *s2, t_symbol *sym) noexcept
{
    KIV_FORWARD(g_jpatcher_interface, jpatcher_error_obtrusive_owner(p, owner, text, obj, flags, s1, s2, sym));
}
// Reads as 0, not disabled, when no patcher service is registered. A value passed to the setter
// below is then discarded as well: setting 1 and reading back still gives 0.
char interface_jpatcher_get_outletsdisabled(t_object *toppatcher) noexcept
{
    return KIV_FORWARD(g_jpatcher_interface, jpatcher_get_outletsdisabled(toppatcher));
}
void interface_jpatcher_set_outletsdisabled(t_object *toppatcher, char disabled) noexcept
{
    KIV_FORWARD(g_jpatcher_interface, jpatcher_set_outletsdisabled(toppatcher, disabled));
}
// Without the service the answer is null, not the patcher that was passed in, so a caller cannot
// assume that it gets some patcher back.
t_object *interface_jpatcher_get_toppatcher(t_object *patcher) noexcept
{
    return KIV_FORWARD(g_jpatcher_interface, jpatcher_get_toppatcher(patcher));
}
// From here to the dependency functions the calls use g_jpatcherediting_interface. They stay
// without effect until set_jpatcherediting_interface has run, even if the patcher service is
// already registered.
void interface_jpatcher_workspace_kfv_restore(_jpatcher *p, t_hashtab *state) noexcept
{
    KIV_FORWARD(g_jpatcherediting_interface, jpatcher_workspace_kfv_restore(p, state));
}
void interface_jpatcher_workspace_recoveredits(_jbox *box) noexcept
{
    KIV_FORWARD(g_jpatcherediting_interface, jpatcher_workspace_recoveredits(box));
}
void interface_jpatcher_workspace_add(_jpatcher *p) noexcept
{
    KIV_FORWARD(g_jpatcherediting_interface, jpatcher_workspace_add(p));
}
void interface_jpatcher_workspace_remove(_jpatcher *p) noexcept
{
    KIV_FORWARD(g_jpatcherediting_interface, jpatcher_workspace_remove(p));
}
// Leaves d untouched when no editing service is registered, so a dictionary being saved simply
// lacks whatever the service would have added.
void interface_jpatcher_toolbarmods_appendtodictionary(_jpatcher *p, _dictionary *d) noexcept
{
    KIV_FORWARD(g_jpatcherediting_interface, jpatcher_toolbarmods_appendtodictionary(p, d));
}
void interface_jpatcher_toolbarmods_fromdictionary(_jpatcher *p, _dictionary *d) noexcept
{
    KIV_FORWARD(g_jpatcherediting_interface, jpatcher_toolbarmods_fromdictionary(p, d));
}
void interface_jpatcher_cleardependencies(_jpatcher *p) noexcept
{
    KIV_FORWARD(g_jpatcherediting_interface, jpatcher_cleardependencies(p));
}
void interface_jpatcher_cleardependencylist(_jpatcher *p) noexcept
{
    KIV_FORWARD(g_jpatcherediting_interface, jpatcher_cleardependencylist(p));
}
void interface_jpatcher_doappenddependencycachetodictionary(_jpatcher *p, _dictionary *d, long flags) noexcept
{
    KIV_FORWARD(g_jpatcherediting_interface, jpatcher_doappenddependencycachetodictionary(p, d, flags));
}
void interface_jpatcher_savedependencies(_jpatcher *p, _dictionary *d) noexcept
{
    KIV_FORWARD(g_jpatcherediting_interface, jpatcher_savedependencies(p, d));
}
void interface_jpatcher_restoredependencies(_jpatcher *p, _dictionary *d) noexcept
{
    KIV_FORWARD(g_jpatcherediting_interface, jpatcher_restoredependencies(p, d));
}

// ---- Text fields --------------------------------------------------------------------------------

void interface_textfield_settext(_textfield *tf, const char *text) noexcept
{
    KIV_FORWARD(g_textfield_interface, textfield_settext(tf, text));
}
// Results come back only through the five pointers. None is written here, so without a text field
// service they keep their earlier contents, and a caller that reads them needs to have initialised
// them.
void interface_textfield_getlayoutinfo(_textfield *tf, long flags, double *d1, double *d2, long *l1, double *d3,
                                       double *d4) noexcept
{
    KIV_FORWARD(g_textfield_interface, textfield_getlayoutinfo(tf, flags, d1, d2, l1, d3, d4));
}
void interface_textfield_sizeboxtofittext(_textfield *tf, t_symbol *s, double d1, double d2) noexcept
{
    KIV_FORWARD(g_textfield_interface, textfield_sizeboxtofittext(tf, s, d1, d2));
}

// ---- File database ------------------------------------------------------------------------------

t_kiv_err interface_kivdb_addfile(const char *pathname, long *id) noexcept
{
    return KIV_FORWARD(g_kivdb_interface, kivdb_addfile(pathname, id));
}
void interface_kivdb_addfolder(short path) noexcept { KIV_FORWARD(g_kivdb_interface, kivdb_addfolder(path)); }
void interface_kivdb_enablenotifications(long on) noexcept { KIV_FORWARD(g_kivdb_interface, kivdb_enablenotifications(on)); }
// Nothing is copied from in to out when no database is registered. The out buffer then still holds
// what it held before, so a caller that goes on to use it must fill or terminate it first.
void interface_kivdb_pathname_conform(const char *in, char *out) noexcept
{
    KIV_FORWARD(g_kivdb_interface, kivdb_pathname_conform(in, out));
}
t_kiv_err interface_kivdb_removefile(const char *pathname) noexcept
{
    return KIV_FORWARD(g_kivdb_interface, kivdb_removefile(pathname));
}
void interface_kivdb_removefolder(short path) noexcept { KIV_FORWARD(g_kivdb_interface, kivdb_removefolder(path)); }
// As with the controller's wrapper pair, start and end find the database separately. A database
// registered after the start would receive an end without its start.
void interface_kivdb_transaction_start(void) noexcept { KIV_FORWARD(g_kivdb_interface, kivdb_transaction_start()); }
void interface_kivdb_transaction_end(void) noexcept { KIV_FORWARD(g_kivdb_interface, kivdb_transaction_end()); }
void interface_kivdb_update_setready(long ready) noexcept { KIV_FORWARD(g_kivdb_interface, kivdb_update_setready(ready)); }
void interface_kivdb_user_singleton_add(const char *pathname) noexcept
{
    KIV_FORWARD(g_kivdb_interface, kivdb_user_singleton_add(pathname));
}
void interface_kivdb_user_singleton_remove(const char *pathname) noexcept
{
    KIV_FORWARD(g_kivdb_interface, kivdb_user_singleton_remove(pathname));
}
// Answers 0 without a database, which reads the same as a path that is not in the list, whatever
// was added earlier.
long interface_kivdb_user_singleton_exists(const char *pathname) noexcept
{
    return KIV_FORWARD(g_kivdb_interface, kivdb_user_singleton_exists(pathname));
}
t_object *interface_kivdb_getlistener(void) noexcept { return KIV_FORWARD(g_kivdb_interface, kivdb_getlistener()); }
t_kiv_err interface_kivdb_search(_dictionary *query, const _dictionary *options) noexcept
{
    return KIV_FORWARD(g_kivdb_interface, kivdb_search(query, options));
}
void interface_kivdb_tag(const char *filename, t_symbol *tag, t_symbol *value) noexcept
{
    KIV_FORWARD(g_kivdb_interface, kivdb_tag(filename, tag, value));
}

// ---- Preferences ----------------------------------------------------------------------------------

t_symbol *interface_preferences_getdefaultfontname(void) noexcept
{
    return KIV_FORWARD(g_preferences_interface, preferences_getdefaultfontname());
}
t_symbol *interface_preferences_getsystemfontname(void) noexcept
{
    return KIV_FORWARD(g_preferences_interface, preferences_getsystemfontname());
}
// A size of 0.0 means that no preferences service is registered, and the two font name functions
// above give null in that case. Callers need a fallback of their own for all three.
double interface_preferences_getdefaultfontsize(void) noexcept
{
    return KIV_FORWARD(g_preferences_interface, preferences_getdefaultfontsize());
}
t_kiv_err interface_preferences_attr_gettemplate_enum(t_object *obj, void *attr, long *ac, t_atom **av) noexcept
{
    return KIV_FORWARD(g_preferences_interface, preferences_attr_gettemplate_enum(obj, attr, ac, av));
}
// Definitions are not stored for later, so one made before the preferences service is registered
// is lost. The getter and setter have the same type, which means the compiler will not catch the
// two being exchanged.
void interface_preferences_define(const char *name, const char *type, const char *label, const char *style,
                                  const char *category, long attrflags, method getter, method setter, long flags) noexcept
{
    KIV_FORWARD(g_preferences_interface,
                preferences_define(name, type, label, style, category, attrflags, getter, setter, flags));
}
void interface_preferences_defineoption(const char *name, const char *label, const char *category, char *flag,
                                        method notify, long flags) noexcept
{
    KIV_FORWARD(g_preferences_interface, preferences_defineoption(name, label, category, flag, notify, flags));
}

// ---- Projects ---------------------------------------------------------------------------------------

short interface_project_getdefaultpotentialvol(bool devices) noexcept
{
    return KIV_FORWARD(g_project_interface, project_getdefaultpotentialvol(devices));
}
short interface_project_object_locatefile(t_object *context, char *name, short *path, unsigned *type,
                                          const unsigned *types, long ntypes, long flags) noexcept
{
    return KIV_FORWARD(g_project_interface,
                       project_object_locatefile(context, name, path, type, types, ntypes, flags));
}
// Null can mean that no project service is registered as well as whatever the service means by
// null. The function below behaves the same way.
t_object *interface_project_newfrompatcherdictionary(t_object *patcher, _dictionary *d) noexcept
{
    return KIV_FORWARD(g_project_interface, project_newfrompatcherdictionary(patcher, d));
}
t_object *interface_project_newfromdevicepatcher(t_symbol *name, t_object *patcher) noexcept
{
    return KIV_FORWARD(g_project_interface, project_newfromdevicepatcher(name, patcher));
}

// ---- Windows -------------------------------------------------------------------------------------------

long interface_wind_advise_explain(t_object *owner, const char *title, const char *explanation,
                                   const char *button1, const char *button2, const char *button3) noexcept
{
    // The operation returns a short, so an empty slot gives code 0. The conversion to long keeps
    // the value: a code of -1 (0xFFFF in 16 bits) comes back as -1, not as 65535.
    short code =
        KIV_FORWARD(g_wind_interface, wind_advise_explain(owner, title, explanation, button1, button2, button3));
    return static_cast<long>(code);
}
void interface_wind_allclean(void) noexcept { KIV_FORWARD(g_wind_interface, wind_allclean()); }
// Returns normally, having done nothing, when no window service is registered, so code after the
// call can still run.
void interface_wind_quit(void) noexcept { KIV_FORWARD(g_wind_interface, wind_quit()); }

// ---- Collectives ----------------------------------------------------------------------------------------

long interface_xpcoll_filesearch(const char *name, short path, short *outpath, unsigned *outtype,
                                 const unsigned *types, short ntypes, char *outname) noexcept
{
    short code = KIV_FORWARD(g_xpcoll_interface,
                             xpcoll_filesearch(name, path, outpath, outtype, types, ntypes, outname));
    // Converting from the signed short keeps negative results negative, so a result of -1 is still
    // -1 in the long.
    return static_cast<long>(code);
}
t_object *interface_xpcoll_fromvolid(short path) noexcept { return KIV_FORWARD(g_xpcoll_interface, xpcoll_fromvolid(path)); }
short interface_xpcoll_getpath(t_object *coll) noexcept { return KIV_FORWARD(g_xpcoll_interface, xpcoll_getpath(coll)); }
short interface_xpcoll_gettemppath_forinstance(t_object *coll) noexcept
{
    return KIV_FORWARD(g_xpcoll_interface, xpcoll_gettemppath_forinstance(coll));
}
// Here outtype comes last, after ntypes, while interface_xpcoll_filesearch takes it before types.
// A caller holding two non-const unsigned pointers could swap them without a compile error.
short interface_xpcoll_gettype(const char *name, short path, const unsigned *types, short ntypes, unsigned *outtype) noexcept
{
    return KIV_FORWARD(g_xpcoll_interface, xpcoll_gettype(name, path, types, ntypes, outtype));
}
short interface_xpcoll_openfile(const char *name, short path, _filestruct **fh, short perm) noexcept
{
    return KIV_FORWARD(g_xpcoll_interface, xpcoll_openfile(name, path, fh, perm));
}
short interface_xpcoll_sourcetype(char *name, short path) noexcept
{
    return KIV_FORWARD(g_xpcoll_interface, xpcoll_sourcetype(name, path));
}
// Leaves outname unwritten when no collective service is registered, and as the function returns
// void there is nothing to show it.
void interface_xpcoll_voltoname(short path, char *outname) noexcept
{
    KIV_FORWARD(g_xpcoll_interface, xpcoll_voltoname(path, outname));
}
short interface_xpcoll_extload(char *name, t_symbol *classname, short path) noexcept
{
    return KIV_FORWARD(g_xpcoll_interface, xpcoll_extload(name, classname, path));
}

// ---- Patcher interface library ----------------------------------------------------------------------------

t_object *kivpatcher_jmouse_getobject(void) noexcept { return KIV_FORWARD_PART(jmouse_getobject()); }
void kivpatcher_jboxgroup_restorefromdictionary(t_object *patcher, _dictionary *d) noexcept
{
    KIV_FORWARD_PART(jboxgroup_restorefromdictionary(patcher, d));
}
void kivpatcher_jboxgroup_appendtodictionary(t_object *patcher, _dictionary *d) noexcept
{
    KIV_FORWARD_PART(jboxgroup_appendtodictionary(patcher, d));
}
// Shows the full path of a part's operation. With an empty slot the call goes to s_parts_only,
// then the inherited default, then the graphics piece, and gives 0 if that is absent too. A
// registered object that overrides the operation is asked instead, and the piece is reached only
// if that override calls it.
t_kiv_err kivpatcher_jbox_invalidate_layer(t_object *box, t_object *view, t_symbol *layer) noexcept
{
    return KIV_FORWARD_PART(jbox_invalidate_layer(box, view, layer));
}
void kivpatcher_fillspec_getfillcolor_atposition(_fillspec *fill, double position, _jrgba *out) noexcept
{
    KIV_FORWARD_PART(fillspec_getfillcolor_atposition(fill, position, out));
}
t_object *kivpatcher_packages_getserverpackages(void) noexcept
{
    // Uses KIV_FORWARD because no piece stands behind this operation. The answer with an empty
    // slot is null, the same as PartsOnly would give.
    return KIV_FORWARD(g_kivpatcher, packages_getserverpackages());
}
t_atom_long kivpatcher_snippet_file_to_dbid(const char *name, short path) noexcept
{
    return KIV_FORWARD_PART(snippet_file_to_dbid(name, path));
}
// Despite the prefix this reads g_templates_interface, so kivpatcher_set_interface has no
// influence on it. It does nothing until set_templates_interface has been called.
void kivpatcher_templates_applyattributes(t_object *patcher, t_symbol *templatename) noexcept
{
    KIV_FORWARD(g_templates_interface, templates_applyattributes(patcher, templatename));
}
void kivpatcher_recent_add(char *name, short path, unsigned type, short flags) noexcept
{
    // Reaches the shell piece by default, so recent files can be recorded without an application
    // object as long as that piece is present.
    KIV_FORWARD_PART(recent_add(name, path, type, flags));
}
void kivpatcher_jgraphics_path_destroy(t_jpath *path) noexcept { KIV_FORWARD_PART(jgraphics_path_destroy(path)); }
// An object that overrides this takes over the whole release of g, because the graphics piece's
// version runs only through the default.
void kivpatcher_jgraphics_destroy(t_jgraphics *g) noexcept { KIV_FORWARD_PART(jgraphics_destroy(g)); }

}  // extern "C"
