// A patcher following its file on disk ("updatepathids"), the messages
// that open related patchers, its original file and its project, the help
// name of a patcher, and the messages of the file list and the collecting
// of files (built in jpatchercollect.cpp).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/services/interfaces.h"
#include "kernel/base/kiv_assert.h"
#include "kiv/loader.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/fileformat.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercollect.h"
#include "kiv/jpatcherfile.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatcherservices.h"
#include "kiv/message.h"
#include "kiv/nametab.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/psyms.h"

namespace {

constexpr short kNoFolder = 32767;
// The size jpatcher_helpname assumes for the text it is handed: it writes up to this many
// characters, final zero included, so a caller's buffer must be at least this big.
constexpr size_t kHelpChars = 512;

// Runs from the low-priority queue, because the filechanged method may have the holder reload and
// so free this patcher, while a follow of the parent may still be walking through it.
void filechanged_later(t_jpatcher *p, t_symbol *, long, t_atom *)
{
    object_method(jpatcher_obj(p), gensym("filechanged"));
}

// The file is looked up again along the search path; a different folder
// becomes the patcher's and the patcher hears later that its file changed.
// True when it did (the caller then leaves this patcher alone).
bool relocate(t_jpatcher *p)
{
    // Without a path or a file name there is nothing to look up, and follow goes on to the boxes.
    if (!p->path || !p->filename || p->filename == psyms().empty)
        return false;
    char name[KIV_PATH_CHARS];
    strncpy_zero(name, p->filename->s_name, sizeof name);
    short found = 0;
    t_fourcc type = 0;
    if (locatefile_extended(name, &found, &type, nullptr, 0) != 0)
        return false;
    // Read before jpatcher_filename, which overwrites p->path. With an old path of -5 and a file
    // found at -8, a later read would give -8 and the move would go unnoticed.
    t_atom_long old = p->path;
    // Done even when the folder is unchanged: it also derives the patcher's name again, restarts
    // the file watcher and sends the filepath and title notifications.
    jpatcher_filename(jpatcher_obj(p), p->filename->s_name, found);
    if (found == kNoFolder || found == old)
        return false;
    defer_low(p, patcher_fn(filechanged_later), nullptr, 0, nullptr);
    return true;
}

// The box's own update, else its object's; then the box's late update;
// without any, an object whose class has a "file" attribute looks its file
// up again by being given the same value.
void update_box(t_object *box)
{
    t_symbol *updatepath = gensym("updatepath");
    t_symbol *box_updatepath = gensym("box_updatepath");
    t_object *o = jbox_get_object(box);
    bool any = false;
    if (zgetfn(box, updatepath)) {
        object_method(box, updatepath);
        any = true;
    } else if (o && o != box && zgetfn(o, updatepath)) {
        object_method(o, updatepath);
        any = true;
    }
    // Asked whether or not an updatepath method ran above, so a box can receive both messages.
    // Either one rules out the file attribute fallback below.
    if (zgetfn(box, box_updatepath)) {
        object_method(box, box_updatepath);
        any = true;
    }
    t_symbol *file = gensym("file");
    if (any || !o || !class_attr_get(object_class(o), file))
        return;
    // The getter starts from a zero count and a null pointer, so it allocates the atoms itself.
    // They belong to this function and are freed below whether or not the get succeeded.
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(o, file, &ac, &av) == KIV_ERR_NONE)
        object_attr_setvalueof(o, file, ac, av);
    sysmem_freeptr(av);
}

// Works down the tree from depth 0, and the depth limit ends the recursion should subpatchers lead
// back to each other. A patcher that relocates is left at once with its boxes untouched, since the
// deferred reload deals with its contents.
void follow(t_jpatcher *p, int depth)
{
    if (depth > 256 || relocate(p))
        return;
    // The boxes are gathered before any is updated, so the walk over boxlist is over by the time
    // the updates run methods of other classes.
    std::vector<t_object *> boxes;
    patcher_each<t_object>(p->boxlist, [&](t_object *b) { boxes.push_back(b); });
    for (t_object *b : boxes)
        update_box(b);
    // A second pass, so that all boxes of this level are updated before any subpatcher is entered.
    // The object is fetched from its box again because an update may have changed it.
    for (t_object *b : boxes) {
        t_object *o = jbox_get_object(b);
        // object_subpatcher keeps its place in index between calls, so an object holding several
        // patchers yields them one by one until it gives null.
        long index = 0;
        while (o && !object_isnogood(o)) {
            auto *sub = static_cast<t_object *>(object_subpatcher(o, &index, nullptr));
            if (!sub)
                break;
            if (t_jpatcher *sp = jpatcher_if(sub))
                follow(sp, depth + 1);
        }
    }
}

void updatepathids_message(t_jpatcher *p) { jpatcher_updatepathids(jpatcher_obj(p)); }

void openparent(t_jpatcher *p)
{
    if (t_object *up = jpatcher_getparentpatcher(jpatcher_obj(p)))
        object_method(up, gensym("vis"));
}

void opentoppatcher(t_jpatcher *p)
{
    if (t_object *top = jpatcher_gettoppatcher(jpatcher_obj(p)))
        object_method(top, gensym("vis"));
}

void helpname_message(t_jpatcher *p, char *text) { jpatcher_helpname(jpatcher_obj(p), text); }

t_symbol *getmenuclassname(t_jpatcher *p)
{
    // Zeroed so that the symbol is the empty one if no name gets written.
    char text[kHelpChars] = {};
    jpatcher_namestring(jpatcher_obj(p), text);
    return gensym(text);
}

t_kiv_err openoriginal_message(t_jpatcher *p) { return jpatcher_openoriginal(jpatcher_obj(p)); }
void showproject_message(t_jpatcher *p) { jpatcher_showproject(jpatcher_obj(p)); }
t_object *getproject_message(t_jpatcher *p) { return jpatcher_getproject(jpatcher_obj(p)); }

bool named(t_symbol *s) { return s && s->s_name[0]; }

t_object *live(t_object *x) { return x && !object_isnogood(x) ? x : nullptr; }

// The file tools show windows and dialogs: sent from another thread (a
// clock in overdrive) they run later on the main thread.
void filetool_later(t_jpatcher *p, t_symbol *s, long, t_atom *)
{
    if (s == gensym("listfiles"))
        jpatcher_listfiles(jpatcher_obj(p));
    else
        jpatcher_collectfiles(jpatcher_obj(p));
}

// On the main thread the tool runs at once. Otherwise the message name travels as the selector of
// the deferred call, which is how filetool_later tells the two tools apart.
void filetool(t_jpatcher *p, const char *which)
{
    if (systhread_ismainthread())
        filetool_later(p, gensym(which), 0, nullptr);
    else
        defer_low(p, patcher_fn(filetool_later), gensym(which), 0, nullptr);
}

void listfiles(t_jpatcher *p) { filetool(p, "listfiles"); }
void collectfiles(t_jpatcher *p) { filetool(p, "collectfiles"); }

// Only whether the file exists matters here; the folder and type found are dropped.
bool found_along_path(const char *name)
{
    char text[KIV_PATH_CHARS];
    strncpy_zero(text, name, sizeof text);
    short vol = 0;
    t_fourcc type = 0;
    return locatefile_extended(text, &vol, &type, nullptr, 0) == 0;
}

}  // namespace

void jpatcher_class_addfollowing(t_kivclass *c)
{
    classbuild<t_jpatcher> b(c);
    b.addmethod<updatepathids_message>("updatepathids");
    b.addmethod<openparent>("openparent");
    b.addmethod<opentoppatcher>("opentoppatcher");
    b.addmethod<helpname_message, A_CANT>("helpname");
    b.addmethod<getmenuclassname, A_CANT>("getmenuclassname");
    b.addmethod<openoriginal_message, A_CANT>("openoriginal");
    b.addmethod<showproject_message, A_CANT>("showproject");
    b.addmethod<getproject_message, A_CANT>("getproject");
    b.addmethod<listfiles>("listfiles");
    // The runtime has no collectfiles message, while listfiles is there in both modes.
    if (!patcher_runtime_mode())
        b.addmethod<collectfiles>("collectfiles");
}

// The file is opened again as a new document; one that cannot be loaded
// is reported as a failure and does not join the recent files.
extern "C" t_kiv_err jpatcher_openoriginal(t_object *x) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_jpatcher *p = jpatcher_if(x);
    if (!p)
        return KIV_ERR_GENERIC;
    // For an imported patcher jpatcher_filename stores the name in legacyfilename and leaves
    // filename alone, so that one is the fallback.
    t_symbol *name = named(p->filename) ? p->filename : p->legacyfilename;
    if (!named(name))
        return KIV_ERR_GENERIC;
    char text[KIV_PATH_CHARS];
    strncpy_zero(text, name->s_name, sizeof text);
    auto path = static_cast<short>(p->path);
    t_object *opened = live(fileload(text, path));
    if (!opened)
        return KIV_ERR_GENERIC;
    if (zgetfn(opened, gensym("vis")))
        object_method(opened, gensym("vis"));
    t_fourcc type = 0;
    // The type comes from the patcher that was asked, not from the one just opened.
    fileformat_symtofiletype(jpatcher_getfiletype(x), &type);
    kivpatcher_recent_add(text, path, type, 0);
    return KIV_ERR_NONE;
}

extern "C" void jpatcher_showproject(t_object *x) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_jpatcher *p = jpatcher_if(x);
    if (t_object *project = p ? live(p->project) : nullptr)
        if (zgetfn(project, gensym("vis")))
            object_method(project, gensym("vis"));
}

// Goes up to the top patcher first, so a subpatcher at any depth answers with the project of its
// top patcher. Null when x is no patcher or the project is no longer valid.
extern "C" t_object *jpatcher_getproject(t_object *x) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_jpatcher *top = jpatcher_if(jpatcher_if(x) ? jpatcher_gettoppatcher(x) : nullptr);
    return top ? live(top->project) : nullptr;
}

extern "C" void jpatcher_updatepathids(t_object *x) noexcept
{
    if (t_jpatcher *p = jpatcher_if(x))
        follow(p, 0);
}

extern "C" void jpatcher_updateobjectpaths(t_object *x) noexcept
{
    if (t_jpatcher *p = jpatcher_if(x))
        follow(p, 0);
}

// Fills text with the name to look help up by, without a suffix. Say the name strips to "foo" and
// the name table maps it to "bar": finding bar.kivhelp gives "bar", else finding foo.help gives
// "foo", else the class of the box decides.
extern "C" void jpatcher_helpname(t_object *x, char *text) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (!p || !text)
        return;
    jpatcher_namestring(x, text);
    // A patcher without a valid box keeps the plain name just written.
    if (!p->box || object_isnogood(p->box))
        return;
    char stripped[kHelpChars];
    strncpy_zero(stripped, text, sizeof stripped);
    t_fourcc type = fileformat_fourcc("JSON");
    fileformat_stripsuffix(stripped, &type, 1);
    char mapped[256] = {};
    bool listed = nametab_helpname(mapped, gensym(stripped)) != 0;
    const char *base = listed ? mapped : stripped;
    // Room for the longest suffix: 511 characters of name, 8 of ".kivhelp" and the final zero make
    // 520, within the 528 here.
    char candidate[kHelpChars + 16];
    std::snprintf(candidate, sizeof candidate, "%s.kivhelp", base);
    if (found_along_path(candidate)) {
        strncpy_zero(text, base, kHelpChars);
        return;
    }
    // This second try uses the stripped name even when the table gave a mapped one.
    std::snprintf(candidate, sizeof candidate, "%s.help", stripped);
    if (found_along_path(candidate)) {
        strncpy_zero(text, stripped, kHelpChars);
        return;
    }
    t_symbol *cls = object_classname(p->box);
    // A box of class newobj says nothing about its content, so "patcher" stands in; other classes
    // give their own name.
    strncpy_zero(text, cls == psyms().newobj ? "patcher" : cls->s_name, kHelpChars);
}
