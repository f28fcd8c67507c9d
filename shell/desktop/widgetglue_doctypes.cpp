// The program's document types and the save dialog of the cocoa_utils_
// family. The types are a table in the interfaces folder, read at start-up:
// each entry names a kind of document, the four-character types and
// suffixes its files have, and its MIME content types. The save dialog
// turns a caller's type list into content types with readable
// descriptions, runs the shell's save panel, and reports back the list's
// criterion of the type chosen.
#include "shell/desktop/widgetglue.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "shell/shell.h"
#include "shell/dialogs/filedialogs.h"
#include "kernel/base/kiv_assert.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"

namespace {

constexpr long kMaxSuffixesPerType = 64;
const char *const kFileName = "kivdocumenttypes.json";
// Where the system's MIME database lists which file names each type has.
const char *const kSystemGlobs = "/usr/share/mime/globs2";

struct DocumentType {
    t_symbol *name;                       // "CFBundleTypeName", the empty symbol when none
    std::vector<t_fourcc> types;          // "CFBundleTypeOSTypes"
    std::vector<std::string> extensions;  // "CFBundleTypeExtensions", without their point
    std::vector<t_symbol *> contenttypes; // "LSItemContentTypes"
};

// Main thread only, no lock. The save dialog's three tables hold what it
// last learned of each content type it offered, for the rest of the run.
struct DocTypes {
    std::vector<DocumentType> entries;
    // The start-up's file, read when the types are first asked for.
    bool pending = false;
    short pendingfolder = 0;
    bool systemread = false;
    std::map<std::string, std::string> systemtypes;  // lower-case extension -> MIME type
    std::map<t_symbol *, t_symbol *> descriptions;
    std::map<t_symbol *, t_symbol *> suffixes;
    std::map<t_symbol *, t_filetypecriterion> criteria;
};

DocTypes s_doctypes;

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool same_extension(const std::string &a, const char *b) { return b && lower(a) == lower(b); }

// The symbols among a value's atoms (a single symbol counts as a list of one).
std::vector<t_symbol *> symbols_of(t_dictionary *entry, const char *key)
{
    std::vector<t_symbol *> out;
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms_ext(entry, gensym(key), 1, &ac, &av) != 0)
        return out;
    for (long i = 0; i < ac; ++i)
        if (atom_gettype(av + i) == A_SYM && atom_getsym(av + i)->s_name[0])
            out.push_back(atom_getsym(av + i));
    return out;
}

DocumentType entry_from(t_dictionary *entry)
{
    DocumentType type;
    const char *name = nullptr;
    type.name = dictionary_getstring(entry, gensym("CFBundleTypeName"), &name) == 0 && name ? gensym(name) : gensym("");
    for (t_symbol *s : symbols_of(entry, "CFBundleTypeOSTypes"))
        type.types.push_back(fileformat_symtofiletype(s, nullptr));
    for (t_symbol *s : symbols_of(entry, "CFBundleTypeExtensions")) {
        // Written with or without the point, compared without it.
        const char *text = s->s_name[0] == '.' ? s->s_name + 1 : s->s_name;
        if (text[0])
            type.extensions.push_back(text);
    }
    type.contenttypes = symbols_of(entry, "LSItemContentTypes");
    return type;
}

// The system's MIME types of simple suffix patterns ("*.txt"), each
// suffix's of the highest weight: the file lists the weightiest first.
void read_system_types()
{
    s_doctypes.systemread = true;
    std::ifstream in(kSystemGlobs);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        std::string glob = line.substr(second + 1);
        glob = glob.substr(0, glob.find(':'));  // flags may follow
        if (glob.size() < 3 || glob.compare(0, 2, "*.") != 0 || glob.find_first_of("*?[", 2) != std::string::npos)
            continue;
        s_doctypes.systemtypes.emplace(lower(glob.substr(2)), line.substr(first + 1, second - first - 1));
    }
}

// The document types: the start-up's file is read on their first use (a
// run that opens no dialog never reads it).
const std::vector<DocumentType> &document_types()
{
    if (s_doctypes.pending)
        widgetglue_documenttypes_read(kFileName, s_doctypes.pendingfolder);
    return s_doctypes.entries;
}

// The first suffix registered for the type, without its point; empty when none.
std::string first_extension(t_fourcc type)
{
    t_symbol *suffix = fileformat_typetofirstsuffix(type, nullptr);
    const char *text = suffix && suffix->s_name[0] == '.' ? suffix->s_name + 1 : "";
    return text;
}

}  // namespace

// ---- The table ------------------------------------------------------------------------------

long widgetglue_documenttypes_read(const char *name, short folder)
{
    KIV_ASSERT_MAIN_THREAD();
    s_doctypes.pending = false;
    t_dictionary *file = nullptr;
    if (dictionary_read(name, folder, &file) != 0 || !file)
        return -1;
    std::vector<DocumentType> entries;
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(file, gensym("CFBundleDocumentTypes"), &ac, &av) == 0) {
        for (long i = 0; i < ac; ++i) {
            void *o = atom_gettype(av + i) == A_OBJ ? atom_getobj(av + i) : nullptr;
            if (o && object_classname(o) == gensym("dictionary"))
                entries.push_back(entry_from(static_cast<t_dictionary *>(o)));
            else
                error("%s: document type %ld is not a dictionary", name, i + 1);
        }
    }
    object_free(file);
    s_doctypes.entries = std::move(entries);
    return 0;
}

void widgetglue_documenttypes_reset(void)
{
    KIV_ASSERT_MAIN_THREAD();
    s_doctypes = DocTypes{};
}

void cocoa_utils_init_document_controller(void)
{
    KIV_ASSERT_MAIN_THREAD();
    short folder = 0;
    if (path_sysnameinpath("interfaces", &folder) != 0 || !folder)
        return;  // the interface's start-up has said so
    s_doctypes.pending = true;
    s_doctypes.pendingfolder = folder;
}

long cocoa_utils_ostype_to_cfbundletypes(t_fourcc type, t_symbol **names, t_symbol **suffixes, long *count,
                                         long fallback)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!count)
        return -1;
    const long room = *count;
    long n = 0;
    auto put = [&](t_symbol *name, t_symbol *suffix) {
        if (n < room) {
            if (names)
                names[n] = name;
            if (suffixes)
                suffixes[n] = suffix;
        }
        ++n;
    };
    for (const DocumentType &entry : document_types()) {
        if (std::find(entry.types.begin(), entry.types.end(), type) == entry.types.end())
            continue;
        if (entry.extensions.empty())
            put(entry.name, gensym(""));
        for (const std::string &ext : entry.extensions)
            put(entry.name, gensym(("." + ext).c_str()));
    }
    if (n == 0 && fallback) {
        const std::string ext = first_extension(type);
        put(ext.empty() ? fileformat_filetypetosym(type) : widgetglue_contenttype_forextension(ext.c_str()), gensym(""));
    }
    *count = std::min(n, room);
    return 0;
}

t_symbol *cocoa_utils_extension_to_cfbundleuti(const char *extension)
{
    KIV_ASSERT_MAIN_THREAD();
    t_symbol *found = nullptr;
    for (const DocumentType &entry : document_types())
        for (const std::string &ext : entry.extensions)
            if (same_extension(ext, extension) && !entry.contenttypes.empty())
                found = entry.contenttypes.front();
    return found;
}

long cocoa_utils_extension_to_cfbundletypes(const char *extension, t_symbol **names, long *count)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!count)
        return -1;
    const long room = *count;
    long n = 0;
    for (const DocumentType &entry : document_types()) {
        const bool lists = std::any_of(entry.extensions.begin(), entry.extensions.end(),
                                       [&](const std::string &ext) { return same_extension(ext, extension); });
        if (lists && n < room && names)
            names[n] = entry.name;
        n += lists ? 1 : 0;
    }
    if (n == 0) {
        if (room > 0 && names)
            names[0] = gensym("");
        n = 1;
    }
    *count = std::min(n, room);
    return 0;
}

t_symbol *widgetglue_contenttype_forextension(const char *extension)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!extension)
        return nullptr;
    if (t_symbol *declared = cocoa_utils_extension_to_cfbundleuti(extension))
        return declared;
    if (!s_doctypes.systemread)
        read_system_types();
    const std::string key = lower(extension);
    auto it = s_doctypes.systemtypes.find(key);
    // The desktop's own name for a suffix no MIME type claims.
    return gensym(it != s_doctypes.systemtypes.end() ? it->second.c_str() : ("application/x-extension-" + key).c_str());
}

t_symbol *cocoa_utils_displaynamefortype(t_symbol *type)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!type)
        return nullptr;
    auto it = s_doctypes.descriptions.find(type);
    return it != s_doctypes.descriptions.end() ? it->second : type;
}

// ---- The save dialog --------------------------------------------------------------------------

namespace {

const t_fourcc kTypeText = fileformat_fourcc("TEXT");

// The panel may offer any file: an empty list, or one of plain text or of
// no type at all.
bool any_file(const t_filetypelist *list)
{
    if (!list || list->ftl_count <= 0)
        return true;
    const t_filetypecriterion &c = list->ftl_criteria[0];
    return list->ftl_count == 1 && c.ftc_kind == FILETYPELIST_TYPE &&
           (c.ftc_value.ftc_type == 0 || c.ftc_value.ftc_type == kTypeText);
}

// ".txt (Text Document, Plain Text)", or ".txt File" when no document type
// of the program has the suffix.
t_symbol *suffix_description(const char *suffix)
{
    t_symbol *names[kMaxSuffixesPerType] = {};
    long count = kMaxSuffixesPerType;
    cocoa_utils_extension_to_cfbundletypes(suffix + 1, names, &count);
    std::string joined;
    for (long i = 0; i < count; ++i) {
        if (!names[i] || !names[i]->s_name[0])
            continue;
        joined += (joined.empty() ? "" : ", ") + std::string(names[i]->s_name);
    }
    return gensym((std::string(suffix) + (joined.empty() ? " File" : " (" + joined + ")")).c_str());
}

// The name the program's document types give the suffix among the type's,
// else the registry's description; null when neither has one.
t_symbol *type_description(t_fourcc type, t_symbol *suffix, t_symbol *registered)
{
    t_symbol *names[kMaxSuffixesPerType] = {};
    t_symbol *suffixes[kMaxSuffixesPerType] = {};
    long count = kMaxSuffixesPerType;
    cocoa_utils_ostype_to_cfbundletypes(type, names, suffixes, &count, 0);
    for (long i = 0; i < count; ++i)
        if (suffixes[i] && same_extension(suffixes[i]->s_name, suffix->s_name) && names[i]->s_name[0])
            return names[i];
    return registered && registered->s_name[0] ? registered : nullptr;
}

// Offers the type unless an earlier criterion offered it already, and
// keeps what is known of it.
void offer(std::vector<widgetglue_savetype> &types, t_symbol *identifier, t_symbol *description, t_symbol *suffix,
           const t_filetypecriterion &criterion)
{
    for (const widgetglue_savetype &t : types)
        if (t.identifier == identifier)
            return;
    types.push_back({identifier, description, suffix, criterion});
    if (description)
        s_doctypes.descriptions[identifier] = description;
    s_doctypes.suffixes[identifier] = suffix;
    s_doctypes.criteria[identifier] = criterion;
}

void offer_suffix(std::vector<widgetglue_savetype> &types, const t_filetypecriterion &c)
{
    t_symbol *suffix = c.ftc_value.ftc_suffix;
    if (!suffix || suffix->s_name[0] != '.' || !suffix->s_name[1])
        return;
    offer(types, widgetglue_contenttype_forextension(suffix->s_name + 1), suffix_description(suffix->s_name), suffix,
          c);
}

void offer_type(std::vector<widgetglue_savetype> &types, const t_filetypecriterion &c)
{
    t_symbol *suffixes[kMaxSuffixesPerType] = {};
    t_symbol *descriptions[kMaxSuffixesPerType] = {};
    long count = kMaxSuffixesPerType;
    if (fileformat_typetosuffix_description(c.ftc_value.ftc_type, suffixes, descriptions, &count) != 0)
        return;
    for (long i = 0; i < count; ++i) {
        if (!suffixes[i] || suffixes[i]->s_name[0] != '.' || !suffixes[i]->s_name[1])
            continue;
        offer(types, widgetglue_contenttype_forextension(suffixes[i]->s_name + 1),
              type_description(c.ftc_value.ftc_type, suffixes[i], descriptions[i]), suffixes[i], c);
    }
}

// The offered type of the name's suffix (any case), or none.
const widgetglue_savetype *type_of_name(const std::vector<widgetglue_savetype> &types, const char *name)
{
    const char *point = name ? std::strrchr(name, '.') : nullptr;
    if (!point || !point[1])
        return nullptr;
    for (const widgetglue_savetype &t : types)
        if (same_extension(point, t.suffix->s_name))
            return &t;
    return nullptr;
}

}  // namespace

std::vector<widgetglue_savetype> widgetglue_savetypes(const t_filetypelist *list, const char *initialname,
                                                      bool *anyfile)
{
    KIV_ASSERT_MAIN_THREAD();
    std::vector<widgetglue_savetype> types;
    const t_filetypecriterion none = {};
    bool any = any_file(list);
    for (long i = 0; !any && i < std::min<long>(list->ftl_count, KIV_FILETYPELIST_MAX); ++i) {
        const t_filetypecriterion &c = list->ftl_criteria[i];
        if (c.ftc_kind == FILETYPELIST_SUFFIX)
            offer_suffix(types, c);
        else if (c.ftc_kind == FILETYPELIST_TYPE)
            offer_type(types, c);
    }
    if (types.empty()) {
        any = true;
        types.push_back({gensym("public.content"), nullptr, gensym(""), none});
    }
    // The suggested name's type is offered first.
    if (types.size() >= 2)
        if (const widgetglue_savetype *named = type_of_name(types, initialname))
            std::swap(types.front(), types[static_cast<size_t>(named - types.data())]);
    if (anyfile)
        *anyfile = any;
    return types;
}

long cocoa_utils_savedialog_filetypelist(juce::Component *, char *name, short *path, t_filetypecriterion *type,
                                         const t_filetypelist *list, short initialpath, const char *initialname)
{
    KIV_ASSERT_MAIN_THREAD();
    bool anyfile = false;
    const std::vector<widgetglue_savetype> types = widgetglue_savetypes(list, initialname, &anyfile);
    filepanel_request request = {filepanel_kind::save, initialpath, "", initialname ? initialname : "", list};
    filepanel_answer answer = {};
    if (!filepanel_run(request, answer))
        return -1;
    if (name)
        strncpy_zero(name, answer.name, KIV_PATH_CHARS);
    if (path)
        *path = answer.path;
    if (!type)
        return 0;
    // The panel offers its first type until the name says otherwise.
    const widgetglue_savetype *chosen = type_of_name(types, answer.name);
    if (!chosen)
        chosen = &types.front();
    *type = {};
    auto known = s_doctypes.criteria.find(chosen->identifier);
    if (known != s_doctypes.criteria.end())
        *type = known->second;
    if (anyfile && list && list->ftl_count > 0)
        *type = list->ftl_criteria[0];
    return 0;
}
