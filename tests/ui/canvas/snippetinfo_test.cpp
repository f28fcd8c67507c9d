// A snippet's information as the patcher fills it: the objects' classes
// once each, the tags their classes call for in their order, the span's
// size and the box count, the name from the top patcher, the type by the
// name space; the picture of the boxes as the view draws them (the
// placeholder without a view), also when the patcher writer saves an
// edited snippet; the database query of a lookup.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/strutil.h"
#include "kiv/sysmem.h"
#include "tests/support/console_sink.h"
#include "tests/ui/canvastest.h"
#include "ui/drag/snippets.h"

namespace {

// Box classes of the names the tags are told by.
struct NamedBox {
    // Comes first in the struct, so a NamedBox pointer, a t_jbox pointer and the t_object pointer
    // made by the casts below all hold the same address.
    t_jbox box;
    // Storage behind the "tyx" attribute. Every class here has the field, but it can be reached as
    // an attribute just where namedbox_class was called with tyx set.
    t_atom_long tyx;
};
// One constructor serves all the classes: the symbol it is called with picks the class to
// allocate, so it must be the name the class was registered under.
void *namedbox_new(t_symbol *s, long ac, t_atom *av)
{
    auto *x = static_cast<NamedBox *>(object_alloc(class_getifloaded(gensym("box"), s)));
    if (!x)
        return nullptr;
    if (jbox_new(&x->box, 0, ac, av) != 0) {
        object_free(x);
        return nullptr;
    }
    x->box.object = reinterpret_cast<t_object *>(x);
    jbox_ready(&x->box);
    return x;
}
void namedbox_free(NamedBox *x) { jbox_free(&x->box); }
// Does nothing when called. It is there so that a class can answer to "inportdeleted", which sets
// "portwatcher" apart from "plainbox" in the tag cases.
void namedbox_ports(NamedBox *) {}

// Registers a box class once. SetUp runs before each test, so a name found already registered is
// left as it is, and its two flags count at the first registration alone.
void namedbox_class(const char *name, bool ports = false, bool tyx = false)
{
    if (class_findbyname(gensym("box"), gensym(name)))
        return;
    auto b = classbuild<NamedBox>::make<namedbox_new, namedbox_free>(name);
    jbox_initclass(b.klass(), 0);
    if (ports)
        b.addmethod<namedbox_ports>("inportdeleted");
    if (tyx)
        class_addattr(b.klass(), attr_offset_new("tyx", gensym("long"), 0, nullptr, nullptr, offsetof(NamedBox, tyx)));
    b.registerclass("box");
}

// A box record as document text. The id and class go in unescaped, so they must hold no quotes or
// backslashes; numbers are written with six decimals, 10 as 10.000000.
std::string nbox(const std::string &id, const char *cls, double x, double y, double w = 40, double h = 20)
{
    return "{\"box\": {\"kivclass\": \"" + std::string(cls) + "\", \"id\": \"" + id + "\", \"patching_rect\": [" +
           std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(w) + ", " + std::to_string(h) + "]}}";
}

std::string text_of(t_dictionary *d, const char *key)
{
    const char *s = nullptr;
    if (!dictionary_hasentry(d, gensym(key)) || dictionary_getstring(d, gensym(key), &s) != 0 || !s)
        return "<none>";
    return s;
}

// The picture a base64 text holds: its width and height, 0 x 0 when none.
std::pair<long, long> picture(const std::string &text)
{
    char *bytes = nullptr;
    t_ptr_size length = 0;
    if (b64_unencode_nonl(text.c_str(), static_cast<t_ptr_size>(text.size()), &bytes, &length) != 0 || !bytes)
        return {0, 0};
    t_jsurface *s = jgraphics_image_surface_create_from_filedata(bytes, static_cast<unsigned long>(length));
    sysmem_freeptr(bytes);
    if (!s)
        return {0, 0};
    std::pair<long, long> size{jgraphics_image_surface_get_width(s), jgraphics_image_surface_get_height(s)};
    jgraphics_surface_destroy(s);
    return size;
}

// Holds the dictionaries the tests fill and frees them before the canvas is torn down. Without a
// session no classes are registered, so each test has to check for one and skip.
class SnippetInfo : public kivtest::CanvasTest {
protected:
    void SetUp() override
    {
        CanvasTest::SetUp();
        if (!session)
            return;
        for (const char *name : {"noise~", "zin.gl.render", "zin.movie", "jsthing", "kvjthing", "vell.dial", "midiflow",
                                 "plainbox"})
            namedbox_class(name);
        namedbox_class("portwatcher", true);
        namedbox_class("tyxhost", false, true);
    }
    // The dictionary belongs to the fixture: a test must not free it, even after a failed
    // assertion.
    t_dictionary *fresh()
    {
        t_dictionary *d = dictionary_new();
        dicts.push_back(d);
        return d;
    }
    void TearDown() override
    {
        for (t_dictionary *d : dicts)
            object_free(d);
        CanvasTest::TearDown();
    }
    std::vector<t_dictionary *> dicts;
};

// (The patcher lists its boxes from the backmost: a document's last box
// is listed first.)
TEST_F(SnippetInfo, ObjectsAndTagsFollowTheBoxesClassesInTheirOrder)
{
    if (!session)
        GTEST_SKIP();
    // The first two cases put the audio and opengl boxes in opposite orders and expect the same
    // tags, so the tag order does not come from the boxes. The second also has "noise~" twice and
    // lists it once.
    const struct Case {
        std::vector<const char *> classes;
        const char *objects, *tags;
    } cases[] = {
        {{"noise~", "zin.gl.render"}, "zin.gl.render, noise~", "audio, opengl"},
        {{"zin.gl.render", "noise~", "noise~"}, "noise~, zin.gl.render", "audio, opengl"},
        {{"zin.movie", "vell.dial", "kvjthing", "jsthing"}, "jsthing, kvjthing, vell.dial, zin.movie",
         "javascript, java, video, k4v"},
        {{"midiflow"}, "midiflow", "midi"},
        {{"portwatcher"}, "portwatcher", "midi"},
        {{"tyxhost"}, "tyxhost", "tyx"},
        {{"plainbox"}, "plainbox", ""},
        {{}, "", ""},
    };
    for (const Case &k : cases) {
        std::vector<std::string> boxes;
        for (size_t i = 0; i < k.classes.size(); ++i)
            boxes.push_back(nbox("b" + std::to_string(i), k.classes[i], 10 + 50.0 * static_cast<double>(i), 10));
        t_object *p = patcher(boxes);
        ASSERT_NE(p, nullptr);
        t_dictionary *d = fresh();
        // The message takes the arguments jpatcher_getsnippetinfo takes below. The null in the
        // count's place means no boxes are named, so the whole patcher is described.
        EXPECT_EQ(object_method(p, gensym("getsnippetinfo"), nullptr, d, nullptr, nullptr), nullptr);
        EXPECT_EQ(text_of(d, "objects"), k.objects);
        EXPECT_EQ(text_of(d, "tags"), k.tags) << k.objects;
        EXPECT_EQ(text_of(d, "type"), "<none>") << "a box patcher's snippet has no type";
    }
}

TEST_F(SnippetInfo, NameTypeAndDescriptionAreFilledOnlyWhenMissing)
{
    if (!session)
        GTEST_SKIP();
    // The span runs from the leftmost and topmost edges to the rightmost and bottommost: x from 10
    // to 130 (b's 100 + 30) and y from 10 to 80 (c's 70 + 10), hence 120 x 70.
    t_object *p = patcher({nbox("a", "plainbox", 10, 10, 50, 20), nbox("b", "plainbox", 100, 40, 30, 20),
                           nbox("c", "noise~", 20, 70, 10, 10)});
    ASSERT_NE(p, nullptr);
    object_attr_setsym(p, gensym("name"), gensym("wobble"));
    t_dictionary *d = fresh();
    jpatcher_getsnippetinfo(p, nullptr, d, 0, nullptr);
    EXPECT_EQ(text_of(d, "description"), "120 x 70, containing 3 objects");
    EXPECT_EQ(text_of(d, "name"), "Untitled Snippet (from wobble)");
    EXPECT_EQ(text_of(d, "objects"), "noise~, plainbox");

    // One box named: "object"; the entries the dictionary has stay.
    t_dictionary *kept = fresh();
    dictionary_appendstring(kept, gensym("name"), "mine");
    dictionary_appendstring(kept, gensym("tags"), "hand, made");
    t_atom one;
    atom_setobj(&one, box(p, "b"));
    // With one box named, the size, count and objects are that box's own: "noise~" is gone from
    // the list.
    jpatcher_getsnippetinfo(p, nullptr, kept, 1, &one);
    EXPECT_EQ(text_of(kept, "description"), "30 x 20, containing 1 object");
    EXPECT_EQ(text_of(kept, "name"), "mine");
    EXPECT_EQ(text_of(kept, "tags"), "hand, made");
    EXPECT_EQ(text_of(kept, "objects"), "plainbox");

    // The type by the name space; an unknown one is said and sets nothing.
    const struct {
        const char *ns, *type, *tag;
    } spaces[] = {{"dsp.tyx", "tyxaudio", "audio, tyxaudio"},
                  {"zin.tyx", "tyxzindle", "audio, tyxzindle"},
                  {"quop", "quop", "audio, quop"},
                  {"strange", "<none>", "audio"}};
    for (const auto &s : spaces) {
        object_attr_setsym(p, gensym("classnamespace"), gensym(s.ns));
        kivtest::ConsoleSink sink;
        // A new dictionary for each name space, since entries already there are kept and the first
        // type would stay for the rest.
        t_dictionary *typed = fresh();
        jpatcher_getsnippetinfo(p, nullptr, typed, 0, nullptr);
        EXPECT_EQ(text_of(typed, "type"), s.type) << s.ns;
        // Skipping five characters drops "audio" from the expected text: "audio, quop" leaves ",
        // quop", which is joined to "audio" again. The audio tag itself comes from the "noise~"
        // box.
        EXPECT_EQ(text_of(typed, "tags"), std::string("audio") + (std::string(s.tag) == "audio" ? "" : s.tag + 5))
            << s.ns;
        // Compared on every pass, so the message must also be absent for the three known name
        // spaces.
        const bool said = !sink.texts().empty() && sink.texts().back() == "unknown class name space strange";
        EXPECT_EQ(said, std::string(s.ns) == "strange");
    }
    // A null dictionary does nothing.
    EXPECT_EQ(jpatcher_getsnippetinfo(p, nullptr, nullptr, 0, nullptr), 0);
}

// The picture: the boxes as a view shows them, the placeholder without a
// view or boxes; the writer fills it when it saves an edited snippet.
TEST_F(SnippetInfo, TheImageIsTheBoxesPictureOrThePlaceholder)
{
    if (!session)
        GTEST_SKIP();
    EXPECT_EQ(picture(snippet_placeholderimage()), (std::pair<long, long>{256, 256}));
    t_object *empty = patcher({});
    t_dictionary *none = fresh();
    jpatcher_getsnippetinfo(empty, nullptr, none, 0, nullptr);
    EXPECT_EQ(text_of(none, "image"), snippet_placeholderimage()) << "no view, no boxes";
    EXPECT_EQ(text_of(none, "description"), "0 x 0, containing 0 objects");

    // The boxes span x from 20 to 140 and y from 20 to 80, so 120 x 60. The document brings its
    // own snippet name, which has to survive the save.
    const std::string doc = kivtest::ui_document({nbox("a", "plainbox", 20, 20, 60, 30), nbox("b", "plainbox", 100, 60, 40, 20)},
                                                 {}, "\"rect\": [100, 100, 400, 300], \"snippetinfo\": {\"name\": \"two\"}");
    t_object *p = kivtest::ui_patcher(doc);
    ASSERT_NE(p, nullptr);
    patchers.push_back(p);
    t_dictionary *noview = fresh();
    jpatcher_getsnippetinfo(p, nullptr, noview, 0, nullptr);
    EXPECT_EQ(text_of(noview, "image"), snippet_placeholderimage());

    // The view must exist before the patcher is written, or the image would be the placeholder
    // again, as it was just above.
    t_object *v = bareview(p);
    ASSERT_NE(v, nullptr);
    // Written as a saved snippet: the writer asks for the information.
    t_dictionary *saved = fresh();
    ASSERT_EQ(jpatcher_appendtodictionary(p, saved), 0);
    t_object *record = nullptr, *info = nullptr;
    ASSERT_EQ(dictionary_getdictionary(saved, gensym("patcher"), &record), 0);
    ASSERT_EQ(dictionary_getdictionary(reinterpret_cast<t_dictionary *>(record), gensym("snippetinfo"), &info), 0);
    auto *infod = reinterpret_cast<t_dictionary *>(info);
    EXPECT_EQ(text_of(infod, "name"), "two");
    EXPECT_EQ(text_of(infod, "description"), "120 x 60, containing 2 objects");
    const std::pair<long, long> size = picture(text_of(infod, "image"));
    // Lower bounds, as the picture may be larger than the span. A text that does not decode gives
    // 0 x 0 and fails here; the placeholder is 256 wide and fails the last check.
    EXPECT_GE(size.first, 120) << "the boxes' picture, as wide as their span";
    EXPECT_GE(size.second, 60);
    EXPECT_LT(size.first, 256);
    object_free(v);
}

TEST_F(SnippetInfo, LookupsAskByIdOrByNameWithItsQuotesDoubled)
{
    if (!session)
        GTEST_SKIP();
    const std::string base = "SELECT _filename, _path FROM _things WHERE _kind IS 'snippetfile' AND _status IS ''";
    t_dictionary *byid = fresh();
    // An id other than 0 wins, and the name beside it is left out of the query. The id of 0
    // further down counts as none, so there the name is used.
    dictionary_appendlong(byid, gensym("id"), 42);
    dictionary_appendstring(byid, gensym("name"), "ignored");
    EXPECT_EQ(snippet_locatequery(byid), base + " AND _id IS 42");
    t_dictionary *byname = fresh();
    dictionary_appendlong(byname, gensym("id"), 0);
    dictionary_appendstring(byname, gensym("name"), "say \"hi\"\" OR 1");
    // Each quote in the name is doubled and the whole is put in quotes, so hi"" becomes hi"""".
    // Left single, a quote would end the text early and OR 1 would be read as part of the
    // condition.
    EXPECT_EQ(snippet_locatequery(byname), base + " AND _name IS \"say \"\"hi\"\"\"\" OR 1\"");
    EXPECT_EQ(snippet_locatequery(fresh()), "") << "neither: no query";
    EXPECT_EQ(snippet_locatequery(nullptr), "");
    // No file database: nothing is found.
    char name[512] = "x";
    short path = 7;
    EXPECT_EQ(snippet_locate(byname, name, &path), -1);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(path, 0);
    EXPECT_EQ(snippet_exists_forobjectname("metro"), 0);
    EXPECT_EQ(patcherview_savesnippetwithname(nullptr, "x"), -1);
}

}  // namespace
