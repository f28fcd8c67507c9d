// Pathnames and their styles: the conversion of any spelling of a pathname
// into any requested style and type, "." and ".." clean-up, splitting and
// inspection, and the pairs (path id, name) as pathnames of files that need
// not exist.
//
// A pathname is read as a kind (the form it is written in: absolute, relative
// to the application folder, boot-relative, inside a named place) and a rest;
// the requested type then decides whether the kind is kept, fails, or is
// first made absolute and then re-expressed inside the requested folder.
// Work is done on std::string copies of the caller's text, so source and
// destination may be one buffer; nothing is ever cut: a result that does not
// fit in a pathname buffer fails, because a shortened pathname names
// another file.
#include "kiv/path.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <vector>

#include "kernel/files/path_internal.h"
#include "kiv/charset.h"
#include "kiv/strutil.h"
#include "kiv/sysmem.h"
#include "platform/textconv.h"

namespace {

// The pieces of text that tell the styles apart. The parser and the converters take their prefixes
// from here, so one relative name is "./a" in slash style, ":a" in colon style and ".\a" in
// backslash style.
struct StyleTexts {
    char sep;
    const char *relative;  // relative prefix
    const char *home;      // home prefix
    const char *volume;    // what follows a volume name ("%s:/")
    const char *root;      // root prefix
};

const StyleTexts kSlashTexts{'/', "./", "~/", ":/", "/"};
const StyleTexts kColonTexts{':', ":", "~:", ":", "^:"};
const StyleTexts kBackslashTexts{'\\', ".\\", "~\\", ":\\", "\\"};

// A style that is neither colon nor backslash gets the slash texts, an unknown number included, so
// the lookup cannot fail.
const StyleTexts &pathname_texts(long style)
{
    if (style == PATH_STYLE_COLON)
        return kColonTexts;
    if (style == PATH_STYLE_BACKSLASH)
        return kBackslashTexts;
    return kSlashTexts;
}

// The kinds a pathname is written in; the numbers are the types that
// produce them.
enum Kind {
    // The numbers do two jobs: pathname_conform compares them with the requested type, and
    // kTypeRules uses them as bit positions. They cannot be renumbered freely and must stay below
    // the bit width of unsigned.
    kKindAbsolute = 1,
    kKindRelative = 2,
    kKindBoot = 3,
    kKindSupport = 4,
    kKindDesktop = 6,
    kKindHome = 7,
    kKindTemp = 8,
    kKindUser = 9,
    kKindPlugin = 11,
    kKindPackage = 12,
    kKindProject = 13
};

// Ties a plug-in place to the preferences subfolder that holds its entries and to the suffix their
// files carry.
struct PluginPlace {
    const char *name;       // the named place
    const char *subfolder;  // in the preferences folder
    const char *suffix;     // of the entry's file
};

// The order matters: kNamedPlaces and pathname_plugin_fromabsolute refer to these rows by index.
const PluginPlace kPluginPlaces[] = {{"VTL_AU", "AudioUnits", ".auinfo"},
                                     {"VTL_VST3", "VST3s", ".vst3info"},
                                     {"VTL_VST", "VSTs", ".vstinfo"}};

// One name that can stand where a volume name would. The plugin pointer is set just for the rows
// of kind kKindPlugin, and pathname_plugin_toabsolute relies on that without a test.
struct NamedPlace {
    const char *name;
    int kind;
    PathPlace place;
    const PluginPlace *plugin;
};

// In the order they are tried.
const NamedPlace kNamedPlaces[] = {
    {"VTL", kKindSupport, PathPlace::support, nullptr},
    {"Desktop", kKindDesktop, PathPlace::desktop, nullptr},
    {"~", kKindHome, PathPlace::home, nullptr},
    {"Tempfolder", kKindTemp, PathPlace::temporary, nullptr},
    {"Userkiv", kKindUser, PathPlace::userfolder, nullptr},
    {"VTL_AU", kKindPlugin, PathPlace::preferences, &kPluginPlaces[0]},
    {"VTL_VST3", kKindPlugin, PathPlace::preferences, &kPluginPlaces[1]},
    {"VTL_VST", kKindPlugin, PathPlace::preferences, &kPluginPlaces[2]},
    {"Package", kKindPackage, PathPlace::application, nullptr},  // folder found by package name
    {"Project", kKindProject, PathPlace::project, nullptr},
};

// For each requested type: the source kinds that fail at once and those made
// absolute first (bit n stands for kind n).
struct TypeRule {
    int type;
    // Tested before absolutefirst, so a kind found in both sets would fail. Kind 1 is in neither
    // set of the table, being absolute already.
    unsigned fails;
    unsigned absolutefirst;
};

// Builds the bit set at compile time: kinds({3, 12}) is 8 + 4096 = 4104.
constexpr unsigned kinds(std::initializer_list<int> list)
{
    unsigned mask = 0;
    for (int kind : list)
        mask |= 1u << kind;
    return mask;
}

// A type without a row here is no error: pathname_conform then keeps the kind of the source and
// changes just its style.
const TypeRule kTypeRules[] = {
    {PATH_TYPE_ABSOLUTE, 0, 0},
    {PATH_TYPE_RELATIVE, kinds({4, 6, 7, 8, 9, 11, 12, 13}), kinds({3})},
    {PATH_TYPE_BOOT, 0, kinds({2, 4, 6, 7, 8, 9, 11, 12, 13})},
    {PATH_TYPE_SUPPORT, kinds({2}), kinds({3, 6, 7, 8, 9, 11, 12, 13})},
    {PATH_TYPE_DESKTOP, kinds({2, 4, 9, 11, 12, 13}), kinds({3})},
    {PATH_TYPE_HOME, kinds({2, 4, 6, 8, 9, 11, 12, 13}), kinds({3})},
    {PATH_TYPE_TEMPFOLDER, kinds({2, 4, 6, 7, 9, 11, 12, 13}), kinds({3})},
    {PATH_TYPE_USERFOLDER, kinds({2, 4, 6, 7, 8, 11, 13}), kinds({3, 12})},
    {PATH_TYPE_PLUGIN, kinds({2, 4, 6, 7, 8, 9, 12, 13}), kinds({3})},
    {PATH_TYPE_PROJECT, kinds({2, 4, 6, 7, 8, 9, 11, 12}), kinds({3})},
};

// The three characters count as separators whatever style is asked for, because the caller's text
// may be in another style than the result.
bool pathname_issep(char c)
{
    return c == '/' || c == ':' || c == '\\';
}

bool pathname_endswithsep(const std::string &text)
{
    return !text.empty() && pathname_issep(text.back());
}

char pathname_fold(char c)
{
    return static_cast<char>(char_tolower(c));
}

// Compares byte by byte; an empty head matches whatever the text is.
bool pathname_startswith(const std::string &text, const std::string &head, bool nocase)
{
    if (text.size() < head.size())
        return false;
    for (size_t i = 0; i < head.size(); ++i) {
        char a = text[i];
        char b = head[i];
        if (nocase ? pathname_fold(a) != pathname_fold(b) : a != b)
            return false;
    }
    return true;
}

// The text inside a folder: text must be the folder's pathname itself or
// continue it with a separator; after gets what follows (one separator
// skipped).
bool pathname_within(const std::string &text, const std::string &folder, bool nocase,
                     std::string &after)
{
    if (!pathname_startswith(text, folder, nocase))
        return false;
    size_t at = folder.size();
    // Without this boundary test "Data:/ab" would pass as lying inside "Data:/a". A folder that
    // ends with a separator, such as "Data:/", has its boundary inside the part already compared.
    if (!pathname_endswithsep(folder)) {
        if (at < text.size() && !pathname_issep(text[at]))
            return false;
        if (at < text.size())
            ++at;
    }
    // Empty when text is the folder itself, which callers turn into the bare prefix of the place.
    after = text.substr(at);
    return true;
}

// The pathname of a volume's top folder already ends with a separator, and a second one would
// leave an empty component in the result.
std::string pathname_withsep(const std::string &folder, const StyleTexts &texts)
{
    return pathname_endswithsep(folder) ? folder : folder + texts.sep;
}

// Replaces one character by one, so the length stays the same and doubled separators stay doubled.
std::string pathname_replaceseps(const std::string &text, char sep)
{
    std::string out = text;
    for (char &c : out)
        if (pathname_issep(c))
            c = sep;
    return out;
}

void pathname_normalize(std::string &text, char sep);
// Declared early because the calls form a circle: pathname_conform needs folder pathnames, and
// pathname_folder gets them through pathname_conform. The circle ends there, since
// PATH_TYPE_IGNORE has no row in kTypeRules and so needs no folder of its own.
int pathname_conform(const std::string &source, std::string &out, long style, long type);

// ---- Reading the kind of a pathname

struct Parsed {
    int kind = kKindAbsolute;
    std::string work;        // prefix and rest, separators in the style
    size_t prefix = 0;       // length of the prefix in work
    // Null unless the first component matched kNamedPlaces. A "~/" source leaves it null too,
    // which pathname_absolute allows for.
    const NamedPlace *place = nullptr;
    std::string rest() const { return work.substr(prefix); }
};

// The first letter in either case, the rest exactly, the whole component.
const NamedPlace *pathname_namedplace(const std::string &component)
{
    for (const NamedPlace &place : kNamedPlaces) {
        size_t length = std::strlen(place.name);
        // The length test comes first and also guards component[0], as no name in the table is
        // empty. "desktop" is accepted, while "DESKTOP" fails at the comparison of the remaining
        // letters.
        if (component.size() != length || pathname_fold(component[0]) != pathname_fold(place.name[0]))
            continue;
        if (component.compare(1, std::string::npos, place.name + 1) == 0)
            return &place;
    }
    return nullptr;
}

// "/Volumes/Data/x" names the volume Data: "Data:/x".
std::string pathname_volumesform(const std::string &text, const StyleTexts &texts)
{
    // The ninth character must end "Volumes": "/VolumesBackup" is a folder.
    if (text.size() < 9 || text.compare(1, 7, "Volumes") != 0 || !pathname_issep(text[8]))
        return text;
    // Nine is the length of "/Volumes/", so the volume name starts at this index.
    size_t end = 9;
    while (end < text.size() && !pathname_issep(text[end]))
        ++end;
    // No volume name follows, as in "/Volumes//x"; the text stays as it is and is read as
    // boot-relative.
    if (end == 9)
        return text;
    size_t rest = end;
    while (rest < text.size() && pathname_issep(text[rest]))
        ++rest;
    // For "/Volumes/Data//x" end is 13 and rest is 15, which gives "Data" + ":/" + "x". The run of
    // separators was skipped because texts.volume brings its own.
    return text.substr(9, end - 9) + texts.volume + text.substr(rest);
}

// False for a "Project" name while no project is current.
bool pathname_parse(const std::string &source, const StyleTexts &texts, Parsed &parsed)
{
    std::string text = source;
    // Puts "../x" into the relative form "./../x". Otherwise ".." would be taken for the name of a
    // volume in the last branch below.
    if (text.size() >= 3 && text[0] == '.' && text[1] == '.' && pathname_issep(text[2]))
        text = "./" + text;
    text = pathname_volumesform(text, texts);

    std::string prefix;
    size_t rest = 0;
    char first = text.empty() ? 0 : text[0];
    // Tells the two-character prefixes "~/" and "^:" from the one-character "~" and "/", so that
    // rest starts behind the whole prefix.
    bool sepnext = text.size() > 1 && pathname_issep(text[1]);
    if (text.empty()) {
        // Empty text counts as absolute with an empty prefix and rest. It is not an error at this
        // point.
        parsed.kind = kKindAbsolute;
    } else if (first == '.' && text.size() > 1 && (text[1] == '/' || text[1] == '\\')) {
        parsed.kind = kKindRelative;
        prefix = texts.relative;
        rest = 2;
    } else if (first == ':') {
        parsed.kind = kKindRelative;
        prefix = texts.relative;
        rest = 1;
    } else if (first == '/' || first == '\\' || first == '^') {
        // "/etc/x" gives the root prefix and the rest "etc/x". A '^' is enough to select this
        // kind, with or without a separator behind it.
        parsed.kind = kKindBoot;
        prefix = texts.root;
        rest = sepnext ? 2 : 1;
    } else if (first == '~' && (text.size() == 1 || sepnext)) {
        // Just "~" alone or "~" before a separator means home; a name such as "~old" goes on to
        // the last branch as an ordinary first component.
        parsed.kind = kKindHome;
        prefix = texts.home;
        rest = sepnext ? 2 : 1;
    } else {
        // The first component is a named place or else a volume name. A word without separators is
        // therefore read as a volume: "Data" becomes "Data:/" in slash style.
        size_t end = 0;
        while (end < text.size() && !pathname_issep(text[end]))
            ++end;
        std::string component = text.substr(0, end);
        parsed.place = pathname_namedplace(component);
        if (parsed.place && parsed.place->kind == kKindProject && !path_seams().current_project())
            return false;
        parsed.kind = parsed.place ? parsed.place->kind : kKindAbsolute;
        // The component keeps the letter case it was written in, also when it names a place.
        prefix = component + texts.volume;
        rest = end;
        // At most two separators belong to the prefix, enough for ":/" or ":\". "Data:/x" has end
        // 4 and rest 6, "Data:x" has rest 5, and both give "Data:/x" in slash style.
        for (int skip = 0; skip < 2 && rest < text.size() && pathname_issep(text[rest]); ++skip)
            ++rest;
    }
    parsed.prefix = prefix.size();
    // Just the rest is converted. The prefix is already in the style, and replacing separators in
    // it would turn the ':' of "Data:/" into a second '/'.
    parsed.work = prefix + pathname_replaceseps(text.substr(rest), texts.sep);
    return true;
}

// ---- Folders as pathnames in a style

// The absolute pathname of a folder id, in the style.
bool pathname_folder(short path, long style, std::string &out)
{
    char text[KIV_PATH_CHARS];
    // Path id 0 means no folder. This also catches a place that path_placefolder could not supply,
    // so pathname_place needs no test of its own.
    if (!path || path_topotentialname(path, nullptr, text, 0) != 0)
        return false;
    // PATH_TYPE_IGNORE changes the style and leaves the kind alone.
    return pathname_conform(text, out, style, PATH_TYPE_IGNORE) == 0;
}

bool pathname_place(PathPlace place, long style, std::string &out)
{
    return pathname_folder(path_placefolder(place), style, out);
}

// ---- Plug-in entries in the preferences folder

bool pathname_pluginfolder(const PluginPlace &plugin, long style, std::string &out)
{
    // Two steps that can fail: the preferences folder itself, then the plug-in subfolder inside
    // it.
    short prefs = path_placefolder(PathPlace::preferences);
    short folder = 0;
    if (!prefs || path_getpath(prefs, plugin.subfolder, &folder) != 0)
        return false;
    return pathname_folder(folder, style, out);
}

// Removes one suffix at the end, whichever plug-in place it belongs to; text without such a suffix
// comes back unchanged.
std::string pathname_removesuffix(const std::string &text)
{
    for (const PluginPlace &plugin : kPluginPlaces) {
        size_t length = std::strlen(plugin.suffix);
        if (text.size() >= length && text.compare(text.size() - length, length, plugin.suffix) == 0)
            return text.substr(0, text.size() - length);
    }
    return text;
}

// An entry is one file directly in the plug-in folder, so separators inside its name are written
// as codes. In slash style "VTL_VST:/a/b" becomes the folder, then "/a&#47;b.vstinfo".
// pathname_plugin_fromabsolute undoes this. The place is known to be set, because kKindPlugin
// comes from a named place alone.
bool pathname_plugin_toabsolute(const Parsed &parsed, long style, std::string &out)
{
    const StyleTexts &texts = pathname_texts(style);
    std::string folder;
    if (!pathname_pluginfolder(*parsed.place->plugin, style, folder))
        return false;
    std::string rest = parsed.rest();
    // The bare place, such as "VTL_VST:/", means the folder itself, which carries no suffix.
    if (rest.empty()) {
        out = folder;
        return true;
    }
    std::string escaped;
    for (char c : rest) {
        if (c == '/')
            escaped += "&#47;";
        else if (c == ':')
            escaped += "&#58;";
        else if (c == '\\')
            escaped += "&#92;";
        else
            escaped += c;
    }
    out = pathname_withsep(folder, texts) + escaped + parsed.place->plugin->suffix;
    return true;
}

// "&#N;" becomes the byte N (1 to 255); anything else stays as written.
std::string pathname_decode(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "&#") == 0) {
            size_t j = i + 2;
            int value = 0;
            // Stopping at i + 5 allows three digits, so value stays at 999 or below and cannot
            // overflow.
            while (j < text.size() && j < i + 5 && text[j] >= '0' && text[j] <= '9')
                value = value * 10 + (text[j++] - '0');
            // Needs at least one digit and the closing semicolon. "&#0;" is left as written, as a
            // zero byte would end the C string, and so is "&#256;", which does not fit in a byte.
            if (j > i + 2 && j < text.size() && text[j] == ';' && value > 0 && value < 256) {
                out += static_cast<char>(value);
                // i moves to the semicolon and the loop's own step goes past it: for "&#47;" at i
                // = 0, j ends at 4 and one '/' is added.
                i = j;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

bool pathname_plugin_fromabsolute(const std::string &text, long style, std::string &out)
{
    const StyleTexts &texts = pathname_texts(style);
    // The subfolder name found in the text picks which plug-in folder to try, with VTL_VST as the
    // default. The choice proves nothing yet; pathname_within below decides whether the text
    // really lies inside that folder.
    const PluginPlace *plugin = &kPluginPlaces[2];
    if (text.find(std::string(1, texts.sep) + "AudioUnits") != std::string::npos)
        plugin = &kPluginPlaces[0];
    else if (text.find(std::string(1, texts.sep) + "VST3s") != std::string::npos)
        plugin = &kPluginPlaces[1];
    std::string folder;
    std::string after;
    if (!pathname_pluginfolder(*plugin, style, folder) || !pathname_within(text, folder, true, after))
        return false;
    // In slash style the file "a&#47;b.vstinfo" inside the VSTs folder comes out as
    // "VTL_VST:/a/b".
    out = std::string(plugin->name) + texts.volume + pathname_removesuffix(pathname_decode(after));
    return true;
}

// ---- Packages

bool pathname_package_toabsolute(const Parsed &parsed, long style, std::string &out)
{
    // The first component of the rest is the package name and the tail keeps its leading
    // separator: "Package:/Foo/media/x" gives the name "Foo" and the tail "/media/x". Without a
    // tail, sep is npos and substr takes the whole rest as the name.
    std::string rest = parsed.rest();
    size_t sep = rest.find(pathname_texts(style).sep);
    std::string name = rest.substr(0, sep);
    std::string tail = sep == std::string::npos ? std::string() : rest.substr(sep);
    // An empty name is not looked up; folder 0 then makes the conversion fail below.
    short folder = name.empty() ? 0 : path_seams().package_folder(name.c_str());
    char text[KIV_PATH_CHARS];
    std::string converted;
    if (!folder || path_topotentialname(folder, nullptr, text, 1) != 0 ||
        pathname_conform(text, converted, style, PATH_TYPE_IGNORE) != 0)
        return false;
    // The tail brings its own separator, so one at the end of the folder is dropped to avoid a
    // double.
    if (!tail.empty() && pathname_endswithsep(converted))
        converted.pop_back();
    out = converted + tail;
    return true;
}

// ---- The absolute form of each kind

bool pathname_absolute(const Parsed &parsed, long style, std::string &out)
{
    // The folder pathnames below are fetched in the same style as parsed.work, so folder and rest
    // can simply be joined. Dot components are still in the result; pathname_conform cleans them
    // up at the end.
    const StyleTexts &texts = pathname_texts(style);
    std::string folder;
    switch (parsed.kind) {
    case kKindAbsolute:
        out = parsed.work;
        return true;
    case kKindRelative:
        if (!pathname_place(PathPlace::application, style, folder))
            return false;
        out = pathname_withsep(folder, texts) + parsed.rest();
        return true;
    case kKindBoot:
        out = std::string(kFoldersBootVolume) + texts.volume + parsed.rest();
        return true;
    case kKindPlugin:
        return pathname_plugin_toabsolute(parsed, style, out);
    case kKindPackage:
        return pathname_package_toabsolute(parsed, style, out);
    default:
        // Covers the kinds that are plain folders. The place pointer is null for a "~/" source,
        // which the parser recognizes without the table, so home is the fallback.
        if (!pathname_place(parsed.place ? parsed.place->place : PathPlace::home, style, folder))
            return false;
        out = pathname_withsep(folder, texts) + parsed.rest();
        return true;
    }
}

// ---- Absolute text to each type

bool pathname_toboot(const std::string &text, const StyleTexts &texts, std::string &out)
{
    // On the boot volume the volume name is dropped and the rest goes behind the root prefix. The
    // name is compared exactly, letter case included.
    std::string boot = std::string(kFoldersBootVolume) + texts.volume;
    if (pathname_startswith(text, boot, false)) {
        std::string after = text.substr(boot.size());
        if (!after.empty() && pathname_issep(after[0]))
            after.erase(0, 1);
        out = texts.root + after;
        return true;
    }
    // Another volume becomes a folder in Volumes, the reverse of pathname_volumesform: "Data:/x"
    // has its colon at 4 and gives "/Volumes/Data/x" in slash style. Text without a volume name
    // before a colon cannot be expressed and fails.
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    std::string after = text.substr(colon + 1);
    if (!after.empty() && pathname_issep(after[0]))
        after.erase(0, 1);
    out = std::string(texts.root) + "Volumes" + texts.sep + text.substr(0, colon) + texts.sep + after;
    return true;
}

// Exchanges the folder's pathname at the start of text for the label. Letter case is ignored here,
// and text outside the folder fails instead of being returned as absolute.
bool pathname_toplace(const std::string &text, PathPlace place, const std::string &label, long style,
                      std::string &out)
{
    std::string folder;
    std::string after;
    if (!pathname_place(place, style, folder) || !pathname_within(text, folder, true, after))
        return false;
    out = label + after;
    return true;
}

// Expects text in the requested style, because the folders it is compared with are fetched in that
// style.
bool pathname_totype(const std::string &text, int type, long style, std::string &out)
{
    const StyleTexts &texts = pathname_texts(style);
    std::string after;
    std::string folder;
    switch (type) {
    case PATH_TYPE_ABSOLUTE:
        out = text;
        return true;
    case PATH_TYPE_RELATIVE:
        // The application folder is compared exactly, letter case included.
        if (!pathname_place(PathPlace::application, style, folder) ||
            !pathname_within(text, folder, false, after))
            return false;
        out = texts.relative + after;
        return true;
    case PATH_TYPE_BOOT:
        return pathname_toboot(text, texts, out);
    case PATH_TYPE_SUPPORT:
        return pathname_toplace(text, PathPlace::support, std::string("VTL") + texts.volume, style, out);
    case PATH_TYPE_DESKTOP:
        return pathname_toplace(text, PathPlace::desktop, std::string("Desktop") + texts.volume, style,
                                out);
    case PATH_TYPE_HOME:
        return pathname_toplace(text, PathPlace::home, texts.home, style, out);
    case PATH_TYPE_TEMPFOLDER:
        return pathname_toplace(text, PathPlace::temporary, std::string("Tempfolder") + texts.volume,
                                style, out);
    case PATH_TYPE_USERFOLDER:
        return pathname_toplace(text, PathPlace::userfolder, std::string("Userkiv") + texts.volume,
                                style, out);
    case PATH_TYPE_PLUGIN:
        return pathname_plugin_fromabsolute(text, style, out);
    default:
        return false;  // PATH_TYPE_PROJECT: no project is known for another kind
    }
}

const TypeRule *pathname_rule(int type)
{
    for (const TypeRule &rule : kTypeRules)
        if (rule.type == type)
            return &rule;
    // Null tells pathname_conform to keep the kind of the source.
    return nullptr;
}

int pathname_conform(const std::string &source, std::string &out, long style, long type)
{
    // A system pathname passes through untouched, without separator replacement or dot clean-up. A
    // ':' or '\' in a file name would otherwise be changed into a separator.
    if (type == PATH_TYPE_NATIVE && style == PATH_STYLE_NATIVE && !source.empty() && source[0] == '/') {
        out = source;
        return 0;
    }
    if (type == PATH_TYPE_FILEDB) {
        char converted[KIV_PATH_CHARS];
        // filedb_conform gives no result that is looked at here, so an empty buffer is prepared in
        // case it writes nothing.
        converted[0] = 0;
        path_seams().filedb_conform(source.c_str(), converted);
        out = converted;
        return 0;
    }
    const StyleTexts &texts = pathname_texts(style);
    Parsed parsed;
    if (!pathname_parse(source, texts, parsed))
        return -1;
    // A source that did not take the shortcut above reaches the native type by way of the
    // boot-relative form.
    int wanted = type == PATH_TYPE_NATIVE ? PATH_TYPE_BOOT : static_cast<int>(type);
    const TypeRule *rule = pathname_rule(wanted);
    // Must stand before the test for equal kinds, which would keep the file suffix in the name.
    if (parsed.kind == kKindPlugin && wanted == PATH_TYPE_PLUGIN) {
        out = pathname_removesuffix(parsed.work);
    } else if (!rule || parsed.kind == wanted) {
        out = parsed.work;  // types 0 and 12, and a source already of the kind
    } else if (rule->fails & (1u << parsed.kind)) {
        return -1;
    } else {
        std::string text = parsed.work;
        // pathname_totype compares text with absolute folder pathnames, so a source such as
        // "/home/x" must first get its volume name in front, or it would match no folder.
        if (wanted == PATH_TYPE_ABSOLUTE || (rule->absolutefirst & (1u << parsed.kind))) {
            if (!pathname_absolute(parsed, style, text))
                return -1;
        }
        if (!pathname_totype(text, wanted, style, out))
            return -1;
    }
    // Clean-up comes last because joining a folder and a rest can create new work for it: "./../x"
    // made absolute leaves the application folder just when the joined text is cleaned.
    pathname_normalize(out, texts.sep);
    return 0;
}

// ---- "." and ".."

bool pathname_needsnormalize(const std::string &text, char sep)
{
    // Looks for whole components, so names such as "..x" or "a.b" do not count, and neither does
    // the "." that starts "./x". Text without dot components is left exactly as it is, doubled
    // separators included.
    std::string s(1, sep);
    if (text.find(s + ".." + s) != std::string::npos || text.find(s + "." + s) != std::string::npos)
        return true;
    size_t last = text.rfind(sep);
    if (last == std::string::npos || last + 1 == text.size())
        return false;
    // A dot component at the very end has no separator behind it, so the searches above miss it,
    // as in "Data:/a/..".
    std::string tail = text.substr(last + 1);
    return tail == "." || tail == "..";
}

void pathname_normalize(std::string &text, char sep)
{
    if (!pathname_needsnormalize(text, sep))
        return;
    // Remembered here because splitting drops empty components, and with them the sign that the
    // text began with a separator.
    bool leading = !text.empty() && text[0] == sep;
    std::vector<std::string> parts;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(sep, at);
        if (end == std::string::npos)
            end = text.size();
        // Empty components are dropped, so once clean-up runs, doubled separators are gone too.
        if (end > at)
            parts.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    std::vector<std::string> kept;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string &part = parts[i];
        // The first component is the anchor, a volume, a place or ".", and is kept whatever it
        // says. From here on kept is not empty, which the tests of kept[0] and kept.back() rely
        // on.
        if (i == 0) {
            kept.push_back(part);
        } else if (part == ".") {
            continue;
        } else if (part != "..") {
            kept.push_back(part);
        } else if (kept.size() > 1 && kept.back() != "..") {
            kept.pop_back();
        } else if (kept[0] == "." || kept[0] == "..") {
            // A relative name may climb above where it starts: "./../x" is
            // kept, not cut to "./".
            kept.push_back(part);
        } else {
            // Ends the loop, so what follows is dropped as well: "Data:/../x" becomes "Data:/".
            break;  // nothing climbs above the first component
        }
    }
    std::string out = leading ? std::string(1, sep) : std::string();
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i)
            out += sep;
        out += kept[i];
    }
    // A first component left alone needs its separator back: "Data:/a/.." must end as "Data:/",
    // not "Data:".
    if (kept.size() == 1)
        out += sep;
    text = out;
}

// Bounded read of a caller's pathname; false when it is longer than a
// pathname may be.
bool pathname_read(const char *text, std::string &out)
{
    // Looks at no more than KIV_PATH_CHARS bytes, so a missing terminator does not make the scan
    // run on.
    size_t length = strnlen(text, KIV_PATH_CHARS);
    if (length > static_cast<size_t>(kPathMaxText))
        return false;
    out.assign(text, length);
    return true;
}

// The buffer must hold kPathMaxText characters and the ending zero. Text that is too long leaves
// it untouched, and the caller decides whether to empty it.
bool pathname_write(const std::string &text, char *out)
{
    if (static_cast<long>(text.size()) > kPathMaxText)
        return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

// ---- Internals

std::string path_conformtext(const char *text)
{
    // A null answer from text_conform means the text is used as it stands. A buffer it does return
    // belongs to this function, which copies it and then frees it with sysmem_freeptr. Memory
    // exceptions reach the caller, as the function is not noexcept.
    size_t length = std::strlen(text);
    char *repaired = path_seams().text_conform(text, static_cast<long>(length));
    if (!repaired)
        return std::string(text, length);
    std::string out(repaired);
    sysmem_freeptr(repaired);
    return out;
}

// ---- Conversion between styles and types

short path_nameconform(const char *src, char *dst, long style, long type) noexcept
{
    if (!src || !dst)
        return -1;
    try {
        std::string source;
        std::string out;
        // dst is written last, after the source was copied and converted, which is what lets src
        // and dst be the same buffer.
        if (pathname_read(src, source) && pathname_conform(source, out, style, type) == 0 &&
            pathname_write(out, dst))
            return 0;
    } catch (const std::bad_alloc &) {
    }
    // Reached by a failed step as well as by lack of memory. With one buffer for both, a failure
    // therefore also loses the source text.
    dst[0] = 0;
    return -1;
}

// Cleans the caller's buffer in place. sep must be the separator the text is written with, since
// the other two are treated as ordinary characters. Text that is too long, or a lack of memory,
// leaves the buffer as it was.
void path_normalize(char *text, char sep) noexcept
{
    if (!text)
        return;
    try {
        std::string work;
        if (!pathname_read(text, work))
            return;
        pathname_normalize(work, sep);
        pathname_write(work, text);  // never longer than it was
    } catch (const std::bad_alloc &) {
    }
}

// Returns 3 for slashes, 4 for a colon followed by a backslash and 2 for another colon form; -1
// means that neither a slash nor a colon was found. "a/b:c" gives 3 as the slash comes first,
// "Data:/x" gives 3 by the character after the colon, and "Data:x" gives 2.
short path_getstyle(const char *text) noexcept
{
    if (!text)
        return -1;
    const char *slash = std::strchr(text, '/');
    const char *colon = std::strchr(text, ':');
    if (slash && (!colon || slash < colon))
        return 3;
    if (!colon)
        return -1;
    if (colon[1] == '/')
        return 3;
    if (colon[1] == '\\')
        return 4;
    return 2;
}

char path_getseparator(const char *text) noexcept
{
    for (const char *at = text; at && *at; ++at) {
        if (*at == '/' || *at == '\\')
            return *at;
        // The colon of a volume prefix is not the separator when a slash follows: "Data:/x"
        // answers '/' and "Data:x" answers ':'.
        if (*at == ':')
            return at[1] == '/' ? '/' : ':';
    }
    return 0;
}

void path_finalseparator(char *text, long style) noexcept
{
    // Empty text stays empty, since a separator alone would name a root or a relative start.
    if (!text || !text[0])
        return;
    size_t length = strnlen(text, KIV_PATH_CHARS);
    // Adding needs two free places, for the separator and the zero, in a buffer of KIV_PATH_CHARS.
    // Longer text is left without a separator.
    if (length >= KIV_PATH_CHARS - 1 || pathname_issep(text[length - 1]))
        return;
    text[length] = pathname_texts(style).sep;
    text[length + 1] = 0;
}

short path_namehasseparators(const char *name, long *flag) noexcept
{
    if (!name) {
        if (flag)
            *flag = 0;
        return 0;
    }
    const char *first = std::strpbrk(name, "/:\\");
    // The flag is 0 when the first separator is a slash behind at least one character, as in
    // "a/b". It is 1 for "/a", for "a:b" and also for a name without separators, so it must be
    // read together with the result.
    if (flag)
        *flag = (first && first > name && *first == '/') ? 0 : 1;
    bool relative = std::strncmp(name, "./", 2) == 0 || std::strncmp(name, ".\\", 2) == 0;
    return (first || relative) ? 1 : 0;
}

// Kind 2 stands for the "./" and ".\" forms, kind 1 for a leading colon and 0 for anything else,
// null included. "../x" is not counted as relative here, although pathname_parse reads it so.
short path_nameisrelative(const char *text, long *kind) noexcept
{
    long found = 0;
    if (text && (std::strncmp(text, "./", 2) == 0 || std::strncmp(text, ".\\", 2) == 0))
        found = 2;
    else if (text && text[0] == ':')
        found = 1;
    if (kind)
        *kind = found;
    return found ? 1 : 0;
}

long path_splitnames(const char *text, char *folder, char *name) noexcept
{
    try {
        std::string whole;
        // Null or overlong text is treated as empty, so both outputs become empty and the result
        // is 0.
        if (!text || !pathname_read(text, whole))
            whole.clear();
        size_t split = std::string::npos;
        // Stopping before the last character keeps a final separator from being the split: "a/b/"
        // is split at index 1 into "a" and "b/", and the loop below then trims the name to "b".
        for (size_t i = 0; i + 1 < whole.size(); ++i)
            if (pathname_issep(whole[i]))
                split = i;
        // Without a split the whole text goes to folder and name stays empty, unlike
        // path_lastname, which returns a lone word as the name.
        std::string left = split == std::string::npos ? whole : whole.substr(0, split);
        std::string right = split == std::string::npos ? std::string() : whole.substr(split + 1);
        std::string &end = split == std::string::npos ? left : right;
        while (pathname_endswithsep(end))
            end.pop_back();
        if (folder)
            pathname_write(left, folder);
        if (name)
            pathname_write(right, name);
        // The length of the last part: of the name after a split, otherwise of the folder.
        return static_cast<long>(end.size());
    } catch (const std::bad_alloc &) {
        // As for no text: both parts empty.
        if (folder)
            folder[0] = 0;
        if (name)
            name[0] = 0;
        return 0;
    }
}

void path_lastname(const char *text, char *name) noexcept
{
    if (!name)
        return;
    try {
        std::string whole;
        if (!text || !pathname_read(text, whole))
            whole.clear();
        // Trailing separators go first, so "a/b/" gives "b" and "Data:/" gives "Data".
        while (pathname_endswithsep(whole))
            whole.pop_back();
        size_t at = whole.size();
        while (at > 0 && !pathname_issep(whole[at - 1]))
            --at;
        pathname_write(whole.substr(at), name);
    } catch (const std::bad_alloc &) {
        name[0] = 0;  // as for no text
    }
}

// ---- Potential names

short pathobject_topotentialname(t_pathobject *po, const char *name, char *pathname, short check) noexcept
{
    if (!po || !pathname)
        return -1;
    // Without a name the result is the folder's own pathname, and check plays no part.
    if (!name || !name[0])
        return pathobject_tostring(po, pathname);
    // With check set, a name for which no file reference can be made ends here with that call's
    // own error code, before pathname is written.
    if (check) {
        t_fileref ref;
        short err = pathobject_getfileref_name_doit(po, &ref, name, 1);
        if (err)
            return err;
    }
    char folder[KIV_PATH_CHARS];
    if (pathobject_tostring(po, folder) != 0)
        return -1;
    try {
        std::string joined = folder;
        if (!pathname_endswithsep(joined))
            joined += '/';
        joined += name;
        if (static_cast<long>(joined.size()) > kPathMaxText) {
            pathname[0] = 0;
            return -1;
        }
        // The conversion also cleans the joined text, so a name such as "../x" leads to the folder
        // beside this one.
        return path_nameconform(joined.c_str(), pathname, PATH_STYLE_KIV, PATH_TYPE_ABSOLUTE);
    } catch (const std::bad_alloc &) {
        pathname[0] = 0;
        return -1;
    }
}

short path_topotentialname(short path, const char *name, char *pathname, short check) noexcept
{
    t_pathobject po;
    if (!pathname || path_resolve(path, &po) != 0)
        return -1;
    return pathobject_topotentialname(&po, name, pathname, check);
}

short path_frompotentialpathname(const char *pathname, short *path, char *name) noexcept
{
    if (!pathname)
        return -1;
    t_pathobject po;
    char found[KIV_PATH_CHARS];
    // If the pathname as a whole cannot be parsed, its last component is split off and just the
    // folder part has to resolve: "Data:/a/new.txt" is tried again as "Data:/a" with the name
    // "new.txt".
    if (pathobject_parse(pathname, &po, found, 0) != 0) {
        char folder[KIV_PATH_CHARS];
        path_splitnames(pathname, folder, found);
        // The folder part must be a folder, not a file beside the name.
        char inside[KIV_PATH_CHARS];
        if (!found[0] || pathobject_parse(folder, &po, inside, 0) != 0 || inside[0])
            return -1;
    }
    // The outputs are written after this last possible failure, so path and name stay untouched on
    // an error. Either may be null.
    short id = path_lookup(&po);
    if (!id)
        return -1;
    if (path)
        *path = id;
    if (name)
        strncpy_zero(name, found, KIV_PATH_CHARS);
    return 0;
}

short path_topotentialunicodename(short path, const char *name, uint16_t **text, long *units) noexcept
{
    if (!text)
        return -1;
    char absolute[KIV_PATH_CHARS];
    char native[KIV_PATH_CHARS];
    // The file need not exist: the absolute pathname is made with check 0 and then turned into the
    // system form before the change to 16-bit units.
    if (path_topotentialname(path, name, absolute, 0) != 0 ||
        path_nameconform(absolute, native, PATH_STYLE_NATIVE, PATH_TYPE_NATIVE) != 0)
        return -1;
    long count = 0;
    uint16_t *converted = UTF8ToUnicode(native, &count);
    if (!converted)
        return -1;
    *text = converted;
    // The converted buffer goes to the caller through text and is not freed here. Both outputs
    // stay unset on failure.
    if (units)
        *units = count;
    return 0;
}

short path_fromunicodepathname(const uint16_t *text, short *path, char *name, long existing) noexcept
{
    if (!text)
        return -1;
    long units = 0;
    // The scan stops after 2 * KIV_PATH_CHARS units; if no zero stands there, the text is refused,
    // not cut.
    while (units < 2 * KIV_PATH_CHARS && text[units])
        ++units;
    if (text[units] != 0)
        return -1;
    // Not UnicodeToUTF8: its composed form would name a different file
    // where the disk holds a decomposed name (Linux names are bytes).
    std::string utf8;
    if (!textconv_toutf8(reinterpret_cast<const char16_t *>(text), static_cast<size_t>(units), utf8))
        return -1;  // no memory either
    // A nonzero existing asks for a file that is there; otherwise the folder alone must be found.
    return existing ? path_frompathname(utf8.c_str(), path, name)
                    : path_frompotentialpathname(utf8.c_str(), path, name);
}

short path_toabsolutesystempath(short path, const char *name, char *pathname) noexcept
{
    char absolute[KIV_PATH_CHARS];
    if (!pathname || path_topotentialname(path, name, absolute, 0) != 0)
        return -1;
    // Without a colon there is no volume name to translate, so the text is copied as it is.
    if (!std::strchr(absolute, ':')) {
        strncpy_zero(pathname, absolute, KIV_PATH_CHARS);
        return 0;
    }
    // On Linux the boot volume is "/", not a folder in /Volumes.
    return path_nameconform(absolute, pathname, PATH_STYLE_NATIVE, PATH_TYPE_BOOT);
}

short path_collpathnamefrompath(short vol, short *path, char *name) noexcept
{
    short folder = 0;
    char file[KIV_PATH_CHARS];
    file[0] = 0;
    // Just a positive vol is looked up. On failure path and name keep their old contents.
    if (vol <= 0 || path_seams().collective_file(vol, &folder, file) != 0)
        return -1;
    if (path)
        *path = folder;
    if (name)
        strncpy_zero(name, file, KIV_PATH_CHARS);
    return 0;
}

short path_tourl(const char *name, char *url) noexcept
{
    if (!name || !url)
        return -1;
    // Emptied at once so that the later error returns leave an empty URL. As this happens before
    // name is read, name and url must be different buffers.
    url[0] = 0;
    try {
        std::string text;
        if (!pathname_read(name, text))
            return -1;
        // A fragment or query is no part of the file name: "help.html#top" is searched as
        // "help.html", and "#top" is added at the end without escaping. A '?' is looked for when
        // there is no '#'.
        size_t cut = text.find('#');
        if (cut == std::string::npos)
            cut = text.find('?');
        std::string kept = cut == std::string::npos ? std::string() : text.substr(cut);
        text = text.substr(0, cut);
        char found[KIV_PATH_CHARS];
        // locatefile gets a writable copy, and found is used again afterwards as the name inside
        // the folder it reports.
        std::memcpy(found, text.c_str(), text.size() + 1);
        short path = 0;
        t_fourcc type = 0;
        char absolute[KIV_PATH_CHARS];
        char boot[KIV_PATH_CHARS];
        if (path_seams().locatefile(found, &path, &type) != 0 ||
            path_topotentialname(path, found, absolute, 1) != 0 ||
            path_nameconform(absolute, boot, PATH_STYLE_SLASH, PATH_TYPE_BOOT) != 0)
            return -1;
        static const char hex[] = "0123456789ABCDEF";
        // The boot-relative text starts with '/', so the URL begins with three slashes and an
        // empty host.
        std::string out = "file://";
        for (const char *at = boot; *at; ++at) {
            // Unsigned, because bytes of 128 and above would otherwise give a negative index into
            // hex. Characters of several bytes are escaped byte by byte: C3 A9 becomes "%C3%A9".
            auto c = static_cast<unsigned char>(*at);
            bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
            if (safe) {
                out += static_cast<char>(c);
            } else {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 0xf];
            }
        }
        out += kept;
        // Escaping can triple the length, so a valid pathname may still give a URL that does not
        // fit; url then stays empty.
        return pathname_write(out, url) ? 0 : -1;
    } catch (const std::bad_alloc &) {
        url[0] = 0;
        return -1;
    }
}
