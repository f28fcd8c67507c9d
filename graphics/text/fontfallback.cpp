// What fontconfig answers for the toolkit's typefaces, whose own face list
// (the font folders it scans) decides every other answer:
// - fallback glyphs: a character a font's face lacks is drawn with the
//   first font of fontconfig's sorted list for that family whose character
//   set holds it (the toolkit's list knows no character sets);
// - a name no family has, looked up as a full name ("DejaVu Sans Mono
//   Oblique"), then as a PostScript name ("DejaVuSansMono-Oblique");
// - a face's family and style in the user's language (fontconfig's names
//   of that language, else its first).
// fontconfig is opened at the first question, so a start pays nothing for it.
#include <fontconfig/fontconfig.h>
#include <syslog.h>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <juce_graphics/juce_graphics.h>
#include <juce_graphics/fonts/juce_TypefaceNames.h>

#include "graphics/text/jfont_internal.h"
#include "kernel/host.h"

namespace {

class FontFallbackRelease;

// One finder for the process: any thread that lays out text may ask.
struct FontFallbackState {
    std::mutex lock;
    // (family, character) to the family and style found (empty: none) and,
    // once looked up, the style the toolkit has of that family and its
    // typeface: a text laid out asks for each character its font lacks
    // (every character, for a font the system lacks), and listing the
    // styles again scans the toolkit's whole face list, while finding the
    // typeface again makes a font and searches the toolkit's cache.
    struct Face {
        std::pair<juce::String, juce::String> name;
        juce::String style;
        juce::Typeface::Ptr typeface;
    };
    std::map<std::pair<juce::String, juce::juce_wchar>, Face> found;
    // The typefaces' release at the toolkit's shut-down, while one is due.
    FontFallbackRelease *release = nullptr;
};

FontFallbackState &fontfallback_state()
{
    static FontFallbackState *state = new FontFallbackState;
    return *state;
}

// The kept typefaces go with the toolkit's own singletons, when it shuts
// down, or they would outlive what they stand on. Found again after.
class FontFallbackRelease : private juce::DeletedAtShutdown {
public:
    ~FontFallbackRelease() override
    {
        FontFallbackState &state = fontfallback_state();
        std::vector<juce::Typeface::Ptr> gone;
        std::lock_guard<std::mutex> held(state.lock);
        for (auto &entry : state.found)
            if (entry.second.typeface) {
                gone.push_back(entry.second.typeface);
                entry.second.typeface = nullptr;
            }
        if (state.release == this)
            state.release = nullptr;
    }
};

// Keeps the typeface found for the key (under the state's lock).
void fontfallback_keep(FontFallbackState &state, FontFallbackState::Face &face, const juce::Typeface::Ptr &typeface)
{
    if (!typeface)
        return;
    if (!state.release)
        state.release = new FontFallbackRelease;
    face.typeface = typeface;
}

juce::String fontfallback_string(FcPattern *font, const char *object)
{
    FcChar8 *value = nullptr;
    if (FcPatternGetString(font, object, 0, &value) != FcResultMatch || !value)
        return {};
    return juce::String::fromUTF8(reinterpret_cast<const char *>(value));
}

// The family and style of the first sorted font holding the character.
std::pair<juce::String, juce::String> fontfallback_search(const juce::String &family, juce::juce_wchar c)
{
    std::pair<juce::String, juce::String> result;
    FcPattern *pattern = FcPatternCreate();
    if (!pattern)
        return result;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family.toRawUTF8()));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult status = FcResultNoMatch;
    FcFontSet *set = FcFontSort(nullptr, pattern, FcTrue, nullptr, &status);
    for (int i = 0; set && i < set->nfont; i++) {
        FcCharSet *chars = nullptr;
        if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &chars) != FcResultMatch ||
            !FcCharSetHasChar(chars, static_cast<FcChar32>(c)))
            continue;
        juce::String name = fontfallback_string(set->fonts[i], FC_FAMILY);
        // Only a family the toolkit can open draws the glyph.
        if (juce::Font::findAllTypefaceStyles(name).isEmpty())
            continue;
        result = {name, fontfallback_string(set->fonts[i], FC_STYLE)};
        break;
    }
    if (set)
        FcFontSetDestroy(set);
    FcPatternDestroy(pattern);
    if (result.first.isEmpty())
        syslog(LOG_NOTICE, "Kiv: no font has the character U+%04X (font %s)", static_cast<unsigned>(c),
               family.toRawUTF8());
    return result;
}

juce::Typeface::Ptr fontfallback_find(const juce::Font &font, juce::juce_wchar c)
{
    const juce::Typeface::Ptr own = font.getTypefacePtr();
    const juce::String family = own ? own->getName() : font.getTypefaceName();
    FontFallbackState &state = fontfallback_state();
    const auto key = std::make_pair(family, c);
    std::pair<juce::String, juce::String> face;
    {
        std::lock_guard<std::mutex> held(state.lock);
        auto at = state.found.find(key);
        if (at == state.found.end())
            at = state.found.emplace(key, FontFallbackState::Face{fontfallback_search(family, c), {}, {}}).first;
        if (at->second.name.first.isEmpty())
            return nullptr;
        if (at->second.typeface)
            return at->second.typeface;
        if (at->second.style.isNotEmpty()) {
            juce::Typeface::Ptr typeface = juce::Font(at->second.name.first, at->second.style, 14.0f).getTypefacePtr();
            fontfallback_keep(state, at->second, typeface);
            return typeface;
        }
        face = at->second.name;
    }
    // Looked up outside the lock: the toolkit's face list has its own.
    juce::StringArray styles = juce::Font::findAllTypefaceStyles(face.first);
    const juce::String style = styles.contains(face.second) ? face.second : styles[0];
    juce::Typeface::Ptr typeface = juce::Font(face.first, style, 14.0f).getTypefacePtr();
    {
        std::lock_guard<std::mutex> held(state.lock);
        FontFallbackState::Face &kept = state.found[key];
        kept.style = style;
        fontfallback_keep(state, kept, typeface);
    }
    return typeface;
}

// Names are kept as fontconfig first answered (a miss too, so it is
// logged once); bounded, since any text may be asked for as a font name.
constexpr size_t kNamesKept = 1024;

struct FontNamesState {
    std::mutex lock;
    // Full or PostScript name to family and style; empty: none.
    std::map<juce::String, std::pair<juce::String, juce::String>> resolved;
    // Font file and face index to the localised family and style.
    std::map<std::pair<juce::String, int>, std::pair<juce::String, juce::String>> localised;
};

FontNamesState &fontnames_state()
{
    static FontNamesState *state = new FontNamesState;
    return *state;
}

// The family and style of the first font whose object (a full or
// PostScript name) is the name, ignoring case.
std::pair<juce::String, juce::String> fontnames_search(const juce::String &name)
{
    for (const char *object : {FC_FULLNAME, FC_POSTSCRIPT_NAME}) {
        FcPattern *pattern = FcPatternCreate();
        FcObjectSet *wanted = FcObjectSetBuild(FC_FAMILY, FC_STYLE, nullptr);
        FcFontSet *set = nullptr;
        if (pattern && wanted &&
            FcPatternAddString(pattern, object, reinterpret_cast<const FcChar8 *>(name.toRawUTF8())))
            set = FcFontList(nullptr, pattern, wanted);
        std::pair<juce::String, juce::String> found;
        if (set && set->nfont > 0)
            found = {fontfallback_string(set->fonts[0], FC_FAMILY), fontfallback_string(set->fonts[0], FC_STYLE)};
        if (set)
            FcFontSetDestroy(set);
        if (wanted)
            FcObjectSetDestroy(wanted);
        if (pattern)
            FcPatternDestroy(pattern);
        if (found.first.isNotEmpty())
            return found;
    }
    syslog(LOG_NOTICE, "Kiv: no font is named %s", name.toRawUTF8());
    return {};
}

bool fontnames_resolve(const juce::String &name, juce::String &family, juce::String &style)
{
    FontNamesState &state = fontnames_state();
    std::lock_guard<std::mutex> held(state.lock);
    auto at = state.resolved.find(name);
    if (at == state.resolved.end()) {
        if (state.resolved.size() >= kNamesKept)
            state.resolved.clear();
        at = state.resolved.emplace(name, fontnames_search(name)).first;
    }
    family = at->second.first;
    style = at->second.second;
    return family.isNotEmpty();
}

// Whether a name's language tag ("ja") is the user's ("ja_JP", "ja-jp"):
// the same language, whatever the territory.
bool fontnames_samelanguage(const char *tag, const char *user)
{
    auto language = [](const char *t) {
        juce::String s = juce::String::fromUTF8(t).toLowerCase().replaceCharacter('_', '-');
        return s.upToFirstOccurrenceOf("-", false, false);
    };
    return language(tag).isNotEmpty() && language(tag) == language(user);
}

// The value of object (FC_FAMILY, FC_STYLE) whose language (in langobject)
// is the first of the user's languages that has one; else the first value.
juce::String fontnames_pick(FcPattern *font, const char *object, const char *langobject)
{
    FcStrSet *languages = FcGetDefaultLangs();
    FcStrList *list = languages ? FcStrListCreate(languages) : nullptr;
    juce::String found;
    for (FcChar8 *user; list && found.isEmpty() && (user = FcStrListNext(list)) != nullptr;) {
        FcChar8 *tag = nullptr, *value = nullptr;
        for (int i = 0; FcPatternGetString(font, langobject, i, &tag) == FcResultMatch; i++)
            if (fontnames_samelanguage(reinterpret_cast<const char *>(tag), reinterpret_cast<const char *>(user)) &&
                FcPatternGetString(font, object, i, &value) == FcResultMatch && value) {
                found = juce::String::fromUTF8(reinterpret_cast<const char *>(value));
                break;
            }
    }
    if (list)
        FcStrListDone(list);
    if (languages)
        FcStrSetDestroy(languages);
    return found.isNotEmpty() ? found : fontfallback_string(font, object);
}

std::pair<juce::String, juce::String> fontnames_query(const juce::String &file, int index)
{
    int count = 0;
    FcPattern *font = FcFreeTypeQuery(reinterpret_cast<const FcChar8 *>(file.toRawUTF8()),
                                      static_cast<unsigned>(index), nullptr, &count);
    if (!font) {
        syslog(LOG_NOTICE, "Kiv: fontconfig cannot read the font %s (face %d)", file.toRawUTF8(), index);
        return {};
    }
    std::pair<juce::String, juce::String> names = {fontnames_pick(font, FC_FAMILY, FC_FAMILYLANG),
                                                   fontnames_pick(font, FC_STYLE, FC_STYLELANG)};
    FcPatternDestroy(font);
    return names;
}

bool fontnames_localised(const juce::File &file, int index, juce::String &family, juce::String &style)
{
    FontNamesState &state = fontnames_state();
    std::lock_guard<std::mutex> held(state.lock);
    const auto key = std::make_pair(file.getFullPathName(), index);
    auto at = state.localised.find(key);
    if (at == state.localised.end()) {
        if (state.localised.size() >= kNamesKept)
            state.localised.clear();
        at = state.localised.emplace(key, fontnames_query(key.first, index)).first;
    }
    family = at->second.first;
    style = at->second.second;
    return family.isNotEmpty();
}

// The toolkit's font start-up: the fallback and name finders, and the
// platform sans-serif name kept for later copies.
void fontfallback_init()
{
    juce::Typeface::setFallbackFinder(fontfallback_find);
    juce::TypefaceNameFinders finders;
    finders.resolveName = fontnames_resolve;
    finders.localisedNames = fontnames_localised;
    juce::setTypefaceNameFinders(finders);
    jfont_copy_juce_platform_fontname(nullptr, 0);
}

}  // namespace

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_GRAPHICS + 71, fontfallback_init);
