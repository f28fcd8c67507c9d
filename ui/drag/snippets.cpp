// Snippets: the patcher's "getsnippetinfo" (the name, type, objects, tags,
// description and picture of a snippet), whether a dragged snippet fits a
// patcher, and the drop that pastes one. The file database that would know
// snippets by id is not part of the program: its lookups find nothing.
#include "ui/drag/snippets.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/boxspan.h"
#include "kiv/dictutil.h"
#include "kiv/fileformat.h"
#include "kiv/jbox.h"
#include "kiv/jdrag.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/strutil.h"
#include "kiv/sysmem.h"
#include "plugins/classhooks.h"
#include "ui/drag/jdrag_internal.h"

namespace {

// Describes a selection of boxes in a dictionary, decides whether a dragged snippet suits a
// patcher, and pastes it there. jpatcher_getsnippetinfo settles the list of boxes once and passes
// it to the fill functions, which write one entry each, with the picture last. The fit test reads
// the file's "type" entry, the same one fill_type writes, so the two must agree on its values. Its
// last answer is kept in s_fit until another question replaces it or snippet_clearfitcache empties
// it. Two constants near the middle register the method and the file suffix while the program
// loads.
t_symbol *sym(const char *s) { return gensym(s); }

bool begins(const char *text, const char *prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// The boxes the atoms name, or every box of the patcher.
std::vector<t_object *> boxes_of(t_object *patcher, long count, t_atom *av)
{
    std::vector<t_object *> out;
    if (count > 0 && av) {
        for (long i = 0; i < count; ++i) {
            t_object *box = atom_gettype(av + i) == A_OBJ ? static_cast<t_object *>(atom_getobj(av + i)) : nullptr;
            if (box)
                out.push_back(box);
        }
        // Atoms that hold no object are skipped, and the result may be empty. It does not fall
        // back to every box, which happens only when no atoms were given.
        return out;
    }
    for (t_object *box = jpatcher_get_firstobject(patcher); box; box = jbox_get_nextobject(box))
        out.push_back(box);
    return out;
}

t_symbol *class_of(t_object *box)
{
    t_object *o = jbox_get_object(box);
    return o ? object_classname(o) : nullptr;
}

// The tags in their order: each one set when some box (or the patcher's
// class name space) calls for it.
std::string tags_for(const std::vector<t_object *> &boxes, t_symbol *ns)
{
    // The names below stand in the same order as these values, and that order is also the order of
    // the tags in the text.
    enum { MIDI, JAVASCRIPT, JAVA, AUDIO, VIDEO, OPENGL, K4V, TYX, COUNT };
    static const char *const names[COUNT] = {"midi", "javascript", "java", "audio", "video", "opengl", "k4v", "tyx"};
    bool set[COUNT] = {};
    for (t_object *box : boxes) {
        t_object *o = jbox_get_object(box);
        t_symbol *cls = o ? object_classname(o) : nullptr;
        if (!cls)
            continue;
        const char *name = cls->s_name;
        // An object counts as MIDI either by having one of the two port methods or by "midi"
        // anywhere in its class name.
        if (zgetfn(o, sym("inportdeleted")) || zgetfn(o, sym("outportdeleted")) || std::strstr(name, "midi"))
            set[MIDI] = true;
        if (begins(name, "js"))
            set[JAVASCRIPT] = true;
        if (begins(name, "kvj"))
            set[JAVA] = true;
        if (std::strchr(name, '~'))
            set[AUDIO] = true;
        // The "zin.gl." classes also begin with "zin.", so they are kept out here and get only the
        // OpenGL tag.
        if (begins(name, "zin.") && !begins(name, "zin.gl."))
            set[VIDEO] = true;
        if (begins(name, "zin.gl."))
            set[OPENGL] = true;
        if (begins(name, "vell."))
            set[K4V] = true;
        if (object_attr_get(o, sym("tyx")))
            set[TYX] = true;
    }
    std::vector<std::string> tags;
    for (int i = 0; i < COUNT; ++i)
        if (set[i])
            tags.emplace_back(names[i]);
    // Name space tags come after the box tags. Boxes "js" and "cycle~" in a "dsp.tyx" patcher give
    // "javascript, audio, tyxaudio".
    if (ns == sym("dsp.tyx"))
        tags.emplace_back("tyxaudio");
    if (ns == sym("zin.tyx"))
        tags.emplace_back("tyxzindle");
    if (ns == sym("quop"))
        tags.emplace_back("quop");
    std::string joined;
    for (const std::string &t : tags)
        joined += (joined.empty() ? "" : ", ") + t;
    return joined;
}

std::string base64_of_png(t_jsurface *surface)
{
    void *data = nullptr;
    long size = 0;
    jgraphics_write_image_surface_to_filedata(surface, 0, &data, &size);
    std::string text;
    char *encoded = nullptr;
    t_ptr_size length = 0;
    // Any failing step leaves the text empty, which callers read as "no picture". The surface
    // stays the caller's to destroy; the two buffers made here are released below on every path.
    if (data && size > 0 && b64_encode_nonl(static_cast<const char *>(data), static_cast<t_ptr_size>(size), &encoded,
                                            &length) == 0 &&
        encoded)
        text = encoded;
    sysmem_freeptr(encoded);
    sysmem_freeptr(data);
    return text;
}

// The boxes as the view draws them; empty when no picture can be had.
std::string boxes_image(t_object *view, const std::vector<t_object *> &boxes)
{
    if (!view || boxes.empty())
        return "";
    std::vector<t_atom> av(boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i)
        atom_setobj(&av[i], boxes[i]);
    t_jsurface *s = patcherview_getexportimagesurface_ex(view, 72, static_cast<long>(av.size()), av.data(), 0, 1,
                                                         nullptr);
    if (!s)
        return "";
    std::string text = base64_of_png(s);
    jgraphics_surface_destroy(s);
    return text;
}

void fill_name(t_object *patcher, t_dictionary *info)
{
    // A name already in the dictionary is the user's or the caller's and is kept; tags and
    // description follow the same rule.
    if (dictionary_hasentry(info, sym("name")))
        return;
    t_object *top = jpatcher_get_toppatcher(patcher);
    t_symbol *from = top ? jpatcher_get_filename(top) : nullptr;
    // The top patcher's file name comes first, then its title, then a fixed text. A snippet from
    // "synth.kivpat" is called "Untitled Snippet (from synth.kivpat)".
    if (!from || !from->s_name[0])
        from = top ? jpatcher_get_name(top) : nullptr;
    const char *name = from && from->s_name[0] ? from->s_name : "untitled patcher";
    char text[2200];
    std::snprintf(text, sizeof text, "Untitled Snippet (from %s)", name);
    dictionary_appendstring(info, sym("name"), text);
}

void fill_type(t_object *patcher, t_symbol *ns, t_dictionary *info)
{
    const char *type = nullptr;
    if (ns == sym("box")) {
        // A missing type is what marks an ordinary snippet: the fit test accepts it in patchers
        // outside the two tyx name spaces. An old entry must therefore go, or the snippet would be
        // judged by it.
        dictionary_deleteentry(info, sym("type"));
        return;
    }
    if (ns == sym("dsp.tyx"))
        type = "tyxaudio";
    else if (ns == sym("zin.tyx"))
        type = "tyxzindle";
    else if (ns == sym("quop"))
        type = "quop";
    if (type)
        dictionary_appendstring(info, sym("type"), type);
    else
        object_error(patcher, "unknown class name space %s", ns ? ns->s_name : "");
}

void fill_objects(const std::vector<t_object *> &boxes, t_dictionary *info)
{
    std::vector<t_symbol *> seen;
    std::string joined;
    for (t_object *box : boxes) {
        t_symbol *cls = class_of(box);
        // Each class is listed once, where it first appears: two "cycle~" boxes and a "dac~" give
        // "cycle~, dac~". Symbols are unique, so comparing pointers compares names.
        if (!cls || std::find(seen.begin(), seen.end(), cls) != seen.end())
            continue;
        seen.push_back(cls);
        joined += (joined.empty() ? "" : ", ") + std::string(cls->s_name);
    }
    dictionary_appendstring(info, sym("objects"), joined.c_str());
}

void fill_description(t_object *patcher, t_object *view, const std::vector<t_object *> &boxes, t_dictionary *info)
{
    if (dictionary_hasentry(info, sym("description")))
        return;
    std::vector<t_atom> av(boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i)
        atom_setobj(&av[i], boxes[i]);
    t_rect span{};
    if (!av.empty())
        jpatcher_boxspan(patcher, view, static_cast<long>(av.size()), av.data(), &span);
    // Converting a double outside the range of int is undefined, so sizes beyond a billion either
    // way, and NaN, become 0. Others lose their fraction: 120.7 by 40 with one box reads "120 x
    // 40, containing 1 object".
    auto whole = [](double d) { return d > -1e9 && d < 1e9 ? static_cast<int>(d) : 0; };
    const long n = static_cast<long>(boxes.size());
    char text[160];
    std::snprintf(text, sizeof text, "%d x %d, containing %ld %s", whole(span.width), whole(span.height), n,
                  n == 1 ? "object" : "objects");
    dictionary_appendstring(info, sym("description"), text);
}

t_atom_long getsnippetinfo_method(t_object *patcher, t_object *view, t_dictionary *info, long count, t_atom *boxes)
{
    return jpatcher_getsnippetinfo(patcher, view, info, count, boxes);
}

// The one kept answer of the fit test.
struct {
    // Null means that no answer is kept; the fit test turns away a null patcher before it
    // compares, so null never matches.
    t_object *patcher = nullptr;
    // Room for the 512 characters the fit test compares and the closing zero.
    char name[513] = "";
    long answer = 0;
} s_fit;

// The "type" of a snippet file's information; false when the file cannot
// be found or read or has no "patcher" or "snippetinfo".
bool snippet_filetype(const char *plain, std::string &type, bool &hastype)
{
    char name[KIV_PATH_CHARS] = "";
    strncpy_zero(name, plain, sizeof name);
    short path = 0;
    t_fourcc found = 0;
    t_fourcc types[1] = {fileformat_fourcc("mSnp")};
    // Asking for this one type means a file of another kind with the same name is not taken for a
    // snippet.
    if (locatefile_extended(name, &path, &found, types, 1) != 0)
        return false;
    t_dictionary *d = nullptr;
    if (dictionary_read(name, path, &d) != 0 || !d)
        return false;
    t_object *patcher = nullptr, *info = nullptr;
    bool ok = dictionary_getdictionary(d, sym("patcher"), &patcher) == 0 && patcher &&
              dictionary_getdictionary(reinterpret_cast<t_dictionary *>(patcher), sym("snippetinfo"), &info) == 0 &&
              info;
    const char *text = nullptr;
    hastype = ok && dictionary_hasentry(reinterpret_cast<t_dictionary *>(info), sym("type")) &&
              dictionary_getstring(reinterpret_cast<t_dictionary *>(info), sym("type"), &text) == 0 && text;
    // The text is copied into the caller's string before the dictionary it was read from is freed.
    // The nested dictionaries belong to that one and are not freed separately.
    type = hastype ? text : "";
    object_free(d);
    return ok;
}

void jpatcher_register_snippet(t_kivclass *c)
{
    classbuild<t_object> b(c);
    b.addmethod<getsnippetinfo_method, A_CANT>("getsnippetinfo");
}

// Initialising this constant is what performs the registration as the program loads; the comma
// expression only gives it a value to hold.
[[maybe_unused]] const bool s_registered =
    (register_class_registration_hook("jpatcher", KIV_CLASSHOOK_JPATCHER_SNIPPET, jpatcher_register_snippet), true);

// Snippet files are known by their suffix, so that a dragged one has the
// snippets' role and the lookups that ask for the type find it.
void snippet_fileformat_step()
{
    fileformat_add(sym(".kivsnip"), fileformat_fourcc("mSnp"), 0, sym("Kiv snippet"), sym("snippetfile"));
}

// The suffix is added in a named startup step rather than at load time, so it runs in its ranked
// place among the host's steps.
[[maybe_unused]] const long s_step = kiv_host_addstep_named(KIV_HOST_STARTUP, KIV_HOST_RANK_UI + 41,
                                                            "snippet_fileformat", nullptr, 0, snippet_fileformat_step);

}  // namespace

t_atom_long jpatcher_getsnippetinfo(t_object *patcher, t_object *view, t_dictionary *info, long count, t_atom *boxes)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!patcher || !info)
        return 0;
    // Without a view the patcher's first one is used. If there is none either, the entries are
    // still written and the picture becomes the placeholder.
    if (!view)
        view = jpatcher_get_firstview(patcher);
    const std::vector<t_object *> list = boxes_of(patcher, count, boxes);
    t_symbol *ns = jdrag_classnamespace(patcher);
    fill_name(patcher, info);
    fill_type(patcher, ns, info);
    fill_objects(list, info);
    if (!dictionary_hasentry(info, sym("tags")))
        dictionary_appendstring(info, sym("tags"), tags_for(list, ns).c_str());
    fill_description(patcher, view, list, info);
    std::string image = boxes_image(view, list);
    // The type was handled by name space above; this entry and "objects" are written anew each
    // time, unlike name, tags and description.
    dictionary_appendstring(info, sym("image"), image.empty() ? snippet_placeholderimage().c_str() : image.c_str());
    return 0;
}

long jpatcher_wantsdrag_snippet(t_object *patcher, t_object *drag)
{
    KIV_ASSERT_MAIN_THREAD();
    // Only item 0 is judged, so the first file speaks for the whole drag.
    const char *plain = drag ? jdrag_getitemstring(drag, 0, 0, 0) : nullptr;
    if (!patcher || !plain)
        return 0;
    // The same question about the same patcher and name is answered without reading the file
    // again.
    if (s_fit.patcher == patcher && std::strncmp(s_fit.name, plain, 512) == 0)
        return s_fit.answer;
    std::string type;
    bool hastype = false;
    if (!snippet_filetype(plain, type, hastype)) {
        // A file that can't be read leaves nothing kept, so the next question tries the file again
        // instead of repeating the refusal.
        snippet_clearfitcache();
        return 0;
    }
    t_symbol *ns = jdrag_classnamespace(patcher);
    long answer = 0;
    if (ns == sym("dsp.tyx"))
        answer = hastype && type == "tyxaudio";
    else if (ns == sym("zin.tyx"))
        answer = hastype && type == "tyxzindle";
    else
        answer = !hastype || type.compare(0, 3, "tyx") != 0;
    s_fit.patcher = patcher;
    strncpy_zero(s_fit.name, plain, 513);
    s_fit.answer = answer;
    return answer;
}

void snippet_clearfitcache()
{
    s_fit.patcher = nullptr;
    s_fit.name[0] = 0;
    s_fit.answer = 0;
}

void jpatcher_snippet_drop(t_object *patcher, t_object *drag, long, t_object *view, const char *name)
{
    KIV_ASSERT_MAIN_THREAD();
    // A name without a slash is not a path and is ignored. The index is not used, so several
    // snippets dropped together would share one position.
    if (!patcher || !drag || !name || !std::strchr(name, '/'))
        return;
    double x = 0, y = 0;
    jdrag_getlocation(drag, nullptr, &x, &y);
    // The paste position lies 10 units left of and above the drop point.
    x -= 10;
    y -= 10;
    char absolute[KIV_PATH_CHARS] = "";
    // If the path can't be made absolute, the name is used as it came.
    if (path_nameconform(name, absolute, PATH_STYLE_NATIVE, PATH_TYPE_ABSOLUTE) != 0 || !absolute[0])
        strncpy_zero(absolute, name, sizeof absolute);
    auto *c = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(patcher));
    if (!c)
        return;
    // The controller is given the view only for the length of the paste and is cleared afterwards,
    // so it holds no pointer to the view once this returns.
    jpatchercontroller_setpatcherview(c, view);
    jpatchercontroller_pastefileat(c, absolute, x, y);
    jpatchercontroller_setpatcherview(c, nullptr);
}

std::string snippet_locatequery(t_dictionary *d)
{
    if (!d)
        return "";
    std::string condition;
    t_atom_long id = 0;
    const char *name = nullptr;
    // A nonzero id wins over the name, and 0 counts as no id. Id 12 gives the condition "_id IS
    // 12"; with neither id nor name the whole query is empty.
    if (dictionary_getlong(d, sym("id"), &id) == 0 && id != 0) {
        condition = " AND _id IS " + std::to_string(id);
    } else if (dictionary_hasentry(d, sym("name")) && dictionary_getstring(d, sym("name"), &name) == 0 && name) {
        // A quote in the name is doubled, so the name stays one text.
        std::string quoted;
        for (const char *p = name; *p; ++p)
            quoted += *p == '"' ? std::string("\"\"") : std::string(1, *p);
        condition = " AND _name IS \"" + quoted + "\"";
    } else {
        return "";
    }
    return "SELECT _filename, _path FROM _things WHERE _kind IS 'snippetfile' AND _status IS ''" + condition;
}

long snippet_locate(t_dictionary *d, char *name, short *path)
{
    // Both results are cleared before the failure is returned, so a caller that reads them anyway
    // finds an empty name and path 0.
    if (name)
        name[0] = 0;
    if (path)
        *path = 0;
    // Without a file database the query has nowhere to go.
    (void)snippet_locatequery(d);
    return -1;
}

long snippet_exists_forobjectname(const char *) { return 0; }

// The file browser is not part of the program: there is nothing to show in.
void snippet_showbrowserforname(const char *) {}

void snippet_showbrowserforid(t_atom_long) {}

long snippet_pathisreadonly(short path)
{
    short user = path_userkivfolder();
    short own = 0;
    // Read-only is the answer whenever the question can't be settled: no user folder, no
    // "snippets" folder in it, or a path that can't be turned into text.
    if (!user || path_getpath(user, "snippets", &own) != 0 || !own)
        return 1;
    char folder[KIV_PATH_CHARS] = "", mine[KIV_PATH_CHARS] = "";
    if (path_topathname(path, "", folder) != 0 || path_topathname(own, "", mine) != 0)
        return 1;
    std::string f = folder, m = mine;
    // Closing slashes are dropped on both sides, so the same folder compares equal however it was
    // written.
    if (!m.empty() && m.back() == '/')
        m.pop_back();
    if (!f.empty() && f.back() == '/')
        f.pop_back();
    // Writable means the user's snippets folder or anything below it. The slash added to the
    // prefix keeps a neighbour such as "snippets2" from matching "snippets".
    return f == m || f.compare(0, m.size() + 1, m + "/") == 0 ? 0 : 1;
}

long patcherview_savesnippetwithname(t_object *, const char *) { return -1; }

const std::string &snippet_placeholderimage()
{
    // Drawn once: a pale square framed in grey with a darker inner box,
    // standing for a patch.
    static const std::string text = [] {
        std::string made;
        t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 256, 256);
        // An empty result is kept like any other, because the static is initialised once; later
        // calls return it without trying again.
        if (!s)
            return made;
        if (t_jgraphics *g = jgraphics_create(s)) {
            jgraphics_set_source_rgba(g, 0.93, 0.93, 0.93, 1);
            jgraphics_paint(g);
            jgraphics_set_source_rgba(g, 0.6, 0.6, 0.6, 1);
            jgraphics_set_line_width(g, 4);
            // The line is 4 wide and centred on the rectangle's edge, so starting at 2 with a size
            // of 252 makes the frame cover 0 to 4 and 252 to 256, flush with the image.
            jgraphics_rectangle(g, 2, 2, 252, 252);
            jgraphics_stroke(g);
            jgraphics_set_source_rgba(g, 0.35, 0.35, 0.35, 1);
            // Centred in the 256 square: 64 is left on both sides of the 128 width, and 104 above
            // and below the 48 height.
            jgraphics_rectangle(g, 64, 104, 128, 48);
            jgraphics_fill(g);
            // The drawing context is closed before the surface is encoded.
            jgraphics_destroy(g);
        }
        made = base64_of_png(s);
        jgraphics_surface_destroy(s);
        return made;
    }();
    return text;
}
