// Cross-file internals of the preferences: their definition
// (preferences.cpp), their file and watcher (prefstore.cpp), the
// application's own table (preftable.cpp) and the simple preferences
// (simpleprefs.cpp). Main thread unless said otherwise.
#ifndef KIV_APP_PREFERENCES_INTERNAL_H
#define KIV_APP_PREFERENCES_INTERNAL_H

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/preferences.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
// The preferences' calls the parts above make (their class, clients and
// saving, the font names, the simple preferences' write).
#include "shell/shell.h"

// ---- Definition ----------------------------------------------------------------------

// The shared step of every define call: the presentation attributes, each
// only when given (null or 0 skips one), and "invisible" and "save" as the
// define flags say.
void preferences_addattrattrs(t_kivclass *c, const char *name, const char *label, const char *category,
                              const char *style, char *optionpointer, method notifier, long flags);
// The accessors of an option preference: the byte at its "optionpointer"
// reported as a long; the low byte of the new value stored there, then the
// notifier called. Without a pointer the attribute keeps its own value.
t_kiv_err preferences_attr_getoption(t_object *owner, t_object *attr, long *ac, t_atom **av);
t_kiv_err preferences_attr_setoption(t_object *owner, t_object *attr, long ac, t_atom *av);

// ---- Preferences that are the user's alone ----------------------------------------------
//
// A preference that widens what a peer on the network can reach (which
// interfaces a server listens on, a debugging port) changes only while the
// user's own edits are applied: the preferences file read at start-up and
// the preferences window. Sent by anyone else (a document's message, a
// script, a remote peer, a plug-in) it is refused with an error naming it,
// and nothing is saved.

// Marks the preference (defined on the class) as the user's alone.
void preferences_setuseronly(t_kivclass *c, const char *name);
// While one lives, the user's own edits are being applied. Main thread.
class PreferencesUserEdit {
public:
    PreferencesUserEdit();
    ~PreferencesUserEdit();
    PreferencesUserEdit(const PreferencesUserEdit &) = delete;
    PreferencesUserEdit &operator=(const PreferencesUserEdit &) = delete;
};
// True (and the error posted) when the attribute is the user's alone and
// no edit of the user's is being applied: its setter then changes nothing.
bool preferences_refuses(t_object *attr);

// ---- Watchers ----------------------------------------------------------------------------

// The watcher of a preferences file (prefwatcher.cpp): a nobox object
// attached to what its file holds, whose notify method, on a change that
// concerns the file, queues one write of it on the main thread.
struct t_prefs_watcher {
    t_object ob;
    t_qelem *write;       // runs writefile on the main thread
    void (*writefile)();
    t_object *server;     // the object it is attached to
};

// The watcher class named name whose notify method is Notify
// (notify(watcher, server name, message, server, data)); made and
// registered in "nobox" on the first call, kept in *made. Null on failure.
void prefs_watcher_free(t_prefs_watcher *x);
template <auto Notify>
t_kivclass *prefs_watcher_class(const char *name, t_kivclass **made)
{
    if (*made)
        return *made;
    auto b = classbuild<t_prefs_watcher>::make<nullptr, prefs_watcher_free>(name);
    b.addmethod<Notify, A_CANT>("notify");
    if (b.klass() && b.registerclass("nobox") == 0)
        *made = b.klass();
    return *made;
}
// A watcher of the class attached to the server (registered in "nobox"
// under a made-up name when it is not yet); null on failure.
t_prefs_watcher *prefs_watcher_new(t_kivclass *c, t_object *server, void (*writefile)());
// Queues the write (any thread).
void prefs_watcher_queue(t_prefs_watcher *x);
// Detaches and frees the watcher; null does nothing.
void prefs_watcher_release(t_prefs_watcher *x);

// ---- Storage -------------------------------------------------------------------------------

// Write flags of preferences_savetohandle: every attribute, not only the
// saved ones; and leave out values equal to the class prototype's.
enum : long {
    PREFERENCES_WRITE_ALL = 1,
    PREFERENCES_WRITE_NONDEFAULT = 2
};

// The object's attributes as JSON text under one top-level key, into a new
// handle the caller frees (sysmem_freehandle). 0, or -1 when nothing could
// be built.
t_kiv_err preferences_savetohandle(t_object *x, t_symbol *key, t_handle *text, long writeflags);
// Reads the file and applies its values under the key to the object (see
// prefstore.cpp): 0 and both dictionaries (the caller's), or -1 when the
// file cannot be read or lacks the key.
t_kiv_err preferences_restore(t_object *x, const char *name, t_symbol *key, short path, t_dictionary **file,
                              t_dictionary **sub);
// The start values of the application's preferences.
void preferences_defaults();
// The start-up and shut-down steps (they touch the preferences folder).
// Shut-down saves only after a start-up restored the file.
void preferences_preload();
void preferences_startup();
// Names the preferences file and the simple preferences' for the helper
// thread to read beside the start-up (app/fileprefetch.h), when their
// folder stands.
void preferences_prefetch_prepare();
void preferences_shutdown();
void preferences_invokeclient(t_preferences_client fn, long event, short path);
// Forgets the kept file, the watcher and the clients (tests).
void preferences_test_reset();

// ---- The application's table --------------------------------------------------------------

// The class-registration hook of "kiv": the application's preferences and
// the preferences window's methods.
void preferences_kivclass(t_kivclass *c);

// ---- Simple preferences ----------------------------------------------------------------

// Start-up: the dictionary, read from its file and watched when withfile
// is set, else empty and unwatched. A second call changes nothing.
void simpleprefs_init(bool withfile);
// Names the simple preferences' file in the preferences folder path for
// the helper thread to read beside the start-up (app/fileprefetch.h).
void simpleprefs_prefetch_prepare(short path);
// Forgets the dictionary and its watcher (tests).
void simpleprefs_test_reset();
// The template names behind "default_template": "<none>" and the names
// sorted, in a block the caller frees; count 0 and no block without names.
void templates_getfilenames(long *count, t_symbol ***names);
// The same over the given template folders, in their order.
void templates_listnames(const short *folders, long nfolders, long *count, t_symbol ***names);
// The preference-editors menu's filter: -1 leaves the file out.
long prefeditors_filter(t_fourcc type, const char *name);

#endif
