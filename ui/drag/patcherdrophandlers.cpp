// The patcher's drop actions: one method per kind of edit, each making its
// boxes through the drag's creation calls (placed 25 units apart per item,
// each an "insertobject" step the controller joins with the next) or its
// edit through the controller, so every drop undoes.
#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "kiv/sndfile.h"
#include "kiv/sysmem.h"
#include "ui/drag/dragactions.h"
#include "ui/drag/jdrag_internal.h"
#include "ui/drag/snippets.h"

namespace {

// Turns dragged items into boxes, pasted files or changes to the patcher. A handler receives the
// patcher, the drag, an item index and the view, and patcherdrag_addhandlers puts the handlers on
// a class by name. Plain cases are rows of two constant tables, with one function stamped out per
// row by a template; cases that need more steps have functions of their own. A name goes through
// plainname when it travels as one atom or string, and through dragaction_quotedname when it
// becomes part of a box's text. No state is kept between calls.
t_symbol *sym(const char *s) { return gensym(s); }

std::string plainname(t_object *drag, long index) { return jdrag_getitemstring(drag, index, 0, 0); }

bool boxNamespace(t_object *patcher) { return jdrag_classnamespace(patcher) == sym("box"); }

t_jpatchercontroller *controllerOf(t_object *patcher)
{
    return reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(patcher));
}

// ---- Object boxes of a class text and the quoted name ----

struct ObjectBox {
    // The name addObjectBoxes registers the row's handler under.
    const char *method;
    const char *inbox;  // the class text in a "box" patcher
    // The quop row shows the split: "quop~ @patchername" in a "box" patcher, "quop @file" in any
    // other.
    const char *other;  // in any other (null: the same)
};

// Row order matters: patcherdrag_quop_attrset picks row 16 by number, counting from 0, and that is
// "drag_quop_attrset". Inserting or removing a row above it shifts the number, while a row added
// at the end does not. A new row needs no other edit, because registration runs over the whole
// table.
constexpr ObjectBox kObjectBoxes[] = {
    {"drag_patcher_abstraction", "", nullptr},
    {"drag_patcher_pfft", "pfft~", nullptr},
    {"drag_patcher_poly", "poly~", nullptr},
    {"drag_audioplugin_vst", "vst~", nullptr},
    {"drag_movie_qtmovie", "zin.movie @moviefile", nullptr},
    {"drag_javascript_js", "js", nullptr},
    {"drag_text_text", "text", nullptr},
    {"drag_shader_shader", "zin.gl.shader @name new_shader @file", nullptr},
    {"drag_shader_slab", "zin.gl.slab @file", nullptr},
    {"drag_pass", "zin.gl.pass @file", nullptr},
    {"drag_model", "zin.gl.model @file", nullptr},
    {"drag_material", "zin.gl.material @matfile", nullptr},
    {"drag_tyxdsp", "tyx~ @tyx", "tyx @tyx"},
    {"drag_tyxzin", "zin.tyx @tyx", "tyx @tyx"},
    {"drag_zinglpix", "zin.gl.pix @tyx", "tyx @tyx"},
    {"drag_quop", "quop~ @patchername", "quop @file"},
    {"drag_quop_attrset", "set", nullptr},
    {"drag_folder_folder", "folder", nullptr},
    {"drag_kivforvell_hkvd", "hkvd~", nullptr},
    {"drag_kivforvell", "hkvd~", nullptr},
};

t_object *objectbox(const ObjectBox &row, t_object *patcher, t_object *drag, long index, t_object *view)
{
    if (!jdrag_getobject(drag, index))
        return nullptr;
    // The second text is used only when the patcher is not a "box" one and the row has a second
    // text, so a null there falls back to the first.
    const char *classtext = !boxNamespace(patcher) && row.other ? row.other : row.inbox;
    const std::string quoted = dragaction_quotedname(drag, index);
    // An empty class text means the dragged name is itself the class: "my synth" makes a box whose
    // text is "my synth" in quotes, with no arguments. Rows with a class text get the name after
    // it, as in "poly~ voice".
    if (!classtext[0])
        return jdrag_createnewobj(drag, view, quoted.c_str(), "", index);
    return jdrag_createnewobj(drag, view, classtext, quoted.c_str(), index);
}

// The call passes a handler nothing that tells which row it serves, so the row number is a
// template argument and each row gets a function of its own.
template <size_t I>
void objectbox_handler(t_object *patcher, t_object *drag, long index, t_object *view, void *)
{
    objectbox(kObjectBoxes[I], patcher, drag, index, view);
}

// ---- Boxes of a record with one entry holding the plain name ----

struct RecordBox {
    const char *method;
    const char *record;
    // The dictionary key that receives the dragged name.
    const char *key;
};

// The record text is parsed afresh at each drop, so every box starts from its own dictionary and
// the name can be added to it without touching the table.
constexpr RecordBox kRecordBoxes[] = {
    {"drag_patcher_bpatcher", "@kivclass bpatcher @embed 1", "name"},
    {"drag_clipping_bpatcher", "@kivclass bpatcher @embed 1", "name"},
    {"drag_image_fpic", "@kivclass fpic @autofit 1 @forceaspect 1", "pic"},
    {"drag_image_embedded", "@kivclass fpic @embed 1 @autofit 1 @forceaspect 1", "pic"},
    {"drag_movie_imovie", "@kivclass imovie", "name"},
    {"drag_javascript_jsui", "@kivclass jsui", "filename"},
    {"drag_webpage_jweb", "@kivclass jweb", "url"},
    {"drag_folder_umenu", "@kivclass umenu @autopopulate 1 @depth 1", "prefix"},
};

t_object *recordbox(const char *record, const char *key, t_object *drag, long index, t_object *view)
{
    if (!jdrag_getobject(drag, index))
        return nullptr;
    t_dictionary *d = dictionary_fromtext(record);
    if (!d)
        return nullptr;
    // The name goes in unquoted: the entry holds it as one string, so spaces in it split nothing.
    dictionary_appendstring(d, sym(key), plainname(drag, index).c_str());
    return jdrag_createobject(drag, view, d, index);
}

template <size_t I>
void recordbox_handler(t_object *, t_object *drag, long index, t_object *view, void *)
{
    recordbox(kRecordBoxes[I].record, kRecordBoxes[I].key, drag, index, view);
}

// ---- Messages ----

t_object *messagebox(t_object *drag, t_object *view, const char *selector, const std::vector<std::string> &words,
                     long index)
{
    // Each word becomes exactly one symbol atom, so a file name with spaces stays a single
    // argument and "$2" stays text.
    std::vector<t_atom> av(words.size());
    for (size_t i = 0; i < words.size(); ++i)
        atom_setsym(&av[i], sym(words[i].c_str()));
    return jdrag_createmessage(drag, view, sym(selector), static_cast<long>(av.size()), av.data(), index);
}

void drag_file_message(t_object *, t_object *drag, long index, t_object *view, void *data)
{
    // The registration's data pointer is not used for this; the verb arrives with the call as a
    // symbol, and without one there is no selector to build a message from.
    auto *verb = static_cast<t_symbol *>(data);
    if (!verb || !jdrag_getobject(drag, index))
        return;
    messagebox(drag, view, verb->s_name, {plainname(drag, index)}, index);
}

void drag_message(t_object *patcher, t_object *drag, long index, t_object *view, void *)
{
    patcherdrag_message(patcher, drag, index, view);
}

// Asks the item the attribute questions: whether it sends to the box.
long sendsToBox(t_object *item)
{
    // Stays 0 when the item has no such method, which attribute messages read as "not to the box".
    long flag = 0;
    if (object_getmethod(item, sym("sendboxattr")))
        object_method(item, sym("sendboxattr"), &flag);
    return flag;
}

t_symbol *messageName(t_object *item)
{
    // The item writes its name through the pointer. A missing method or a null answer becomes the
    // empty symbol, so callers can use the result without a null test.
    t_symbol *name = nullptr;
    if (object_getmethod(item, sym("getmsgname")))
        object_method(item, sym("getmsgname"), &name);
    return name ? name : sym("");
}

void attrmessage(t_object *drag, long index, t_object *view, t_symbol *name, long ac, t_atom *av, bool sendbox)
{
    std::vector<t_atom> atoms;
    t_symbol *selector = name;
    // For a box attribute the selector becomes "sendbox" and the attribute's name moves to the
    // first argument. With the name "fgcolor" and the values 1 0 0 1, the message is "sendbox
    // fgcolor 1 0 0 1"; without the flag it is "fgcolor 1 0 0 1".
    if (sendbox) {
        selector = sym("sendbox");
        atoms.emplace_back();
        atom_setsym(&atoms.back(), name);
    }
    for (long i = 0; i < ac; ++i)
        atoms.push_back(av[i]);
    jdrag_createmessage(drag, view, selector, static_cast<long>(atoms.size()), atoms.data(), index);
}

void drag_attr_dollarargs(t_object *, t_object *drag, long index, t_object *view, void *)
{
    t_object *item = jdrag_getobject(drag, index);
    if (!item)
        return;
    const long sendbox = sendsToBox(item);
    t_atom format[16];
    long count = 0;
    // An item without "getformat" leaves the count at 0, so the message holds the name alone, as
    // drag_attr_noargs makes it.
    if (object_getmethod(item, sym("getformat")))
        object_method(item, sym("getformat"), &count, format);
    count = count < 0 ? 0 : (count > 16 ? 16 : count);
    attrmessage(drag, index, view, messageName(item), count, format, sendbox != 0);
}

void drag_attr_noargs(t_object *, t_object *drag, long index, t_object *view, void *)
{
    t_object *item = jdrag_getobject(drag, index);
    if (!item)
        return;
    // Zero atoms and a null array are fine here, as attrmessage reads the array only while its
    // index is below the count.
    attrmessage(drag, index, view, messageName(item), 0, nullptr, sendsToBox(item) != 0);
}

void drag_attr_values(t_object *, t_object *drag, long index, t_object *view, void *)
{
    t_object *item = jdrag_getobject(drag, index);
    if (!item || !object_getmethod(item, sym("getcurrentvalue")))
        return;
    const long sendbox = sendsToBox(item);
    // The name comes from the drag's item here, not from "getmsgname" as in the two handlers
    // above.
    t_symbol *name = jdrag_itemname(drag, index);
    long ac = 0;
    t_atom *av = nullptr;
    object_method(item, sym("getcurrentvalue"), &ac, &av);
    // An attribute with no current value makes no box at all, rather than a message with a bare
    // name.
    if (ac > 0 && av)
        attrmessage(drag, index, view, name, ac, av, sendbox != 0);
    // The item hands over the value array, so it is released whether or not a box was made. This
    // must follow attrmessage, which copies the atoms out of it.
    sysmem_freeptr(av);
}

void drag_attr_attrui(t_object *patcher, t_object *drag, long index, t_object *view, void *)
{
    patcherdrag_attr_attrui(patcher, drag, index, view);
}

// ---- Sound files ----

std::string channelText(const std::string &quoted)
{
    char name[kJdragItemNameSize];
    // Callers pass the name as it stands in box text, while the file lookup needs it without the
    // surrounding quotes.
    std::string bare = quoted;
    if (bare.size() >= 2 && bare.front() == '"' && bare.back() == '"')
        bare = bare.substr(1, bare.size() - 2);
    jdrag_copybounded(name, sizeof name, bare.c_str());
    short folder = 0;
    t_fourcc type = 0;
    // The lookup gets a null type list and a count of 0, so it is not narrowed to certain file
    // types. It may rewrite the name, which is why it works on a bounded local buffer.
    if (locatefile_extended(name, &folder, &type, nullptr, 0) != 0)
        return "";
    sndfile_header_info info{};
    if (sndfile_info(name, folder, 0, &info) != 0)
        return "";
    // Only the channel count is wanted, but the header query can also return these two blocks,
    // which are this function's to release.
    sysmem_freeptr(info.instrument);
    sysmem_freeptr(info.markers);
    return std::to_string(info.channels);
}

void drag_audiofile_buffer(t_object *, t_object *drag, long index, t_object *view, void *)
{
    if (!jdrag_getobject(drag, index))
        return;
    const std::string quoted = dragaction_quotedname(drag, index);
    // The name serves twice, as the buffer's name and as its file. A stereo "kick.wav" gives
    // "buffer~ kick.wav kick.wav -1 2"; when the header can't be read, the channel count is simply
    // left off.
    const std::string args = quoted + " " + quoted + " -1 " + channelText(quoted);
    jdrag_createnewobj(drag, view, "buffer~", args.c_str(), index);
}

void drag_audiofile_sound(t_object *, t_object *drag, long index, t_object *view, void *)
{
    // One playlist takes the whole drag: item 0 lists every item through
    // jpatcher_drag_format_args, and calls for later items do nothing. The two playlist handlers
    // below work the same way.
    if (index != 0)
        return;
    jdrag_createnewobj(drag, view, "playlist~", jpatcher_drag_format_args(drag, "@autochan 1 @sources ").c_str(), 0);
}

void drag_audiofile_sfplay(t_object *, t_object *drag, long index, t_object *view, void *)
{
    if (!jdrag_getobject(drag, index))
        return;
    const std::string name = plainname(drag, index);
    const std::string args = "2 @audiofile " + dragaction_quotedname(drag, index);
    if (t_object *box = jdrag_createnewobj(drag, view, "sfplay~", args.c_str(), index))
        if (t_object *o = jbox_get_object(box)) {
            // The new object is also told to open the file. This message takes the plain name,
            // because an atom carries it whole, while the box text above needs the quoted one.
            t_atom a;
            atom_setsym(&a, sym(name.c_str()));
            typedmess(o, sym("open"), 1, &a);
        }
}

void drag_movie_playlist(t_object *, t_object *drag, long index, t_object *view, void *)
{
    if (index == 0)
        jdrag_createnewobj(drag, view, "zin.playlist", jpatcher_drag_format_args(drag, "@sources ").c_str(), 0);
}

void drag_dict_playlist(t_object *, t_object *drag, long index, t_object *view, void *)
{
    if (index == 0)
        jdrag_createnewobj(drag, view, "playlist", jpatcher_drag_format_args(drag, "@sources ").c_str(), 0);
}

// "b_" and the file name with every character but ASCII letters and
// digits made "_".
std::string bufferName(const std::string &plain)
{
    // Only the part after the last slash or backslash counts, so "/audio/kick 01.wav" becomes
    // "b_kick_01_wav". Files with the same name in different folders therefore get the same buffer
    // name.
    std::string last = plain;
    const size_t slash = last.find_last_of("/\\");
    if (slash != std::string::npos)
        last = last.substr(slash + 1);
    // The 0x80 test keeps the result independent of the locale, in which isalnum may accept bytes
    // above ASCII. Each byte of a multibyte character becomes its own "_".
    for (char &ch : last)
        if (!std::isalnum(static_cast<unsigned char>(ch)) || static_cast<unsigned char>(ch) >= 0x80)
            ch = '_';
    return "b_" + last;
}

void quopBuffers(t_object *drag, long index, t_object *view, std::vector<std::string> &names)
{
    // Makes one buffer~ for this item, then calls itself for the next, gathering the names on the
    // way. Three files give buffers at places 0, 1 and 2, and the last call adds a multibuffer~
    // naming all three at place 3.
    const long n = jdrag_itemcount(drag);
    const std::string name = bufferName(plainname(drag, index));
    const std::string quoted = dragaction_quotedname(drag, index);
    std::string channels = channelText(quoted);
    // The count follows "@channels" in the text, so an unreadable header must still give a number.
    if (channels.empty())
        channels = "1";
    const std::string text = name + " @file " + quoted + " @channels " + channels;
    jdrag_createnewobj(drag, view, "buffer~", text.c_str(), index);
    // A single file needs no multibuffer~ to group it, so the work ends with its buffer.
    if (n < 2)
        return;
    names.push_back(name);
    if (index + 1 < n) {
        quopBuffers(drag, index + 1, view, names);
        return;
    }
    std::string list = "change_me @buffers ";
    for (const std::string &b : names)
        list += b + " ";
    // The item count is one past the last index, which puts this box in the next free place after
    // the buffers.
    jdrag_createnewobj(drag, view, "multibuffer~", list.c_str(), n);
}

void drag_quop_audiofile_buffer(t_object *, t_object *drag, long, t_object *view, void *)
{
    // The index is ignored: one call covers the whole drag, starting at item 0. An empty drag has
    // no item 0 to start from, so it stops here.
    if (jdrag_itemcount(drag) <= 0)
        return;
    std::vector<std::string> names;
    quopBuffers(drag, 0, view, names);
}

// ---- Pasting and opening files ----

void insertIndex(t_object *patcher, t_object *drag, long index, t_object *view)
{
    t_jpatchercontroller *c = controllerOf(patcher);
    if (!c || !jdrag_getobject(drag, index))
        return;
    if (jdrag_matchdragrole(drag, sym("snippetfile"), 0)) {
        jpatcher_snippet_drop(patcher, drag, index, view, plainname(drag, index).c_str());
        return;
    }
    double x = 0, y = 0;
    jdrag_getlocation(drag, nullptr, &x, &y);
    const std::string name = plainname(drag, index);
    // Pasting doesn't go through the drag's creation calls, so the items are spread here: each
    // lands 15 units further right and down, item 2 at 30 from the drop point.
    jpatchercontroller_pastefileat(c, name.c_str(), x + 15.0 * static_cast<double>(index),
                                   y + 15.0 * static_cast<double>(index));
}

void drag_patcher_insert(t_object *patcher, t_object *drag, long index, t_object *view, void *)
{
    insertIndex(patcher, drag, index, view);
}

void drag_patcher_subpatcher(t_object *, t_object *drag, long index, t_object *view, void *)
{
    if (!jdrag_getobject(drag, index))
        return;
    const std::string name = plainname(drag, index);
    // The box is made first and the file's contents are then pasted into its object, so a box that
    // could not be made leaves nothing to fill. The name is quoted for the box text and plain for
    // the file.
    if (t_object *box = jdrag_createnewobj(drag, view, "p", dragaction_quotedname(drag, index).c_str(), index))
        jpatchercontroller_pastefileintoobject(nullptr, jbox_get_object(box), name.c_str());
}

void drag_clipping_patcher(t_object *patcher, t_object *drag, long index, t_object *view, void *)
{
    t_object *item = jdrag_getobject(drag, index);
    if (!item)
        return;
    // An item without "isbpatcher" counts as an ordinary patcher clipping and is pasted as a file.
    long bpatcher = 0;
    if (object_getmethod(item, sym("isbpatcher")))
        bpatcher = reinterpret_cast<intptr_t>(object_method(item, sym("isbpatcher")));
    if (bpatcher)
        recordbox("@kivclass bpatcher @extract 1", "name", drag, index, view);
    else
        insertIndex(patcher, drag, index, view);
}

void drag_patcher_open(t_object *, t_object *drag, long index, t_object *, void *)
{
    t_object *app = sym("kiv")->s_thing;
    if (!app || !jdrag_getobject(drag, index))
        return;
    // The application object is reached through the symbol "kiv" it is bound to. The message
    // carries a fresh unique symbol first and the file name second, in that order.
    t_atom av[2];
    atom_setsym(av, symbol_unique());
    atom_setsym(av + 1, sym(plainname(drag, index).c_str()));
    typedmess(app, sym("openfile"), 2, av);
}

// ---- Objects, prototypes, colours, dictionaries ----

void drag_object_new(t_object *patcher, t_object *drag, long index, t_object *view, void *)
{
    if (!jdrag_getobject(drag, index))
        return;
    const std::string name = plainname(drag, index);
    // The class is looked up in the patcher's own name space, so the same name can give a
    // different kind of box in another patcher.
    t_kivclass *c = class_findbyname(jdrag_classnamespace(patcher), sym(name.c_str()));
    // A class with a "paint" method draws itself and becomes a box of its own class. "newobj" is
    // held back even if it paints, because it must open for typing below.
    if (c && name != "newobj" && class_method(c, sym("paint"))) {
        t_dictionary *d = dictionary_new();
        dictionary_appendsym(d, sym("kivclass"), sym(name.c_str()));
        jdrag_createobject(drag, view, d, index);
        return;
    }
    // "newobj" always comes here when its class exists; "message" and "comment" do so only when
    // their class has no "paint" method. The box opens for editing at once, since it has no text
    // yet.
    if (c && (name == "newobj" || name == "message" || name == "comment")) {
        t_dictionary *d = dictionary_new();
        dictionary_appendsym(d, sym("kivclass"), sym(name.c_str()));
        if (t_object *box = jdrag_createobject(drag, view, d, index))
            object_method(view, sym("begineditbox"), box);
        return;
    }
    // Everything else, including a name no class answers to, becomes an object box with the name
    // inserted as its text through the view.
    t_dictionary *d = dictionary_fromtext("@kivclass newobj");
    if (t_object *box = jdrag_createobject(drag, view, d, index))
        object_method(view, sym("insertboxtext"), box, sym(name.c_str()));
}

void setdragcolor(t_object *patcher, t_object *drag, const char *attr)
{
    t_object *item = jdrag_getobject(drag, 0);
    t_jpatchercontroller *c = controllerOf(patcher);
    if (!item || !c)
        return;
    long ac = 0;
    t_atom *av = nullptr;
    // Only item 0 gives the colour, whatever the size of the drag. A failed read or an empty value
    // leaves the patcher's attribute as it was.
    if (object_attr_getvalueof(item, sym("color"), &ac, &av) == 0 && ac > 0 && av)
        jpatchercontroller_setpatcherattr(c, sym(attr), ac, av);
    sysmem_freeptr(av);
}

void drag_color_bg(t_object *patcher, t_object *drag, long, t_object *, void *)
{
    setdragcolor(patcher, drag, "locked_bgcolor");
}

void drag_color_editingbg(t_object *patcher, t_object *drag, long, t_object *, void *)
{
    setdragcolor(patcher, drag, "editing_bgcolor");
}

void drag_url(t_object *, t_object *, long, t_object *, void *) {}

void drag_patcher_dictionary(t_object *patcher, t_object *drag, long index, t_object *, void *)
{
    t_jpatchercontroller *c = controllerOf(patcher);
    if (!c || !jdrag_getobject(drag, index))
        return;
    const std::string name = plainname(drag, index);
    // The item names a dictionary that must be registered already; it is looked up, not read from
    // a file, and stays its owner's, so it is not freed here.
    auto *d = static_cast<t_dictionary *>(object_findregistered(sym("dictionary"), sym(name.c_str())));
    if (!d) {
        bug("no dict for %s", name.c_str());
        return;
    }
    double x = 0, y = 0;
    jdrag_getlocation(drag, nullptr, &x, &y);
    t_atom offset[2];
    atom_setfloat(offset, x);
    atom_setfloat(offset + 1, y);
    // The drop point is handed to the paste through the patcher's "offset" attribute, so it must
    // be set before pasting.
    object_attr_setvalueof(patcher, sym("offset"), 2, offset);
    // The controller's own offset is turned off during the paste, and the earlier setting is kept
    // so it can be put back as it was instead of being switched on regardless.
    const t_atom_long previous = jpatchercontroller_disableoffset(c, 1);
    jpatchercontroller_pastefromdictionary(c, d, 23);
    jpatchercontroller_disableoffset(c, previous);
    // The offset goes back to zero, or the drop point would stay in the patcher's attribute after
    // this paste.
    atom_setfloat(offset, 0);
    atom_setfloat(offset + 1, 0);
    object_attr_setvalueof(patcher, sym("offset"), 2, offset);
}

// The fold expands to one addmethod call per row, so the table and the registered methods can't
// drift apart.
template <size_t... I>
void addObjectBoxes(classbuild<t_object> &b, std::index_sequence<I...>)
{
    (b.addmethod<objectbox_handler<I>, A_CANT>(kObjectBoxes[I].method), ...);
}

template <size_t... I>
void addRecordBoxes(classbuild<t_object> &b, std::index_sequence<I...>)
{
    (b.addmethod<recordbox_handler<I>, A_CANT>(kRecordBoxes[I].method), ...);
}

}  // namespace

std::string dragaction_quotedname(t_object *drag, long index)
{
    const std::string name = plainname(drag, index);
    // A name with none of these characters would be read as one word and is returned as it is.
    // Otherwise it is wrapped in quotes: "my kick.wav" gains a pair, and a quote or backslash
    // inside it gets a backslash before it.
    if (name.find_first_of(" \t\n\r,;") == std::string::npos)
        return name;
    std::string out = "\"";
    for (char ch : name) {
        if (ch == '"' || ch == '\\')
            out.push_back('\\');
        out.push_back(ch);
    }
    out.push_back('"');
    return out;
}

std::string jpatcher_drag_format_args(t_object *drag, const char *prefix)
{
    // The prefix is followed by a space and then each name with a space after it. With "@sources "
    // and the items "a.wav" and "my b.wav", the result ends in a.wav "my b.wav" and a blank.
    std::string out = prefix ? prefix : "";
    out += " ";
    const long n = jdrag_itemcount(drag);
    for (long i = 0; i < n; ++i) {
        std::string name = dragaction_quotedname(drag, i);
        // The quotes come off first because the path conversion needs the bare path; they are put
        // back after it for names with a space.
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
            name = name.substr(1, name.size() - 2);
        if (name.find_first_of("/\\") != std::string::npos) {
            char conformed[kJdragItemNameSize];
            char bounded[kJdragItemNameSize];
            jdrag_copybounded(bounded, sizeof bounded, name.c_str());
            // Only names with a slash or backslash are treated as paths. When the conversion fails
            // or gives nothing, the name stays as it was.
            if (path_nameconform(bounded, conformed, PATH_STYLE_KIV, PATH_TYPE_ABSOLUTE) == 0 && conformed[0])
                name = conformed;
        }
        if (name.find(' ') != std::string::npos)
            name = "\"" + name + "\"";
        char bounded[kJdragItemNameSize];
        jdrag_copybounded(bounded, sizeof bounded, name.c_str());
        out += bounded;
        out += " ";
    }
    return out;
}

t_object *patcherdrag_attr_attrui(t_object *, t_object *drag, long index, t_object *view)
{
    if (!jdrag_getobject(drag, index))
        return nullptr;
    t_symbol *name = jdrag_itemname(drag, index);
    t_object *box = jdrag_createobject(drag, view, dictionary_fromtext("@kivclass newobj @text attrui"), index);
    // The patcher comes from the view, not from the unnamed first argument. Without a view or a
    // controller the box is still returned, only with no attribute chosen.
    t_object *patcher = view ? patcherview_get_patcher(view) : nullptr;
    if (box && patcher)
        if (t_jpatchercontroller *c = controllerOf(patcher)) {
            t_atom target, value;
            atom_setobj(&target, box);
            atom_setsym(&value, name);
            // The attribute is set through the controller rather than on the box directly, which
            // is what makes the change undoable.
            jpatchercontroller_setattr(c, 1, &target, sym("attr"), 0, 1, &value);
        }
    return box;
}

t_object *patcherdrag_quop_attrset(t_object *patcher, t_object *drag, long index, t_object *view)
{
    // Row 16 of the table is "drag_quop_attrset", with the class text "set"; the number must
    // follow any change in the order of rows.
    return objectbox(kObjectBoxes[16], patcher, drag, index, view);
}

t_object *patcherdrag_message(t_object *, t_object *drag, long index, t_object *view)
{
    if (!jdrag_getobject(drag, index))
        return nullptr;
    const std::string name = plainname(drag, index);
    // Three message names have a box of their own that sends them, so "int" gives a number box
    // instead of a message reading "int".
    const char *kind = name == "int" ? "number" : name == "float" ? "flonum" : name == "bang" ? "button" : nullptr;
    if (kind) {
        t_dictionary *d = dictionary_new();
        dictionary_appendsym(d, sym("kivclass"), sym(kind));
        return jdrag_createobject(drag, view, d, index);
    }
    // These two names stand for arbitrary contents, so the message holds the placeholders "$1 $2"
    // in place of the name.
    if (name == "list" || name == "anything")
        return messagebox(drag, view, "$1", {"$2"}, index);
    return messagebox(drag, view, name.c_str(), {}, index);
}

void patcherdrag_addhandlers(t_kivclass *c)
{
    classbuild<t_object> b(c);
    b.addmethod<drag_attr_dollarargs, A_CANT>("drag_attr_dollarargs");
    b.addmethod<drag_attr_noargs, A_CANT>("drag_attr_noargs");
    b.addmethod<drag_attr_values, A_CANT>("drag_attr_values");
    b.addmethod<drag_attr_attrui, A_CANT>("drag_attr_attrui");
    b.addmethod<drag_message, A_CANT>("drag_message");
    b.addmethod<drag_patcher_subpatcher, A_CANT>("drag_patcher_subpatcher");
    b.addmethod<drag_patcher_insert, A_CANT>("drag_patcher_insert");
    b.addmethod<drag_patcher_open, A_CANT>("drag_patcher_open");
    b.addmethod<drag_object_new, A_CANT>("drag_object_new");
    // Snippets share the insert handler; insertIndex tells them apart by the drag's role.
    // "drag_clipping_open" below shares the open handler in the same way.
    b.addmethod<drag_patcher_insert, A_CANT>("drag_snippet");
    b.addmethod<drag_clipping_patcher, A_CANT>("drag_clipping_patcher");
    b.addmethod<drag_patcher_open, A_CANT>("drag_clipping_open");
    b.addmethod<drag_file_message, A_CANT>("drag_file_message");
    b.addmethod<drag_audiofile_sound, A_CANT>("drag_audiofile_sound");
    b.addmethod<drag_audiofile_sfplay, A_CANT>("drag_audiofile_sfplay");
    b.addmethod<drag_audiofile_buffer, A_CANT>("drag_audiofile_buffer");
    b.addmethod<drag_quop_audiofile_buffer, A_CANT>("drag_quop_audiofile_buffer");
    b.addmethod<drag_movie_playlist, A_CANT>("drag_movie_playlist");
    b.addmethod<drag_dict_playlist, A_CANT>("drag_dict_playlist");
    b.addmethod<drag_color_bg, A_CANT>("drag_color_bg");
    b.addmethod<drag_color_editingbg, A_CANT>("drag_color_editingbg");
    b.addmethod<drag_url, A_CANT>("drag_url");
    b.addmethod<drag_patcher_dictionary, A_CANT>("drag_patcher_dictionary");
    addObjectBoxes(b, std::make_index_sequence<std::size(kObjectBoxes)>());
    addRecordBoxes(b, std::make_index_sequence<std::size(kRecordBoxes)>());
}
