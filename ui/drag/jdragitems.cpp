// The items the program makes for what arrives from outside a drag
// source: files from the desktop, texts and URLs from other applications,
// and colours. Each class is registered on first use; the shared drag's
// key keeps the same items for the same content during a hover.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/charset.h"
#include "kiv/class.h"
#include "kiv/clipboardtext.h"
#include "kiv/fileformat.h"
#include "kiv/jcolorattr.h"
#include "kiv/kivstring.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "kiv/sysmem.h"
#include "ui/drag/jdrag_internal.h"

namespace {

// gensym gives equal strings the same symbol, so the code can compare symbols with == instead of
// comparing text.
t_symbol *sym(const char *s) { return gensym(s); }

// ---- "filedrag" ----

struct t_filedrag {
    // The object header stays the first member, because items are allocated and handed out as
    // t_object pointers and cast back to this struct.
    t_object ob;
    t_symbol *dragrole;
    t_symbol *name;
    // The hash key of the whole path list, so items of one file drag share the same value.
    t_symbol *key;
};

void *filedrag_new() { return object_alloc(class_findbyname(sym("nobox"), sym("filedrag"))); }
// Leaves *out untouched when the item has no name yet, so a caller should set it to a known value
// first.
void filedrag_getname(t_filedrag *x, t_symbol **out)
{
    if (out && x->name)
        *out = x->name;
}
// Reached through the "setname" message, which jdrag_path_process sends when a shorter name finds
// the same file.
void filedrag_setname(t_filedrag *x, t_symbol *name) { x->name = name; }

t_kivclass *filedrag_class()
{
    // A registered class is found by name and returned, so the building steps below run only when
    // the lookup fails.
    if (t_kivclass *c = class_findbyname(sym("nobox"), sym("filedrag")))
        return c;
    auto b = classbuild<t_filedrag>::make<filedrag_new, nullptr, A_CANT>("filedrag");
    b.addmethod<filedrag_getname, A_CANT>("getname");
    b.addmethod<filedrag_setname, A_CANT>("setname");
    class_addattr(b.klass(), attr_offset_new("dragrole", sym("symbol"), 0, nullptr, nullptr,
                                             offsetof(t_filedrag, dragrole)));
    // Registration comes after the methods and attributes are added, and it is what lets the
    // lookup at the top succeed on the next call.
    b.registerclass("nobox");
    return b.klass();
}

// ---- "urldrag" ----

struct t_urldrag {
    t_object ob;
    // Either "object" or "url", chosen from the text's prefix in jdrag_url_tostring;
    // urldrag_getname depends on it.
    t_symbol *dragrole;
    t_object *url;  // a string object, freed with the item
    // The part of the text after "object:", or the empty symbol for an ordinary URL.
    t_symbol *classname;
};

void *urldrag_new() { return object_alloc(class_findbyname(sym("nobox"), sym("urldrag"))); }
void urldrag_free(t_urldrag *x)
{
    // The string is missing if the item is freed before jdrag_url_tostring has given it one.
    if (x->url)
        object_free(x->url);
}
// Writes a class name only for the "object" role; in other cases it writes the empty symbol.
// Unlike filedrag_getname, it sets *out whenever out is given.
void urldrag_getname(t_urldrag *x, t_symbol **out)
{
    if (out)
        *out = x->dragrole == sym("object") && x->classname ? x->classname : sym("");
}

t_kivclass *urldrag_class()
{
    if (t_kivclass *c = class_findbyname(sym("nobox"), sym("urldrag")))
        return c;
    auto b = classbuild<t_urldrag>::make<urldrag_new, urldrag_free, A_CANT>("urldrag");
    b.addmethod<urldrag_getname, A_CANT>("getname");
    class_addattr(b.klass(), attr_offset_new("dragrole", sym("symbol"), 0, nullptr, nullptr,
                                             offsetof(t_urldrag, dragrole)));
    class_addattr(b.klass(), attr_offset_new("url", sym("object"), 0, nullptr, nullptr, offsetof(t_urldrag, url)));
    b.registerclass("nobox");
    return b.klass();
}

// The pointer belongs to the item's string object and must not be kept beyond it. An item without
// a string reads as empty text, so the result can go straight to strcmp.
const char *urltext(t_urldrag *x)
{
    return x->url ? string_getptr(reinterpret_cast<t_string *>(x->url)) : "";
}

// ---- "colordrag" ----

struct t_colordrag {
    t_object ob;
    t_symbol *dragrole;
    // The length of the colour array as the "color" attribute sees it; jdrag_color_tostring sets
    // it to 4 along with the values.
    long colorcount;
    // Red, green, blue, alpha, in that order. The text form differs, since colourtext puts alpha
    // first.
    double color[4];
    char dynamic_mode;
    t_symbol *dynamic_name;
    char dynamic_on;
    t_symbol *key;
    // Not part of the key, so a drag found again by its key can need a new label.
    t_symbol *label;
};

void *colordrag_new() { return object_alloc(class_findbyname(sym("nobox"), sym("colordrag"))); }

t_kivclass *colordrag_class()
{
    if (t_kivclass *c = class_findbyname(sym("nobox"), sym("colordrag")))
        return c;
    auto b = classbuild<t_colordrag>::make<colordrag_new, nullptr, A_CANT>("colordrag");
    t_kivclass *c = b.klass();
    class_addattr(c, attr_offset_new("dragrole", sym("symbol"), 0, nullptr, nullptr, offsetof(t_colordrag, dragrole)));
    // The array attribute takes two offsets, one for the count and one for the values, and sets
    // them through the toolkit's RGBA setter rather than plain storage.
    class_addattr(c, attr_offset_array_new("color", sym("float64"), 4, 0, nullptr,
                                           classbuild<t_object>::setter<jgraphics_attr_setrgba>(),
                                           offsetof(t_colordrag, colorcount), offsetof(t_colordrag, color)));
    class_attr_addattr_parse(c, "color", "paint", sym("long"), 0, "1");
    class_addattr(c, attr_offset_new("dynamic_mode", sym("char"), 0, nullptr, nullptr,
                                     offsetof(t_colordrag, dynamic_mode)));
    class_addattr(c, attr_offset_new("dynamic_name", sym("symbol"), 0, nullptr, nullptr,
                                     offsetof(t_colordrag, dynamic_name)));
    class_addattr(c, attr_offset_new("dynamic_on", sym("char"), 0, nullptr, nullptr, offsetof(t_colordrag, dynamic_on)));
    class_addattr(c, attr_offset_new("label", sym("symbol"), 0, nullptr, nullptr, offsetof(t_colordrag, label)));
    b.registerclass("nobox");
    return c;
}

// The colour as the toolkit writes it: ARGB in lower-case hex without
// leading zeros.
std::string colourtext(double r, double g, double b, double a)
{
    // Clamps to 0..1 and rounds to the nearest byte: 0.5 gives 127.5 + 0.5 = 128, or 80 in hex.
    auto byte = [](double v) {
        v = v < 0 ? 0 : (v > 1 ? 1 : v);
        return static_cast<unsigned>(v * 255.0 + 0.5);
    };
    // Alpha takes the top byte, so opaque red is ffff0000. With alpha 0 the leading zeros vanish,
    // and fully transparent blue becomes just "ff".
    const unsigned long argb = (static_cast<unsigned long>(byte(a)) << 24) | (byte(r) << 16) | (byte(g) << 8) | byte(b);
    char text[16];
    std::snprintf(text, sizeof text, "%lx", argb);
    return text;
}

}  // namespace

// ---- Files ----

std::string jdrag_filekey(const std::vector<std::string> &paths)
{
    // Each path ends with a NUL byte, which no path holds: {"/a/b", "/c"}
    // and {"/a/b/c"} then differ, as do {""} and {"", ""}.
    std::string joined;
    for (const std::string &path : paths) {
        joined += path;
        joined.push_back('\0');
    }
    // Only an empty list gets here with nothing joined; a list holding one empty path still has
    // its NUL byte and is hashed.
    if (joined.empty())
        return "";
    char *hex = nullptr;
    std::string key;
    // If hashing fails, the key stays empty. The digest is copied into the string before its
    // buffer is freed below.
    if (md5_hash(joined.data(), static_cast<long>(joined.size()), &hex) == 0 && hex)
        key = hex;
    sysmem_freeptr(hex);
    return key;
}

namespace {

// The path in the program's form: valid UTF-8 (composed), at most 2,047
// bytes, slash style from the boot volume.
std::string conformname(const std::string &path)
{
    std::string text = path;
    char *composed = nullptr;
    // On failure the path goes on in its given form instead of being dropped.
    if (kivstring_conform(text.c_str(), static_cast<long>(text.size()), &composed, nullptr) && composed) {
        text = composed;
        sysmem_freeptr(composed);
    }
    char bounded[kJdragItemNameSize];
    jdrag_copybounded(bounded, sizeof bounded, text.c_str());
    char conformed[kJdragItemNameSize];
    // An error or an empty result falls back to the bounded text, so the item still gets a usable
    // name.
    if (path_nameconform(bounded, conformed, PATH_STYLE_SLASH, PATH_TYPE_BOOT) == 0 && conformed[0])
        return conformed;
    return bounded;
}

// A full path is split into folder and file name and its kind read from there. Other names go
// through the file search, and whatever neither way can classify becomes a plain "file".
t_symbol *filerole(const std::string &name)
{
    char filename[kJdragItemNameSize] = {0};
    short folder = 0;
    t_symbol *kind = nullptr;
    if (path_frompathname(name.c_str(), &folder, filename) == 0 && folder && filename[0]) {
        filekind_getname(filename, folder, &kind);
    } else {
        // The search works on a writable copy, and the kind is then read from that buffer together
        // with the folder found.
        char lookup[kJdragItemNameSize];
        jdrag_copybounded(lookup, sizeof lookup, name.c_str());
        t_fourcc type = 0;
        if (locatefile_extended(lookup, &folder, &type, nullptr, 0) == 0)
            filekind_getname(lookup, folder, &kind);
    }
    // The plain "file" role still matches a rule in the patcher's later table, so an unrecognised
    // file can be dropped as a message box.
    return kind ? kind : sym("file");
}

}  // namespace

// The same paths in the same order give the same key, so repeated calls during a hover can return
// the drag already built. Swapping two paths changes the key.
t_jdrag *jdrag_filedrag(const std::vector<std::string> &paths, char *isnew)
{
    const std::string key = jdrag_filekey(paths);
    t_symbol *k = gensym(key.c_str());
    char fresh = 0;
    t_jdrag *drag = jdrag_newhash(k, &fresh);
    // Set before the early return, so the caller also learns that an existing drag was reused.
    if (isnew)
        *isnew = fresh;
    // A drag that is not fresh already has its items; going on would add them a second time.
    if (!drag || !fresh)
        return drag;
    t_kivclass *c = filedrag_class();
    for (const std::string &path : paths) {
        const std::string name = conformname(path);
        auto *item = static_cast<t_filedrag *>(object_alloc(c));
        if (!item)
            continue;
        // Name and role are filled in before the item is handed to the drag. The role is worked
        // out from the conformed name, not the raw path.
        item->key = k;
        item->name = gensym(name.c_str());
        item->dragrole = filerole(name);
        jdrag_addowned(drag, &item->ob);
    }
    return drag;
}

// Shortens file names where that is harmless. If searching for the bare name "b.txt" leads to the
// very folder in the item's path, the item is renamed "b.txt"; if the search finds another
// folder's copy first, the full path stays.
void jdrag_path_process(t_jdrag *drag)
{
    const long n = jdrag_itemcount(&drag->ob);
    for (long i = 0; i < n; ++i) {
        t_object *o = jdrag_getobject(&drag->ob, i);
        if (!o || object_classname(o) != sym("filedrag"))
            continue;
        const std::string name = jdrag_itemname(&drag->ob, i)->s_name;
        char filename[kJdragItemNameSize] = {0};
        short folder = 0;
        if (path_frompathname(name.c_str(), &folder, filename) != 0 || !filename[0]) {
            // A folder of 0 makes the test below fail, so a name that cannot be split is left as
            // it is.
            folder = 0;
            jdrag_copybounded(filename, sizeof filename, name.c_str());
        }
        char found[kJdragItemNameSize];
        jdrag_copybounded(found, sizeof found, filename);
        short foundfolder = 0;
        t_fourcc type = 0;
        // The search returns 0 on success. Comparing the folders is what keeps a file of the same
        // name elsewhere from replacing the dragged one.
        if (locatefile_extended_flags(found, &foundfolder, &type, nullptr, 0,
                                      LOCATEFILE_NOCOLLECTIVES | LOCATEFILE_NODEFAULTPATH) == 0 &&
            found[0] && folder && foundfolder == folder)
            object_method(o, sym("setname"), gensym(found));
    }
}

// ---- Colours and texts ----

const char *jdrag_color_tostring(t_symbol *label, long dynamicmode, t_symbol *dynamicname, long dynamicon,
                                 double red, double green, double blue, double alpha)
{
    // Fetched up front so that the class is registered before any item is allocated from it.
    t_kivclass *c = colordrag_class();
    std::string key = colourtext(red, green, blue, alpha);
    if (dynamicmode) {
        // Each part joins only while the key stays under 128 bytes.
        const std::string parts[] = {"|", dynamicname ? dynamicname->s_name : "", "|", "1"};
        // Opaque red with the dynamic name "accent" gives the key "ffff0000|accent|1". Without a
        // dynamic mode the key is the colour alone.
        for (const std::string &part : parts)
            if (key.size() + part.size() + 1 <= 128)
                key += part;
    }
    t_symbol *k = gensym(key.c_str());
    char fresh = 0;
    t_jdrag *drag = jdrag_newhash(k, &fresh);
    if (!drag)
        return "";
    if (fresh) {
        auto *item = static_cast<t_colordrag *>(object_alloc(c));
        if (item) {
            item->dragrole = sym("color");
            item->colorcount = 4;
            item->color[0] = red;
            item->color[1] = green;
            item->color[2] = blue;
            item->color[3] = alpha;
            item->dynamic_mode = dynamicmode ? 1 : 0;
            item->dynamic_name = dynamicname ? dynamicname : sym("");
            item->dynamic_on = dynamicon ? 1 : 0;
            item->key = k;
            item->label = label ? label : sym("");
            jdrag_addowned(drag, &item->ob);
        }
    } else if (t_object *first = jdrag_getobject(&drag->ob, 0)) {
        // The label is not in the key, so a reused drag may carry an earlier caller's label and is
        // updated here.
        object_attr_setsym(first, sym("label"), label ? label : sym(""));
    }
    return jdrag_tostring(drag);
}

const char *jdrag_url_tostring(const char *text)
{
    t_kivclass *c = urldrag_class();
    if (!text)
        text = "";
    // If the shared drag already starts with an item for this exact text, it is used again, so a
    // hover does not make a new drag on each call. The class is checked before the cast to
    // t_urldrag.
    if (t_jdrag *shared = jdrag_shared()) {
        t_object *first = jdrag_getobject(&shared->ob, 0);
        if (first && object_classname(first) == sym("urldrag") &&
            std::strcmp(urltext(reinterpret_cast<t_urldrag *>(first)), text) == 0)
            return jdrag_tostring(shared);
    }
    auto *item = static_cast<t_urldrag *>(object_alloc(c));
    t_jdrag *drag = jdrag_new();
    if (!item || !drag)
        return drag ? jdrag_tostring(drag) : "";
    static const char kPrefix[] = "object:";
    // The size less one leaves out the closing NUL and compares seven characters. "object:button"
    // gets the role "object" and the class name "button".
    if (std::strncmp(text, kPrefix, sizeof kPrefix - 1) == 0) {
        item->dragrole = sym("object");
        item->classname = gensym(text + sizeof kPrefix - 1);
    } else {
        item->dragrole = sym("url");
        item->classname = sym("");
    }
    // The whole text is stored, prefix included, because the reuse check above compares against
    // the whole text.
    item->url = reinterpret_cast<t_object *>(string_new(text));
    jdrag_addowned(drag, &item->ob);
    return jdrag_tostring(drag);
}

std::string jdrag_interpretText(const std::string &text)
{
    static const char kColor[] = "color:";
    if (text.compare(0, sizeof kColor - 1, kColor) == 0) {
        // The number follows the first "color: " (with its blank); without
        // one the colour is 0: transparent black.
        unsigned long argb = 0;
        // For "color: 80ff0000" the search gives 0, and skipping the seven characters of "color: "
        // leaves 80ff0000 to parse as hex.
        const size_t at = text.find("color: ");
        if (at != std::string::npos)
            argb = std::strtoul(text.c_str() + at + 7, nullptr, 16) & 0xffffffffUL;
        // 80ff0000 gives alpha 128/255, about 0.502, and red 1.0. colourtext rounds these back to
        // the same bytes, so the key matches the number that was read.
        const double a = ((argb >> 24) & 0xff) / 255.0, r = ((argb >> 16) & 0xff) / 255.0,
                     g = ((argb >> 8) & 0xff) / 255.0, b = (argb & 0xff) / 255.0;
        return jdrag_color_tostring(sym(""), 0, sym(""), 0, r, g, b, a);
    }
    return jdrag_url_tostring(text.c_str());
}
