// The application object's documentation commands: the documentation
// browser at its pages, documents found along the search path, addresses
// handed to the system's web browser, and a web page in a patcher window
// of its own.
#include <cstring>
#include <string>

#include "app/appfunctions.h"
#include "shell/menus/interfacewindows.h"
#include "app/kivobject.h"
#include "app/kivobject_menu.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/atomtext.h"
#include "kiv/charset.h"
#include "kiv/classfactory.h"
#include "kiv/dictionary.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/strutil.h"
#include "kiv/sysmem.h"
#include "plugins/classhooks.h"

namespace {

// The maker's pages opened in the system's web browser.
constexpr const char *kSupportSite = "https://kiv-music.org";
constexpr const char *kSupportPage = "https://kiv-music.org/support";
constexpr const char *kCommunityPage = "https://kiv-music.org/community";

// The longest document name or address "showdoc" looks up.
constexpr size_t kDocNameMax = 2048;

// Packs the request into three atoms in a fixed order: address, kind, new-window flag. A null
// symbol is replaced by the empty one, so callers can leave out what they don't have and the
// positions still hold.
void open_browser(t_symbol *address, t_symbol *kind, bool newwindow)
{
    t_atom av[3];
    atom_setsym(av, address ? address : gensym(""));
    atom_setsym(av + 1, kind ? kind : gensym(""));
    atom_setlong(av + 2, newwindow ? 1 : 0);
    kivmenu_newbyname("unibrowser", 3, av);
}

// Tells apart messages that share a handler: "opendoc" asks for a new window by its name, while
// "showdoc" needs the Option key held down. Comparing pointers is enough because gensym gives one
// symbol per name.
bool newwindow_asked(t_symbol *msg)
{
    return msg == gensym("opendoc") || msg == gensym("openunibrowser") || OptionKeyDown();
}

// Goes through the object bound to "kiv" as a "launchbrowser" message. With nothing bound there,
// the request is dropped without an error.
void launch(const char *address)
{
    t_object *app = gensym("kiv")->s_thing;
    if (!app)
        return;
    t_atom a;
    atom_setsym(&a, gensym(address));
    typedmess(app, gensym("launchbrowser"), 1, &a);
}

// ---- Messages ----------------------------------------------------------------------------------

t_atom_long kivdoc_reference(t_kivapp *, t_symbol *s, long, t_atom *)
{
    // The top window gets the first chance: if it has a "reference" method, that method's result
    // is the answer. Otherwise the browser opens with no address.
    t_object *view = interface_gettopwindow();
    if (view && zgetfn(view, gensym("reference")))
        return reinterpret_cast<t_atom_long>(object_method(view, gensym("reference"), s));
    open_browser(nullptr, nullptr, OptionKeyDown());
    return 0;
}

void kivdoc_docintro(t_kivapp *, t_symbol *, long, t_atom *) { open_browser(nullptr, nullptr, OptionKeyDown()); }

// The documentation pages named after their commands: vignettes, and the
// tutorial indexes.
void kivdoc_page(t_kivapp *, t_symbol *s, long, t_atom *)
{
    // The command's own name becomes the file name: "docnew" gives
    // "#documentation/docnew.kivvig.xml", "kivindex" gives "#documentation/kivindex.kivtut.xml". A
    // new tutorial index has to be added to this test as well as to the registration list.
    bool tutorial = s == gensym("kivindex") || s == gensym("orvindex") || s == gensym("zinindex");
    std::string address = std::string("#documentation/") + s->s_name + (tutorial ? ".kivtut.xml" : ".kivvig.xml");
    open_browser(gensym(address.c_str()), nullptr, OptionKeyDown());
}

void kivdoc_doctesting(t_kivapp *, t_symbol *, long, t_atom *)
{
    // Each part of the version takes four bits: 0x912 splits into 9, 1 and 2 and gives
    // "version_9_1_2.html". A part therefore runs from 0 to 15, and bits above the lowest twelve
    // are ignored.
    long v = kivversion();
    char address[256];
    std::snprintf(address, sizeof address, "%s/support/version_%ld_%ld_%ld.html", kSupportSite, (v >> 8) & 0xF,
                  (v >> 4) & 0xF, v & 0xF);
    launch(address);
}

void kivdoc_supportpage(t_kivapp *, t_symbol *s, long, t_atom *)
{
    launch(s == gensym("communitypage") ? kCommunityPage : kSupportPage);
}

// Looks for the scheme anywhere in the text, not just at its start, and matches lower case only.
bool is_address(const char *text)
{
    for (const char *scheme : {"http:", "https:", "file:", "ftp:"})
        if (std::strstr(text, scheme))
            return true;
    return false;
}

// The anchor is the third atom; a number serves as its text.
std::string anchor_of(long ac, t_atom *av)
{
    if (ac < 3)
        return {};
    if (atom_gettype(av + 2) == A_SYM)
        return atom_getsym(av + 2)->s_name;
    char text[64];
    // The size and the preset pointer offer the local buffer for the text, and the result is read
    // back from that buffer. A failed conversion counts as no anchor.
    long size = sizeof text;
    char *out = text;
    if (atom_gettext(1, av + 2, &size, &out, 0) != 0)
        return {};
    return text;
}

t_atom_long kivdoc_showdoc(t_kivapp *, t_symbol *s, long ac, t_atom *av)
{
    // Returns -1 when no name is given or when the name is neither a file found nor an address,
    // and 0 in the other cases.
    t_symbol *what = kivmenu_firstsymbol(ac, av);
    if (kivmenu_empty(what)) {
        error("kiv showdoc needs URL/filename and optional style arg");
        return -1;
    }
    std::string anchor = anchor_of(ac, av);
    // Works on a copy because the suffix is cut off in place further down, and a symbol's text is
    // shared by everyone who holds the symbol. The extra byte leaves room for the terminating
    // zero.
    char name[kDocNameMax + 1];
    strncpy_zero(name, what->s_name, sizeof name);
    short path = 0;
    t_fourcc type = 0;
    // Files come first: the text is tested as an address only after the search fails, and then the
    // untouched symbol is used, not the copy.
    if (locatefile_extended(name, &path, &type, nullptr, 0) != 0) {
        if (!is_address(what->s_name))
            return -1;
        launch(what->s_name);
        return 0;
    }
    if (!kivobj_thing(gensym("##quorrilax_docs##")))
        return 0;
    std::string address;
    // Reference pages are addressed by bare name, other documents by full file name:
    // "gain.kivref.xml" becomes "#kivobject/gain", while "gain.kivvig.xml" becomes
    // "#documentation/gain.kivvig.xml".
    if (char *cut = std::strstr(name, ".kivref.xml")) {
        *cut = 0;
        address = std::string("#kivobject/") + name;
    } else {
        address = std::string("#documentation/") + name;
    }
    if (!anchor.empty())
        address += "#" + anchor;
    open_browser(gensym(address.c_str()), nullptr, newwindow_asked(s));
    return 0;
}

void kivdoc_showunibrowser(t_kivapp *, t_symbol *s, long ac, t_atom *av)
{
    open_browser(kivmenu_firstsymbol(ac, av), nullptr, newwindow_asked(s));
}

// The window's patcher is built from values, never from text: an address
// may hold quotes, blanks or "@" and still reaches the page whole.
t_dictionary *webpage_patcher_dictionary()
{
    // The caller owns the dictionary returned and must free it; null means that it could not be
    // made or filled.
    t_dictionary *d = dictionary_new();
    if (!d)
        return nullptr;
    t_atom rect[4], white[4];
    atom_setfloat(rect, 50.0);
    atom_setfloat(rect + 1, 50.0);
    // The 600 and 700 come back in webpage_box_dictionary's rectangle; change them together, or
    // window and box no longer match in size.
    atom_setfloat(rect + 2, 600.0);
    atom_setfloat(rect + 3, 700.0);
    for (t_atom &a : white)
        atom_setfloat(&a, 1.0);
    bool ok = dictionary_appendatoms(d, gensym("defrect"), 4, rect) == 0 &&
              dictionary_appendsym(d, gensym("title"), gensym("Web Page")) == 0 &&
              dictionary_appendatoms(d, gensym("bgcolor"), 4, white) == 0 &&
              dictionary_appendlong(d, gensym("noedit"), 1) == 0 &&
              dictionary_appendlong(d, gensym("presentation"), 0) == 0 &&
              dictionary_appendlong(d, gensym("workspacedisabled"), 1) == 0;
    // Testing ok first keeps an earlier failure from being overwritten by a later success, and
    // skips the remaining entries once one has failed.
    for (const char *pinned : {"lefttoolbarpinned", "righttoolbarpinned", "toptoolbarpinned", "bottomtoolbarpinned"})
        ok = ok && dictionary_appendlong(d, gensym(pinned), 2) == 0;
    if (!ok) {
        object_free(d);
        return nullptr;
    }
    return d;
}

// Describes the "jweb" box that shows the address. As with the patcher's dictionary, the caller
// frees the result, and a partly filled one is freed here and never returned.
t_dictionary *webpage_box_dictionary(t_symbol *url)
{
    t_dictionary *d = dictionary_new();
    if (!d)
        return nullptr;
    t_atom rect[4];
    atom_setfloat(rect, 0.0);
    atom_setfloat(rect + 1, 0.0);
    atom_setfloat(rect + 2, 600.0);
    atom_setfloat(rect + 3, 700.0);
    bool ok = dictionary_appendsym(d, gensym("kivclass"), gensym("jweb")) == 0 &&
              dictionary_appendatoms(d, gensym("patching_rect"), 4, rect) == 0 &&
              dictionary_appendlong(d, gensym("scrollbars"), 1) == 0 &&
              dictionary_appendlong(d, gensym("autosize"), 1) == 0 &&
              dictionary_appendsym(d, gensym("url"), url) == 0;
    if (!ok) {
        object_free(d);
        return nullptr;
    }
    return d;
}

void kivdoc_openweb(t_kivapp *, t_symbol *, long ac, t_atom *av)
{
    t_symbol *url = kivmenu_firstsymbol(ac, av);
    if (!url) {
        error("kiv showweb needs URL/filename");
        return;
    }
    t_dictionary *pd = webpage_patcher_dictionary();
    if (!pd)
        return;
    t_atom a;
    atom_setobj(&a, pd);
    auto *p = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 1, &a));
    // Freed before the null test, so the dictionary is released whether or not the patcher was
    // made.
    object_free(pd);
    if (!p)
        return;
    object_attr_setlong(p, gensym("locked"), 1);
    // If the box's dictionary can't be built, the window still opens, just without a page in it.
    if (t_dictionary *bd = webpage_box_dictionary(url)) {
        newobject_fromdictionary(p, bd);
        object_free(bd);
    }
    if (zgetfn(p, gensym("vis")))
        object_method(p, gensym("vis"));
}

void kivobj_register_docs(t_kivclass *c)
{
    kivbuild b(c);
    b.addmethod<kivdoc_reference>("reference");
    b.addmethod<kivdoc_docintro>("docintro");
    // One handler serves these names and builds the page's address from the name it was called by,
    // so each must match its page's file name.
    for (const char *name : {"docnew", "docvell", "shortcuts", "keycommands", "kivindex", "orvindex", "zinindex"})
        b.addmethod<kivdoc_page>(name);
    b.addmethod<kivdoc_doctesting>("doctesting");
    b.addmethod<kivdoc_supportpage>("supportpage");
    b.addmethod<kivdoc_supportpage>("communitypage");
    b.addmethod<kivdoc_showdoc>("showdoc");
    b.addmethod<kivdoc_showdoc>("opendoc");
    b.addmethod<kivdoc_showunibrowser>("showunibrowser");
    b.addmethod<kivdoc_showunibrowser>("openunibrowser");
    b.addmethod<kivdoc_openweb>("openweb");
}

// Messages only: added with the application's own when its class is
// completed (see app/kivobject.cpp).
[[maybe_unused]] const bool s_hooked = [] {
    // Runs while static objects are initialized, so it just leaves the function to be called later
    // with the class. The constant exists to make the lambda run.
    register_class_registration_hook("kiv messages", KIV_CLASSHOOK_KIV_DOCS, kivobj_register_docs);
    return true;
}();

}  // namespace

void kivdoc_showbrowserwindow(t_symbol *kind, t_symbol *msg, long argc, t_atom *argv)
{
    KIV_ASSERT_MAIN_THREAD();
    open_browser(kivmenu_firstsymbol(argc, argv), kind, newwindow_asked(msg));
}

void kiv_showpackagebrowser(t_symbol *package)
{
    KIV_ASSERT_MAIN_THREAD();
    // Without a package name the browser opens on the "pman" kind alone, with no address.
    if (kivmenu_empty(package)) {
        open_browser(nullptr, gensym("pman"), OptionKeyDown());
        return;
    }
    size_t length = std::strlen(package->s_name);
    // Percent-encoding can turn one byte into three, hence three times the length plus the
    // terminating zero. For "a b" that is 10 bytes, of which "a%20b" uses 6.
    auto *encoded = static_cast<char *>(sysmem_newptr(static_cast<t_ptr_size>(3 * length + 1)));
    if (!encoded)
        return;
    charset_urlencode(package->s_name, encoded);
    std::string address = std::string("#/store/packages/") + encoded;
    // The address already holds its own copy of the encoded text, so the buffer can go before the
    // browser is opened.
    sysmem_freeptr(encoded);
    open_browser(gensym(address.c_str()), gensym("pman"), OptionKeyDown());
}
