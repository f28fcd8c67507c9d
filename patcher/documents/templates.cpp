// Patcher templates: finding a template's file in the template folders and
// applying the patcher attributes it holds to another patcher; the default
// template names of the class namespaces.
//
// A template is an ordinary patcher file. Only its patcher-level settings
// travel (window size, colours, fonts, grid, toolbars, styles): the named
// template attributes, and any other key that the patcher saves, that is a
// style, or that is a background fill colour.
#include <climits>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <cstring>
#include <new>
#include <unordered_map>

#include "kernel/base/kiv_assert.h"
#include "kernel/services/interfaces.h"
#include "kernel/services/kivcore.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/object.h"
#include "kiv/savedattr.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"
#include "kiv/loader.h"
#include "patcher/documents/jpatcherdoc_internal.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "patcher/editing/controller_internal.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/documents/templates.h"

namespace {

constexpr const char *kTemplateSuffix = ".kivpat";

// The patcher settings a template carries, in their fixed order.
constexpr const char *kTemplateAttributeNames[] = {
    "defrect", "locked_bgcolor", "editing_bgcolor", "bglocked", "openinpresentation", "default_fontsize",
    "default_fontface", "default_fontname", "gridonopen", "gridsize", "gridsnaponopen", "statusbarvisible",
    "toolbarvisible", "lefttoolbarpinned", "toptoolbarpinned", "righttoolbarpinned", "bottomtoolbarpinned",
    "toolbars_unpinned_last_save", "tallnewobj", "boxanimatetime", "enablehscroll", "enablevscroll",
    "devicewidth", "style", "showrootpatcherontab", "objectsnaponopen", "subpatcher_template", "default_bgcolor",
    "rect"};
constexpr int kTemplateAttributeCount = sizeof kTemplateAttributeNames / sizeof kTemplateAttributeNames[0];
static_assert(kTemplateAttributeCount == 29, "the template attributes");

// Main thread only. The symbol table of the template attributes is made on
// first use; the folder list is the template menu's last listing.
struct TemplatesState {
    t_symbol *names[kTemplateAttributeCount] = {};
    bool named = false;
    short folders[TEMPLATES_MAXFOLDERS] = {};
    long nfolders = 0;
    std::unordered_map<t_symbol *, t_symbol *> defaultnames;
};

TemplatesState s_templates;

bool is_template_attribute(t_symbol *key)
{
    if (!s_templates.named) {
        for (int i = 0; i < kTemplateAttributeCount; ++i)
            s_templates.names[i] = gensym(kTemplateAttributeNames[i]);
        s_templates.named = true;
    }
    for (t_symbol *name : s_templates.names)
        if (name == key)
            return true;
    return false;
}

// A key outside the template attributes travels only when the patcher
// keeps it in its file anyway, or it is a matter of style or fill colour.
bool applies_anyway(t_object *patcher, t_symbol *key)
{
    if (object_attr_attr_getlong(patcher, key, gensym("save")))
        return true;
    t_object *attr = object_attr_get(patcher, key);
    if (attr && kivcore_attribute_isstyleattr(attr))
        return true;
    return std::strstr(key->s_name, "bgfillcolor") != nullptr;
}

// Some template keys name the patcher's default for new boxes rather than
// its own setting of that name.
t_symbol *attribute_for_key(t_symbol *key)
{
    static const struct {
        const char *key;
        const char *attr;
    } renames[] = {{"default_bgcolor", "bgcolor"},   {"bgcolor", "locked_bgcolor"},
                   {"default_fontname", "fontname"}, {"default_fontface", "fontface"},
                   {"default_fontsize", "fontsize"}};
    for (const auto &r : renames)
        if (!std::strcmp(key->s_name, r.key))
            return gensym(r.attr);
    return key;
}

// A template's grid flags say "on when the patcher opens" with 2; any other
// value leaves the grid off.
void settle_grid_flag(t_object *patcher, t_symbol *attr)
{
    if (attr != gensym("gridonopen") && attr != gensym("gridsnaponopen"))
        return;
    object_attr_setlong(patcher, attr, object_attr_getlong(patcher, attr) == 2 ? 1 : 0);
}

void apply_entry(t_object *patcher, t_dictionary *pd, t_symbol *key)
{
    if (!key || !key->s_name[0])
        return;
    if (!is_template_attribute(key) && !applies_anyway(patcher, key))
        return;
    t_symbol *attr = attribute_for_key(key);
    dictionary_getattribute(pd, key, attr, patcher);
    settle_grid_flag(patcher, attr);
}

}  // namespace

// ---- Template folders -------------------------------------------------------------------

void templates_setfolders(const short *paths, long count)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!paths || count < 0)
        count = 0;
    if (count > TEMPLATES_MAXFOLDERS)
        count = TEMPLATES_MAXFOLDERS;
    for (long i = 0; i < count; ++i)
        s_templates.folders[i] = paths[i];
    s_templates.nfolders = count;
}

long templates_getfolders(short *paths, long max)
{
    long n = 0;
    for (; paths && n < max && n < s_templates.nfolders; ++n)
        paths[n] = s_templates.folders[n];
    return n;
}

void templates_filename(const char *name, char *out, long size)
{
    if (!out || size <= 0)
        return;
    if (!name)
        name = "";
    if (std::strstr(name, kTemplateSuffix))
        snprintf_zero(out, size, "%s", name);
    else
        snprintf_zero(out, size, "%s%s", name, kTemplateSuffix);
}

long templates_find(const char *name, char *filename, short *path)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!name || !filename || !path)
        return -1;
    templates_filename(name, filename, 512);
    for (long i = 0; i < s_templates.nfolders; ++i) {
        uint64_t date = 0;
        if (path_getfilemoddate(filename, s_templates.folders[i], &date) == 0) {
            *path = s_templates.folders[i];
            return 0;
        }
    }
    return -1;
}

// ---- Applying templates ------------------------------------------------------------------

void templates_applyattributesfrompatcherdictionary(t_object *patcher, t_dictionary *d)
{
    KIV_ASSERT_MAIN_THREAD();
    t_object *inner = nullptr;
    if (!patcher || !d || dictionary_getdictionary(d, gensym("patcher"), &inner) != 0 || !inner)
        return;
    auto *pd = reinterpret_cast<t_dictionary *>(inner);
    long nkeys = 0;
    t_symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(pd, &nkeys, &keys) == 0) {
        for (long i = 0; i < nkeys; ++i)
            apply_entry(patcher, pd, keys[i]);
        dictionary_freekeys(pd, nkeys, keys);
    }
    object_process_saved_attr_attributes(patcher, pd);
    kivcore_object_dynamiccolor_postprocess(patcher, pd);
    interface_jpatcher_toolbarmods_fromdictionary(reinterpret_cast<struct _jpatcher *>(patcher), pd);
    jpatcher_definestylesfromdictionary(patcher, pd);
}

void templates_applyattributes(t_object *patcher, t_symbol *name)
{
    KIV_ASSERT_MAIN_THREAD();
    char filename[512];
    short path = 0;
    if (!patcher || !name || templates_find(name->s_name, filename, &path) != 0)
        return;
    t_dictionary *d = nullptr;
    if (dictionary_read(filename, path, &d) != 0 || !d)
        return;
    templates_applyattributesfrompatcherdictionary(patcher, d);
    object_free(d);
}

// ---- Default templates -------------------------------------------------------------------

t_symbol *templates_getdefaultname(t_symbol *classnamespace)
{
    auto found = s_templates.defaultnames.find(classnamespace);
    return found == s_templates.defaultnames.end() ? gensym("") : found->second;
}

void templates_setdefaultname(t_symbol *classnamespace, t_symbol *name)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!classnamespace)
        return;
    try {
        s_templates.defaultnames[classnamespace] = name ? name : gensym("");
    } catch (const std::bad_alloc &) {
        // The namespace keeps no default: new patchers start blank.
    }
}

t_object *templates_loaddefault(t_symbol *classnamespace)
{
    KIV_ASSERT_MAIN_THREAD();
    t_symbol *name = templates_getdefaultname(classnamespace);
    if (!name || !name->s_name[0])
        return nullptr;
    char filename[512];
    short path = 0;
    templates_find(name->s_name, filename, &path);
    // Making the new patcher from the file is left to a later layer; the
    // caller makes a blank untitled patcher.
    return nullptr;
}

// A new untitled patcher made from the template file's text, shown, its
// load bangs sent, and marked with the template it came from (a crash
// record names it again).
t_object *templates_load(const char *pathname)
{
    KIV_ASSERT_MAIN_THREAD();
    char filename[KIV_PATH_CHARS] = {};
    char system[KIV_PATH_CHARS] = {};
    short folder = 0;
    if (!pathname || path_frompathname(pathname, &folder, filename) != 0 || !filename[0] ||
        path_toabsolutesystempath(folder, filename, system) != 0)
        return nullptr;
    std::ifstream in(system, std::ios::binary);
    if (!in)
        return nullptr;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.empty() || text.size() > static_cast<size_t>(LONG_MAX))
        return nullptr;
    t_object *p = lowload_jpatcher_frombuffer(text.data(), static_cast<long>(text.size()));
    if (!p || !jpatcher_if(p)) {
        if (p)
            object_free(p);
        return nullptr;
    }
    // A document of its own, which the user may save under a name.
    jpatcher_setcansave(p, 1);
    object_obex_storesym(p, gensym("##template_file_pathname##"), gensym(pathname));
    object_attr_setsym(p, gensym("name"), patcher_next_untitled());
    typedmess(p, gensym("vis"), 0, nullptr);
    return p;
}

void templates_test_reset()
{
    s_templates.nfolders = 0;
    s_templates.defaultnames.clear();
}
