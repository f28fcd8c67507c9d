// What every box class gains at registration beside its own messages: the
// read-only "description" (the name the box is presented under), "help",
// "reference" and "openquery", and the user-interface messages the views
// send it; and the exported openers of help, reference pages and searches
// by class name. No help patcher or reference page is opened yet: help
// reports the name it looked for and the page names are only computed.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/boxhelp.h"
#include "kiv/charset.h"
#include "kiv/class.h"
#include "kiv/eventcontext.h"
#include "kiv/hashtab.h"
#include "kiv/jboxview.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/nametab.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/textfield.h"
#include "patcher/boxes/boxhelp_internal.h"
#include "patcher/boxmenuhooks.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/psyms.h"
#include "plugins/classhooks.h"

namespace {

// Bit of the box option word for boxes that show a patcher inside them.
constexpr long kContainedViewFlag = 0x800000;
// Not shown or set by users, and kept out of the attribute lists that
// describe a class's own settings.
constexpr long kDescriptionAttrFlags = 0x302 | 0x10000000;

bool is_empty(t_symbol *s) { return !s || !s->s_name[0]; }

// The box's typed text up to its first blank, or null without a text field.
t_symbol *box_firstword(t_jbox *b, long len)
{
    char *text = b && b->textfield ? textfield_getptr(reinterpret_cast<t_textfield *>(b->textfield)) : nullptr;
    if (!text)
        return nullptr;
    std::vector<char> word(static_cast<size_t>(len > 0 ? len : 1), 0);
    strncpy_zero(word.data(), text, len);
    word[std::strcspn(word.data(), " \t\r\n")] = 0;
    return gensym(word.data());
}

// What the object writes into a help-name buffer, or null when it answers
// nothing or leaves the buffer empty.
t_symbol *asked_helpname(t_object *obj)
{
    if (!obj || !my_object_getmethod(obj, gensym("helpname")))
        return nullptr;
    char name[kBoxHelpNameSize] = "";
    object_method(obj, gensym("helpname"), name);
    name[sizeof name - 1] = 0;
    return name[0] ? gensym(name) : nullptr;
}

// Steps 1 and 2: the class name, or the name typed into the box when more
// than one object is known under that name.
t_symbol *typed_or_class_name(t_jbox *b, t_object *obj)
{
    t_symbol *name = jbox_getclassname(b);
    if (is_empty(name) || nametab_objectcount(name->s_name) <= 1)
        return name;
    if (t_symbol *asked = asked_helpname(obj))
        return asked;
    if (t_symbol *word = box_firstword(b, kBoxHelpNameSize); !is_empty(word))
        return word;
    return name;
}

t_symbol *patcher_description(t_jbox *b, t_object *patcher)
{
    const char *kind = object_classname(jbox_obj(b)) == gensym("bpatcher") ? "bpatcher" : "patcher";
    t_symbol *file = patcher ? jpatcher_get_filename(patcher) : nullptr;
    t_symbol *name = is_empty(file) && patcher ? jpatcher_get_name(patcher) : file;
    char text[kBoxHelpNameSize];
    std::snprintf(text, sizeof text, "%s - %s", kind, is_empty(name) ? "" : name->s_name);
    return gensym(text);
}

t_kiv_err description_get(t_object *x, t_object *, long *ac, t_atom **av)
{
    if (!ac || !av)
        return KIV_ERR_GENERIC;
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != KIV_ERR_NONE)
        return KIV_ERR_OUT_OF_MEM;
    atom_setsym(*av, jbox_getdescription(jbox_of(x)));
    return KIV_ERR_NONE;
}

// Read-only: without a setter of its own a setting would be written at the
// attribute's offset, over the object's header.
t_kiv_err description_set(t_object *, t_object *, long, t_atom *) { return KIV_ERR_GENERIC; }

void jbox_help(t_object *box, t_symbol *, long, t_atom *)
{
    t_object *obj = jbox_getobject(jbox_of(box));
    if (!obj)
        return;
    eventcontext_begin(EVENTCONTEXT_KIND_HELP, 0, 0, obj);
    if (t_symbol *name = object_classname(obj); !is_empty(name))
        classname_openhelp(name->s_name);
    eventcontext_end();
}

void jbox_reference(t_object *box, t_symbol *, long, t_atom *)
{
    char page[kRefPageNameSize];
    boxhelp_reference(jbox_of(box), page);
}

void jbox_openquery(t_object *, t_symbol *, long, t_atom *) {}

// The box context menu: the views' (installed at their start-up), else none.
BoxContextMenuHook s_boxcontextmenu = nullptr;
t_atom_long jbox_boxcontextmenu(t_object *box, t_object *view, t_object *)
{
    return s_boxcontextmenu && box && view ? s_boxcontextmenu(box, view) : 0;
}

// A message the class does not define already; a class's own answer is
// never replaced.
template <auto Fn, int... Codes>
void add_if_missing(t_kivclass *c, const char *name)
{
    if (class_method(c, gensym(name)) == reinterpret_cast<method>(method_false))
        classbuild<t_object>(c).addmethod<Fn, Codes...>(name);
}

void jbox_register_editor(t_kivclass *c)
{
    if (!class_attr_get(c, gensym("description"))) {
        class_addattr(c, attr_offset_new("description", gensym("symbol"), kDescriptionAttrFlags,
                                         classbuild<t_object>::getter<description_get>(),
                                         classbuild<t_object>::setter<description_set>(), 0));
        class_attr_addattr_parse(c, "description", "jboxattr", gensym("long"), 0, "1");
        class_attr_addattr_parse(c, "description", "invisible", gensym("long"), 0, "1");
    }
    gensym("helpdisplayname");
    add_if_missing<jbox_help>(c, "help");
    add_if_missing<jbox_reference>(c, "reference");
    add_if_missing<jbox_openquery>(c, "openquery");
}

void jbox_register_gui(t_kivclass *c)
{
    auto flags = reinterpret_cast<t_ptr_int>(class_extra_lookup(c, psyms().jboxflags));
    if (flags & kContainedViewFlag) {
        add_if_missing<jboxview_internal_newpatcherview, A_CANT>(c, "internalnewpatcherview");
        add_if_missing<jboxview_freepatcherview, A_CANT>(c, "freepatcherview");
        add_if_missing<jboxview_display_containingview, A_CANT>(c, "displaycontainingview");
        add_if_missing<jboxview_mousedown, A_CANT>(c, "mousedown");
        add_if_missing<jboxview_mousedrag, A_CANT>(c, "mousedrag");
        add_if_missing<jboxview_mouseup, A_CANT>(c, "mouseup");
        add_if_missing<jboxview_clearsizecache, A_CANT>(c, "clearsizecache");
    }
    add_if_missing<jbox_boxcontextmenu, A_CANT>(c, "boxcontextmenu");
    gensym("noautolockunselected");
    gensym("operateselected");
    gensym("mt_mousedown");
}

[[maybe_unused]] const bool s_box_hooks =
    (register_class_registration_hook("jbox", KIV_CLASSHOOK_JBOX_EDITOR, jbox_register_editor),
     register_class_registration_hook("jbox", KIV_CLASSHOOK_JBOX_GUI, jbox_register_gui), true);

}  // namespace

void jbox_set_boxcontextmenu_hook(BoxContextMenuHook hook) { s_boxcontextmenu = hook; }

// ---- Names -----------------------------------------------------------------------------

void boxhelp_mappedname(t_symbol *classname, char *page)
{
    char help[256] = "";
    if (classname && nametab_helpname(help, classname) && help[0])
        strncpy_zero(page, help, kRefPageNameSize);
    else if (classname == psyms().jpatcher)
        strncpy_zero(page, "patcher", kRefPageNameSize);
    else
        strncpy_zero(page, classname ? classname->s_name : "", kRefPageNameSize);
}

void boxhelp_reference(t_jbox *b, char *page)
{
    page[0] = 0;
    t_object *obj = b ? jbox_getobject(b) : nullptr;
    if (!obj)
        return;
    if (my_object_getmethod(obj, gensym("refpagename"))) {
        object_method(obj, gensym("refpagename"), page);
        page[kRefPageNameSize - 1] = 0;
    }
    if (t_symbol *name = object_classname(obj); !is_empty(name))
        boxhelp_mappedname(name, page);
}

void boxhelp_refpage_ext(t_symbol *name_space, const char *classname, char *page)
{
    char mapped[kRefPageNameSize];
    boxhelp_mappedname(gensym(classname ? classname : ""), mapped);
    const char *prefix = "tyx_common_";
    if (name_space == gensym("box"))
        prefix = "";
    else if (name_space == gensym("dsp.tyx"))
        prefix = "tyx_dsp_";
    else if (name_space == gensym("zin.tyx"))
        prefix = "tyx_zin_";
    strncpy_zero(page, (std::string(prefix) + mapped).c_str(), kRefPageNameSize);
}

void boxhelp_queryaddress(const char *text, char *address)
{
    if (!text)
        text = "";
    std::string encoded(std::strlen(text) * 3 + 1, '\0');
    charset_urlencode(text, encoded.data());
    strncpy_zero(address, ("#search/" + std::string(encoded.c_str())).c_str(), kBoxHelpNameSize);
}

// ---- Exported --------------------------------------------------------------------------

extern "C" t_symbol *jbox_getdescription(t_jbox *b) noexcept
{
    if (!b)
        return psyms().empty;
    t_object *obj = jbox_getobject(b);
    t_symbol *name = typed_or_class_name(b, obj);
    if (name == psyms().jpatcher)
        return patcher_description(b, obj);
    if (name == gensym("jbogus")) {
        t_symbol *help = asked_helpname(obj);
        return help ? help : name;
    }
    return name;
}

extern "C" void jbox_get_helpname_for_namespace(t_jbox *b, t_symbol *name_space, char *helpname, char *displayname,
                                                long len) noexcept
{
    if (displayname)
        displayname[0] = 0;
    if (!b || !helpname || len <= 0)
        return;
    t_object *obj = jbox_getobject(b);
    if (name_space != gensym("box")) {
        t_symbol *word = box_firstword(b, len);
        t_symbol *name = word ? word : (obj ? object_classname(obj) : nullptr);
        strncpy_zero(helpname, name ? name->s_name : "", len);
        return;
    }
    if (!obj || is_empty(object_classname(obj)))
        return;
    if (!jpatcher_is(obj) && displayname && my_object_getmethod(obj, gensym("helpdisplayname")))
        object_method(obj, gensym("helpdisplayname"), displayname);
    if (jpatcher_is(obj) || my_object_getmethod(obj, gensym("helpname"))) {
        // The object fills a buffer of the size help names have; the
        // caller's may be shorter.
        std::vector<char> asked(static_cast<size_t>(len > kBoxHelpNameSize ? len : kBoxHelpNameSize), 0);
        object_method(obj, gensym("helpname"), asked.data());
        asked.back() = 0;
        strncpy_zero(helpname, asked.data(), len);
        return;
    }
    strncpy_zero(helpname, jbox_getdescription(b)->s_name, len);
}

extern "C" void classname_openhelp(const char *classname) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!classname)
        return;
    t_symbol *name = gensym(classname);
    char help[kBoxHelpNameSize] = "";
    char registered[256] = "";
    if (nametab_helpname(registered, name) && registered[0]) {
        strncpy_zero(help, registered, sizeof help);
    } else {
        t_kivclass *c = class_getifloaded(gensym("box"), name);
        strncpy_zero(help, c ? class_nameget(c)->s_name : classname, sizeof help);
    }
    nametab_helptab(name);
    error("no help file found for %s", help);
}

extern "C" void classname_openrefpage(const char *classname) noexcept
{
    char page[kRefPageNameSize];
    boxhelp_mappedname(gensym(classname ? classname : ""), page);
}

extern "C" void classname_openrefpage_ext(t_symbol *name_space, const char *classname) noexcept
{
    char page[kRefPageNameSize];
    boxhelp_refpage_ext(name_space, classname, page);
}

extern "C" void classname_openquery(const char *text) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    char address[kBoxHelpNameSize];
    boxhelp_queryaddress(text, address);
    // The browser window opens itself when made; until its class exists
    // there is nothing to open.
    if (!class_getifloaded(psyms().nobox, gensym("unibrowser")))
        return;
    // The window owns itself once made.
    object_new(psyms().nobox, gensym("unibrowser"), gensym(address));
}

extern "C" long openhelp(const char *) noexcept { return -1; }
extern "C" long openrefpage(const char *) noexcept { return -1; }
extern "C" void openrefbar(const char *) noexcept {}
