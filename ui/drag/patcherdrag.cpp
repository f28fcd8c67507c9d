// What a patcher does with drags: whether it accepts one and which drop
// actions it offers (a first-match table by the items' role), the feedback
// to the view while a drag hovers (locked views unlock while Option is
// held), and the drop itself. The methods join the patcher class through
// its registration hook, since the patcher's own part lies below the
// drag.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/message.h"
#include "kiv/registry.h"
#include "plugins/classhooks.h"
#include "ui/drag/dragactions.h"
#include "ui/drag/jdrag_internal.h"
#include "ui/drag/snippets.h"

namespace {

// Symbols made from equal strings are the same pointer, which the namespace and class name
// comparisons below rely on.
t_symbol *sym(const char *s) { return gensym(s); }

// Set only while "couldacceptdrag" asks the patcher what it would take:
// the question adds no actions.
t_object *s_testonly = nullptr;

struct Row {
    // The patcher method that carries out the action if the user picks it.
    const char *method;
    // The %s stands for the first item's name, filled in by offer.
    const char *description;
    // A message word such as "read" or "open" that is passed along with the action; null when the
    // method needs none.
    const char *verb;
};

struct Rule {
    // A rule applies as a whole: when its role matches, its rows are offered together and in this
    // order.
    const char *role;
    std::vector<Row> rows;
};

// The only roles a locked patcher takes, both for module mode. The table is built on the first
// call and lives until the program ends, so firstMatch may return pointers into it.
const std::vector<Rule> &lockedRules()
{
    static const std::vector<Rule> rules = {
        {"module", {{"drag_module", "Insert the contents of %s in module mode", nullptr}}},
        {"patchermodule", {{"drag_patchermodule", "Create a bpatcher with %s in module mode", nullptr}}},
    };
    return rules;
}

// The unlocked "box" patcher's table after its attribute and message
// steps; the snippet, dictionary, colour and URL steps are decided in code.
const std::vector<Rule> &unlockedRules()
{
    static const std::vector<Rule> rules = {
        {"patcher",
         {{"drag_patcher_abstraction", "Create an instance of %s as an abstraction", nullptr},
          {"drag_patcher_subpatcher", "Create a subpatcher with the contents of %s", nullptr},
          {"drag_patcher_insert", "Insert the contents of %s into the patcher", nullptr},
          {"drag_patcher_bpatcher", "Create a bpatcher with the contents of %s", nullptr},
          {"drag_patcher_open", "Open %s in a new window", nullptr}}},
        {"patcherdictionary", {{"drag_patcher_dictionary", "Insert the contents into the patcher", nullptr}}},
        {"object", {{"drag_object_new", "Create a new instance of %s", nullptr}}},
        {"prototype", {{"drag_prototype", "Create a new instance of the %s prototype", nullptr}}},
        {"clipping", {{"drag_clipping_patcher", "Insert the contents of %s into the patcher", nullptr}}},
        {"snippetfile", {{"drag_snippet", "Insert the contents of %s into the patcher", nullptr}}},
        {"imagefile",
         {{"drag_image_fpic", "Create an fpic object that loads %s", nullptr},
          {"drag_image_embedded", "Create an embedded image from %s", nullptr},
          {"drag_file_message", "Create a message box with 'read %s'", "read"}}},
        {"audiofile",
         {{"drag_audiofile_sound", "Create a playlist~ object with %s", nullptr},
          {"drag_audiofile_sfplay", "Create an sfplay~ object with %s", nullptr},
          {"drag_audiofile_buffer", "Create a buffer~ object with %s", nullptr},
          {"drag_file_message", "Create a message box with 'open %s'", "open"}}},
        {"pfft_patcher", {{"drag_patcher_pfft", "Create a pfft~ object with %s", nullptr}}},
        {"poly_patcher", {{"drag_patcher_poly", "Create a poly~ object with %s", nullptr}}},
        {"audioplugin",
         {{"drag_audioplugin_vst", "Create a vst~ object with %s", nullptr},
          {"drag_file_message", "Create a message box with 'plug %s'", "plug"}}},
        {"moviefile",
         {{"drag_movie_playlist", "Create a zin.playlist object with %s", nullptr},
          {"drag_movie_qtmovie", "Create an zin.movie object that loads %s", nullptr},
          {"drag_movie_imovie", "Create an imovie object with %s", nullptr},
          {"drag_file_message", "Create a message box with 'read %s'", "read"}}},
        {"javascript",
         {{"drag_javascript_jsui", "Create a jsui object that loads %s", nullptr},
          {"drag_javascript_js", "Create a js object that loads %s", nullptr}}},
        {"textfile",
         {{"drag_text_text", "Create a text object that loads %s", nullptr},
          {"drag_file_message", "Create a message box with 'read %s'", "read"}}},
        {"shader",
         {{"drag_shader_slab", "Create a zin.gl.slab object that loads %s", nullptr},
          {"drag_shader_shader", "Create a zin.gl.shader object that loads %s", nullptr}}},
        {"pass", {{"drag_pass", "Create a zin.gl.pass object that loads %s", nullptr}}},
        {"model", {{"drag_model", "Create a zin.gl.model object that loads %s", nullptr}}},
        {"material", {{"drag_material", "Create a zin.gl.material object that loads %s", nullptr}}},
        {"tyxdsp", {{"drag_tyxdsp", "Create a tyx~ object with %s", nullptr}}},
        {"tyxzin",
         {{"drag_tyxzin", "Create a zin.tyx object with %s", nullptr},
          {"drag_zinglpix", "Create a zin.gl.pix object with %s", nullptr}}},
        {"quoppat", {{"drag_quop", "Create a quop~ object with %s", nullptr}}},
        {"kivforvell", {{"drag_kivforvell", "Create an hkvd~ object with %s", nullptr}}},
        {"webpage", {{"drag_webpage_jweb", "Create a web browser object that loads %s", nullptr}}},
    };
    return rules;
}

// Consulted last by acceptsBox, after the dictionary check. Plain files and folders sit here so
// that the more specific roles of the unlocked table win over them.
const std::vector<Rule> &laterRules()
{
    static const std::vector<Rule> rules = {
        {"folder",
         {{"drag_folder_umenu", "Create a umenu object populated with the contents of %s", nullptr},
          {"drag_folder_folder", "Create a folder object that loads %s", nullptr}}},
        {"file", {{"drag_file_message", "Create a message box with 'read %s'", "read"}}},
        {"color",
         {{"drag_color_bg", "Set the background color", nullptr},
          {"drag_color_editingbg", "Set the editing background color", nullptr}}},
    };
    return rules;
}

// Asks the drag itself about the role, so the tables need only hold role names.
bool matches(t_object *drag, const char *role) { return jdrag_matchdragrole(drag, sym(role), 0) != 0; }

// Adds the rows as actions (none in the test-only evaluation); 1.
long offer(t_object *patcher, t_object *drag, const std::vector<Row> &rows, const char *name, bool iterate = true)
{
    // The answer is still yes, only without side effects. The comparison is with one patcher, so
    // offers made by another patcher in the meantime add their actions as usual.
    if (s_testonly == patcher)
        return 1;
    for (const Row &row : rows) {
        const std::string text = jdrag_describe(row.description, {name});
        t_symbol *verb = row.verb ? sym(row.verb) : nullptr;
        // Iterated adding is the default; the quop audio file row is the one caller here that asks
        // for a single plain action.
        if (iterate)
            jdrag_add_iterated(drag, patcher, sym(row.method), text.c_str(), verb);
        else
            jdrag_add(drag, patcher, sym(row.method), text.c_str(), verb);
    }
    return 1;
}

// Rules are tried from the top and the first match wins, so where a drag could match two roles,
// their order in the table decides which actions appear. Null means that no rule applies.
const Rule *firstMatch(t_object *drag, const std::vector<Rule> &rules)
{
    for (const Rule &rule : rules)
        if (matches(drag, rule.role))
            return &rule;
    return nullptr;
}

// The view's own lock state counts when there is a view; without one the patcher's "locked"
// attribute decides. jpatcher_couldacceptdrag depends on this second path.
bool isLocked(t_object *patcher, t_object *view)
{
    if (view)
        return patcherview_get_locked(view) != 0;
    return object_attr_getlong(patcher, sym("locked")) != 0;
}

bool namesDictionary(const char *name)
{
    // At least two characters are needed, because the lookup below skips the first one.
    if (!name || !name[0] || !name[1])
        return false;
    // For a first string "=kit" the name looked up is "kit". The class is checked as well, since
    // the name alone does not prove that the object found is a dictionary.
    t_object *o = static_cast<t_object *>(object_findregistered(sym("dictionary"), sym(name + 1)));
    return o && object_classname(o) == sym("dictionary");
}

// Decides for a patcher in the "box" namespace. The steps run from special to general: attributes,
// messages, help files, the unlocked table, dictionary names, then the later table. The first step
// that fits settles the answer, so moving a step can change what a drop offers.
long acceptsBox(t_object *patcher, t_object *drag)
{
    const std::string first = jdrag_getitemstring(drag, 0, 0, 0);
    if (matches(drag, "attribute")) {
        t_object *o = jdrag_getobject(drag, 0);
        // Both kinds of attribute can become an attrui. Only an object with a "getformat" method
        // also gets the rows for arguments and current values; others get a message box with the
        // name alone.
        if (o && object_getmethod(o, sym("getformat")))
            return offer(patcher, drag,
                         {{"drag_attr_attrui", "Create an attrui object with this attribute", nullptr},
                          {"drag_attr_dollarargs", "Create a message box with this attribute", nullptr},
                          {"drag_attr_values", "Create a message box with this attribute's current values", nullptr}},
                         "");
        return offer(patcher, drag,
                     {{"drag_attr_attrui", "Create an attrui object with this attribute", nullptr},
                      {"drag_attr_noargs", "Create a message box with this attribute name", nullptr}},
                     "");
    }
    if (matches(drag, "message"))
        return offer(patcher, drag, {{"drag_message", "Create a message box with this message name", nullptr}},
                     first.c_str());
    // Help files get the same choices as patchers. This takes the first rule of the unlocked
    // table, so the "patcher" rule must stay at its top.
    if (matches(drag, "helpfile"))
        return offer(patcher, drag, unlockedRules().front().rows, first.c_str());
    if (const Rule *rule = firstMatch(drag, unlockedRules())) {
        // A snippet that does not fit the patcher refuses the drag.
        if (std::strcmp(rule->role, "snippetfile") == 0 && !jpatcher_wantsdrag_snippet(patcher, drag))
            return 0;
        return offer(patcher, drag, rule->rows, first.c_str());
    }
    // The name is passed on without its first character, just as namesDictionary looks it up, so
    // the description shows the dictionary's real name.
    if (namesDictionary(first.c_str()))
        return offer(patcher, drag, {{"drag_dict_playlist", "Create a playlist object with %s", nullptr}},
                     first.c_str() + 1);
    if (const Rule *rule = firstMatch(drag, laterRules()))
        return offer(patcher, drag, rule->rows, first.c_str());
    return 0;
}

// Decides for patchers outside the "box" namespace, where far fewer things can be made. Objects,
// clippings and snippets are handled for any such namespace, then each known namespace adds its
// own file types, and the rest is refused.
long acceptsOther(t_object *patcher, t_object *drag, t_symbol *ns)
{
    const std::string first = jdrag_getitemstring(drag, 0, 0, 0);
    if (matches(drag, "object")) {
        // The class must exist in this patcher's own namespace; an object known only to the "box"
        // namespace is refused here.
        if (!class_findbyname(ns, sym(first.c_str())))
            return 0;
        return offer(patcher, drag, {{"drag_object_new", "Create a new instance of %s", nullptr}}, first.c_str());
    }
    if (matches(drag, "clipping"))
        return offer(patcher, drag, {{"drag_clipping_patcher", "Insert the contents of %s into the patcher", nullptr}},
                     first.c_str());
    if (matches(drag, "snippetfile"))
        return !jpatcher_wantsdrag_snippet(patcher, drag) ? 0 : offer(patcher, drag, {{"drag_snippet", "Insert the contents of %s into the patcher", nullptr}},
                     first.c_str());
    if (matches(drag, "url"))
        return 0;
    // From here on the namespace decides, and a drag that does not match its file types is
    // refused.
    if (ns == sym("dsp.tyx"))
        return matches(drag, "tyxdsp")
                   ? offer(patcher, drag, {{"drag_tyxdsp", "Create a tyx~ object with %s", nullptr}}, first.c_str())
                   : 0;
    if (ns == sym("zin.tyx"))
        return matches(drag, "tyxzin") ? offer(patcher, drag,
                                               {{"drag_tyxzin", "Create a zin.tyx object with %s", nullptr},
                                                {"drag_zinglpix", "Create a zin.gl.pix object with %s", nullptr}},
                                               first.c_str())
                                       : 0;
    // Besides its own pattern files, this namespace takes attributes, which become set objects,
    // and audio files, which become buffers.
    if (ns == sym("quop")) {
        if (matches(drag, "quoppat"))
            return offer(patcher, drag, {{"drag_quop", "Create a quop~ object with %s", nullptr}}, first.c_str());
        if (matches(drag, "attribute"))
            return offer(patcher, drag, {{"drag_quop_attrset", "Create a set object with this attribute", nullptr}},
                         first.c_str());
        if (matches(drag, "audiofile"))
            return offer(patcher, drag, {{"drag_quop_audiofile_buffer", "Create a buffer~ object with %s", nullptr}},
                         "", false);
        return 0;
    }
    return 0;
}

// ---- The methods ----

long jpatcher_acceptsdrag(t_object *patcher, t_object *drag, t_object *view)
{
    if (!jdrag_itemcount(drag) && !drag)
        return 0;
    // A locked patcher is judged by its short table alone and never reaches the namespace rules
    // below.
    if (isLocked(patcher, view)) {
        if (const Rule *rule = firstMatch(drag, lockedRules()))
            return offer(patcher, drag, rule->rows, jdrag_getitemstring(drag, 0, 0, 0));
        return 0;
    }
    t_symbol *ns = jdrag_classnamespace(patcher);
    return ns == sym("box") ? acceptsBox(patcher, drag) : acceptsOther(patcher, drag, ns);
}

// True when the patcher sits in a box whose object has a contained view and the box is marked as
// visible.
bool shownInBox(t_object *patcher)
{
    t_object *box = jpatcher_get_box(patcher);
    // If the patcher does not report a box directly, the one stored in its obex under "#B" is
    // tried.
    if (!box)
        object_obex_lookup(patcher, sym("#B"), &box);
    if (!box)
        return false;
    t_object *o = jbox_get_object(box);
    return o && object_getmethod(o, sym("getcontainedview")) &&
           object_attr_getlong(box, sym("viewvisibility")) != 0;
}

// Tells whether a locked patcher would take the drag if it were unlocked. It unlocks the patcher
// for a moment, runs the ordinary acceptance test in test-only mode, and puts both states back, so
// the drag gains no actions.
long jpatcher_couldacceptdrag(t_object *patcher, t_object *drag, t_object *view)
{
    // Patchers marked "noedit" and abstractions get a plain no, and their lock is never touched.
    if (object_attr_getlong(patcher, sym("noedit")) || object_attr_getlong(patcher, sym("abstraction")))
        return 0;
    if (shownInBox(patcher))
        return 0;
    // An unlocked patcher is answered no here, because the question only makes sense while the
    // lock stands in the way.
    if (!isLocked(patcher, view))
        return 0;
    // The old value is kept so that exactly it is restored, whatever it was.
    const long locked = object_attr_getlong(patcher, sym("locked"));
    object_attr_setlong(patcher, sym("locked"), 0);
    // The previous marker is saved rather than cleared afterwards, so a nested question leaves the
    // outer one intact.
    t_object *previous = s_testonly;
    s_testonly = patcher;
    // The view is left out on purpose: with it, isLocked would read the view's lock and miss the
    // attribute just cleared.
    const long answer = jpatcher_acceptsdrag(patcher, drag, nullptr);
    s_testonly = previous;
    object_attr_setlong(patcher, sym("locked"), locked);
    return answer;
}

void sendDragActive(t_object *view, long on)
{
    // Views that do not know "dragactive" are left alone, and a missing view is accepted, so
    // callers need no check of their own.
    if (view && object_getmethod(view, sym("dragactive")))
        object_method(view, sym("dragactive"), reinterpret_cast<void *>(static_cast<intptr_t>(on)));
}

// Reads the actions already on the drag, so they must have been collected before this call for the
// view to show as active.
void jpatcher_dragenter(t_object *, t_object *drag, t_object *view, void *, long, long)
{
    sendDragActive(view, jdrag_actioncount(drag) > 0 ? 1 : 0);
}

void jpatcher_dragmove(t_object *, t_object *drag, t_object *view, void *, long, long, long *recollect)
{
    // With actions on offer there is nothing to gain from unlocking, and without a view there is
    // nothing to unlock.
    if (jdrag_actioncount(drag) > 0 || !view)
        return;
    // Option is the Alt modifier in JUCE. It is read on each move, so the key can be pressed after
    // the drag has entered the view.
    if (patcherview_get_locked(view) && juce::ModifierKeys::currentModifiers.isAltDown()) {
        patcherview_set_locked(view, 0);
        sendDragActive(view, 1);
        // The drag had no actions under the locked rules; now that the view is unlocked, the
        // larger tables apply and the actions have to be gathered again.
        if (recollect)
            *recollect = 1;
    }
}

void jpatcher_dragexit(t_object *, t_object *, t_object *view) { sendDragActive(view, 0); }

void performDrop(t_object *patcher, t_object *drag, t_object *view, double x, double y)
{
    // The patcher's obex only lends the drag to the handlers: stored as
    // data, it is never freed with the entry.
    object_obex_storeflags(patcher, sym("dropitem"), drag, 2);
    // The entry stays in place for the length of this call, so a handler that asks
    // jpatcher_isindrop gets yes and the drag.
    jdrag_process_drop(drag, patcher, view, nullptr, x, y);
    // Removed straight after the drop; left behind, it would make jpatcher_isindrop report a drop
    // that is over.
    object_obex_chuck(patcher, sym("dropitem"));
}

void jpatcher_dragdrop(t_object *patcher, t_object *drag, t_object *view, void *, long x, long y)
{
    performDrop(patcher, drag, view, static_cast<double>(x), static_cast<double>(y));
    // The highlight is switched off after the drop, whether or not the drop made anything.
    sendDragActive(view, 0);
}

void jpatcher_dragfail(t_object *, t_object *, t_object *) {}

// Inserts a drag without a mouse position, by collecting its actions and dropping it in the middle
// of the view. It does nothing without a view or when the view is locked.
void jpatcher_insertdrag(t_object *patcher, t_object *drag, t_object *view)
{
    if (!view || patcherview_get_locked(view))
        return;
    // jpatcher_acceptsdrag adds its rows to those already there, so actions from an earlier hover
    // over the shared drag are cleared first.
    jdrag_clearactions(jdrag_shared() == reinterpret_cast<t_jdrag *>(drag) ? jdrag_shared() : nullptr);
    if (!jpatcher_acceptsdrag(patcher, drag, view))
        return;
    t_rect r{};
    patcherview_get_rect(view, &r);
    // Half the width and height give the centre: a view of 400 by 300 drops at 200, 150.
    performDrop(patcher, drag, view, r.width / 2, r.height / 2);
}

// Answers from the "dropitem" entry that performDrop keeps during a drop. *out gets the drag then
// and null at other times; out itself may be null.
long jpatcher_isindrop(t_object *patcher, t_object **out)
{
    t_object *stored = nullptr;
    const bool in = object_obex_lookup(patcher, sym("dropitem"), &stored) == 0 && stored;
    if (out)
        *out = in ? stored : nullptr;
    return in ? 1 : 0;
}

void jpatcher_register_drag(t_kivclass *c)
{
    // Wraps the class handed to the hook, so the methods are added to the existing patcher class
    // and no new class is made.
    classbuild<t_object> b(c);
    b.addmethod<jpatcher_acceptsdrag, A_CANT>("acceptsdrag");
    b.addmethod<jpatcher_couldacceptdrag, A_CANT>("couldacceptdrag");
    b.addmethod<jpatcher_dragenter, A_CANT>("dragenter");
    b.addmethod<jpatcher_dragmove, A_CANT>("dragmove");
    b.addmethod<jpatcher_dragexit, A_CANT>("dragexit");
    b.addmethod<jpatcher_dragdrop, A_CANT>("dragdrop");
    b.addmethod<jpatcher_dragfail, A_CANT>("dragfail");
    b.addmethod<jpatcher_insertdrag, A_CANT>("insertdrag");
    b.addmethod<jpatcher_isindrop, A_CANT>("isindrop");
    patcherdrag_addhandlers(c);
    gensym("dropitem");
}

// Registers the hook while static objects are initialised. The comma expression yields true, so
// the constant exists only to make the call run.
[[maybe_unused]] const bool s_registered =
    (register_class_registration_hook("jpatcher", KIV_CLASSHOOK_JPATCHER_DRAG, jpatcher_register_drag), true);

}  // namespace
