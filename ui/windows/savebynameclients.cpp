/*
 * Supplies the objects behind the save-by-name overlay: one class stores a selection as a snippet,
 * the other clones a project. Each constructor registers its class if needed, refuses while the
 * class's last overlay has only just gone, fills the object and hands it to the frame. The overlay
 * then works through messages: it fetches a suggested name and texts, delivers the typed name with
 * "savebynamereturnkey", and ends with "cleanup", which frees the object. Whatever must outlive
 * one object, such as disappearance times, the snippet serial and the hooks, sits in s_state.
 */
#include "ui/windows/savebynameclients.h"

#include <cstdio>
#include <string>

#include <juce_core/juce_core.h>

#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/jmenu.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "kiv/translate.h"
#include "ui/windows/PatcherFrameComponent.h"
#include "ui/windows/SaveByNameComponent.h"

namespace {

t_symbol *sym(const char *s) { return gensym(s); }

const char *tr(const char *text)
{
    t_symbol *s = gensym_tr(text);
    // Without a translation the given text itself is returned, so a literal passed in never comes
    // back as null.
    return s && s->s_name ? s->s_name : text;
}

constexpr t_atom_long kRefusalMs = 1000;

struct t_favoritesave {
    t_object ob;
    // The object borrows the view and the box; its cleanup frees only itself.
    t_object *view;
    t_symbol *command;
    t_atom_long count;
    t_atom box;
    t_atom_long id;  // -1 until a save gives one
};

struct t_projectsave {
    t_object ob;
    t_object *window;
    t_symbol *command;
    t_object *project;
};

// Each class's state for the run.
struct savebyname_state {
    // Null until registration succeeds; the initclass functions and the constructors both test
    // these.
    t_kivclass *favorite = nullptr, *project = nullptr;
    t_atom_long favoriteGone = 0, projectGone = 0;  // ms of the toolkit's clock; 0: never
    t_atom_long serial = 1;
    std::string snippetName, projectName;  // valid until the class's next "gettext"
    t_snippetsaver save = nullptr;
    t_snippetshower show = nullptr;
};
savebyname_state s_state;

long stub_save(t_object *, const char *, t_atom_long *) { return -1; }

t_atom_long now_ms() { return static_cast<t_atom_long>(juce::Time::currentTimeMillis()); }

// With a disappearance at 5000, a request at 5999 is refused and one at 6000 goes through. Zero
// has to be tested apart, since it means no overlay has gone yet.
bool refused(t_atom_long gone) { return gone != 0 && now_ms() - gone < kRefusalMs; }

void cleanup_command(t_symbol *command, t_object *target)
{
    // The command's state is cleared before the target hears "commandupdate", so a target that
    // reads it then finds the new value. Targets without that method are skipped.
    if (command)
        jmenu_command_setstate(command, 0);
    if (target && zgetfn(target, sym("commandupdate")))
        object_method(target, sym("commandupdate"));
}

// ---- favoritesave ----

void fav_getcount(t_favoritesave *x, long *out)
{
    if (out)
        *out = static_cast<long>(x->count);
}

void fav_gettext(t_favoritesave *x, const char **out)
{
    // The name comes from the object inside the box, or from the box itself when it holds none. An
    // atom that is not an object leaves both out.
    t_object *box = atom_gettype(&x->box) == A_OBJ ? static_cast<t_object *>(atom_getobj(&x->box)) : nullptr;
    t_object *o = box ? jbox_get_object(box) : nullptr;
    t_symbol *name = o ? object_classname(o) : box ? object_classname(box) : sym("");
    char buffer[600];
    // The serial is padded to three digits: class "dial" gives "snippet-dial007" at 7 and
    // "snippet-dial1000" at 1000. The class name is cut at 500 characters, so prefix, name and the
    // longest serial fit in the 600 bytes.
    std::snprintf(buffer, sizeof buffer, "snippet-%.500s%.3lld", name ? name->s_name : "",
                  static_cast<long long>(s_state.serial));
    // Copied out of the stack buffer, which ends with this call while the caller goes on reading
    // the pointer.
    s_state.snippetName = buffer;
    if (out)
        *out = s_state.snippetName.c_str();
}

void fav_getcmd(t_favoritesave *x, t_symbol **out)
{
    if (out)
        *out = x->command;
}

const char *fav_description(t_favoritesave *) { return tr("Save Snippet"); }

// A save that stored nothing is not reported as saved.
const char *fav_success(t_favoritesave *x) { return x->id == -1 ? tr("Snippet not saved") : tr("Snippet Saved!"); }

void fav_returnkey(t_favoritesave *x, const char *text)
{
    t_atom_long id = -1;
    t_snippetsaver save = s_state.save ? s_state.save : stub_save;
    // A non-zero result overrides any id the saver wrote, so fav_success and fav_editclicked need
    // only compare with -1.
    if (save(x->view, text ? text : "", &id) != 0)
        id = -1;
    x->id = id;
    // Advances after a failed save too: once a name ending in 001 has been submitted, the next
    // suggestion ends in 002. Merely asking for the text does not advance it.
    ++s_state.serial;
}

void fav_focuslost(t_favoritesave *, const char *) {}

void fav_editclicked(t_favoritesave *x)
{
    if (x->id != -1 && s_state.show)
        s_state.show(x->id);
}

// The time arrives as an integer in a pointer argument. It is kept per class because the object is
// freed by "cleanup", while the refusal must still apply to the next one.
void fav_disappeartime(t_favoritesave *, void *ms) { s_state.favoriteGone = reinterpret_cast<t_ptr_int>(ms); }

void fav_cleanup(t_favoritesave *x)
{
    cleanup_command(x->command, x->view);
    object_free(x);
}

// ---- projectsave ----

short default_path(t_object *project)
{
    if (!project || !zgetfn(project, sym("getdefaultpath")))
        return 0;
    // The folder's path number is returned in the method's pointer-sized result. A project without
    // the method gives 0.
    return static_cast<short>(reinterpret_cast<t_ptr_int>(object_method(project, sym("getdefaultpath"))));
}

void proj_getcount(t_projectsave *, long *out)
{
    if (out)
        *out = 1;  // no link follows a confirmation
}

// For a project named "Demo" this tries "Demo Copy", then "Demo Copy 1", "Demo Copy 2" and so on;
// path_getpath answering 0 means the name is taken. If the bound is reached, "Demo Copy 100000" is
// returned without being looked up.
void proj_gettext(t_projectsave *x, const char **out)
{
    t_symbol *name = x->project ? object_attr_getsym(x->project, sym("name")) : nullptr;
    const std::string base = std::string(name ? name->s_name : "") + " Copy";
    const short path = default_path(x->project);
    std::string candidate = base;
    short found = 0;
    // The first name that names nothing yet in the project's folder; the
    // count is bounded so a folder answering every name cannot hang us.
    for (long i = 1; i <= 100000 && path_getpath(path, candidate.c_str(), &found) == 0; ++i)
        candidate = base + " " + std::to_string(i);
    s_state.projectName = candidate;
    if (out)
        *out = s_state.projectName.c_str();
}

void proj_getcmd(t_projectsave *x, t_symbol **out)
{
    if (out)
        *out = x->command;
}

const char *proj_description(t_projectsave *) { return tr("Duplicate Project"); }
const char *proj_success(t_projectsave *) { return tr("Project Duplicated!"); }

void proj_returnkey(t_projectsave *x, const char *text)
{
    if (!x->project || !zgetfn(x->project, sym("clone")))
        return;
    const short path = default_path(x->project);
    auto *made = static_cast<t_object *>(object_method(x->project, sym("clone"), sym(text ? text : ""),
                                                       reinterpret_cast<void *>(static_cast<t_ptr_int>(path))));
    // Only the copying is wanted: the object that "clone" returns belongs to this call and is
    // released at once.
    if (made)
        object_free(made);
}

void proj_nothing(t_projectsave *) {}
void proj_focuslost(t_projectsave *, const char *) {}

void proj_disappeartime(t_projectsave *, void *ms) { s_state.projectGone = reinterpret_cast<t_ptr_int>(ms); }

void proj_cleanup(t_projectsave *x)
{
    cleanup_command(x->command, x->window);
    object_free(x);
}

void fav_step() { favoritesave_initclass(); }
void proj_step() { projectsave_initclass(); }

// The constants exist for their initialisers, which queue class registration for startup while
// static objects are being set up.
[[maybe_unused]] const long s_favstep =
    kiv_host_addstep_named(KIV_HOST_STARTUP, KIV_HOST_RANK_UI + 74, "favoritesave_initclass", nullptr, 0, fav_step);
[[maybe_unused]] const long s_projstep =
    kiv_host_addstep_named(KIV_HOST_STARTUP, KIV_HOST_RANK_UI + 75, "projectsave_initclass", nullptr, 0, proj_step);

}  // namespace

t_object *favoritesave_new(t_object *view, PatcherFrameComponent *frame, t_symbol *command, long count, t_atom *box)
{
    // Registering here as well lets the constructor work before the startup step has run.
    favoritesave_initclass();
    if (!view || !s_state.favorite || refused(s_state.favoriteGone))
        return nullptr;
    auto *x = static_cast<t_favoritesave *>(object_alloc(s_state.favorite));
    if (!x)
        return nullptr;
    x->view = view;
    x->command = command;
    x->count = count;
    if (box)
        x->box = *box;
    else
        atom_setsym(&x->box, sym(""));
    x->id = -1;
    // Shown last, once all fields are set, because the overlay may query the object during this
    // call.
    if (frame)
        frame->showSaveByName(&x->ob);
    return &x->ob;
}

t_object *projectsave_new(t_object *window, PatcherFrameComponent *frame, t_symbol *command, t_object *project)
{
    projectsave_initclass();
    // Only the project is required. The window may be null, since it is used solely in cleanup,
    // which checks it.
    if (!project || !s_state.project || refused(s_state.projectGone))
        return nullptr;
    auto *x = static_cast<t_projectsave *>(object_alloc(s_state.project));
    if (!x)
        return nullptr;
    x->window = window;
    x->command = command;
    x->project = project;
    if (frame)
        frame->showSaveByName(&x->ob);
    return &x->ob;
}

void favoritesave_setsnippethooks(t_snippetsaver save, t_snippetshower show)
{
    // The hooks are read at the moment of saving or editing, so a change also affects objects
    // already made. A null saver falls back to stub_save; a null shower makes the edit click do
    // nothing.
    s_state.save = save;
    s_state.show = show;
}

void savebyname_reset_for_tests()
{
    // The class pointers stay, as the classes remain registered.
    s_state.favoriteGone = s_state.projectGone = 0;
    s_state.serial = 1;
    s_state.save = nullptr;
    s_state.show = nullptr;
}

void favoritesave_initclass()
{
    if (s_state.favorite)
        return;
    auto b = classbuild<t_favoritesave>::make<nullptr, nullptr>("favoritesave");
    b.addmethod<fav_getcount, A_CANT>("getcount");
    b.addmethod<fav_gettext, A_CANT>("gettext");
    b.addmethod<fav_getcmd, A_CANT>("getcmd");
    b.addmethod<fav_description, A_CANT>("savebynamedescriptionstring");
    b.addmethod<fav_success, A_CANT>("savebynamesuccessstring");
    b.addmethod<fav_returnkey, A_CANT>("savebynamereturnkey");
    b.addmethod<fav_focuslost, A_CANT>("savebynamefocuslost");
    b.addmethod<fav_editclicked, A_CANT>("editclicked");
    b.addmethod<fav_disappeartime, A_CANT>("disappeartime");
    b.addmethod<fav_cleanup, A_CANT>("cleanup");
    // The pointer is set only on success, so after a failure favoritesave_new returns null and the
    // next call tries again.
    if (b.registerclass("nobox") == KIV_ERR_NONE)
        s_state.favorite = b.klass();
}

void projectsave_initclass()
{
    if (s_state.project)
        return;
    // Answers the same ten messages as "favoritesave", so the overlay can drive either class
    // alike; "editclicked" is there but does nothing.
    auto b = classbuild<t_projectsave>::make<nullptr, nullptr>("projectsave");
    b.addmethod<proj_getcount, A_CANT>("getcount");
    b.addmethod<proj_gettext, A_CANT>("gettext");
    b.addmethod<proj_getcmd, A_CANT>("getcmd");
    b.addmethod<proj_description, A_CANT>("savebynamedescriptionstring");
    b.addmethod<proj_success, A_CANT>("savebynamesuccessstring");
    b.addmethod<proj_returnkey, A_CANT>("savebynamereturnkey");
    b.addmethod<proj_focuslost, A_CANT>("savebynamefocuslost");
    b.addmethod<proj_nothing, A_CANT>("editclicked");
    b.addmethod<proj_disappeartime, A_CANT>("disappeartime");
    b.addmethod<proj_cleanup, A_CANT>("cleanup");
    if (b.registerclass("nobox") == KIV_ERR_NONE)
        s_state.project = b.klass();
}
