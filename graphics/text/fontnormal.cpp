// Normalised fonts and their cache.
//
// Normalising lists every installed family and its styles, which is slow:
// the cache keeps the last 20 keys (typeface name run on into the style
// name, no separator) so a name is worked out once while it stays in use.
#include "graphics/text/fontnormal.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace {

constexpr int kCacheSize = 20;

struct CachedNormalizedFont {
    juce::String key;
    // Empty in an entry not used yet, and once the toolkit has shut down.
    std::optional<juce::Font> font;
    uint64_t lastusage = 0;
};

class FontCacheRelease;

// One lock for the entries and the usage counter; a miss normalises under
// it, so two threads asking for one new name work it out once.
struct NormalizedFontCache {
    std::mutex lock;
    std::vector<CachedNormalizedFont> faces = std::vector<CachedNormalizedFont>(kCacheSize);
    uint64_t counter = 0;
    // The entries' release at the toolkit's shut-down, while one is due.
    FontCacheRelease *release = nullptr;
};

NormalizedFontCache &fontnormal_cache()
{
    // Never freed: fonts of the last normalisations may be asked for until
    // the process ends.
    static NormalizedFontCache *cache = new NormalizedFontCache;
    return *cache;
}

// The entries' fonts hold the toolkit's typefaces, and through them its
// list of installed faces: they go with the toolkit's own singletons, when
// it shuts down, or they would outlive everything they stand on (and be
// reported as leaked). The cache starts again empty if asked once more.
class FontCacheRelease : private juce::DeletedAtShutdown {
public:
    ~FontCacheRelease() override
    {
        NormalizedFontCache &cache = fontnormal_cache();
        std::vector<CachedNormalizedFont> gone(kCacheSize);
        {
            std::lock_guard<std::mutex> held(cache.lock);
            cache.faces.swap(gone);
            cache.counter = 0;
            if (cache.release == this)
                cache.release = nullptr;
        }
    }
};

float fontnormal_height(float height) { return juce::jlimit(0.1f, 10000.0f, height); }

// Whether text holds word as a whole word, ignoring case.
bool fontnormal_hasword(const juce::String &text, const char *word)
{
    const juce::String w(word);
    for (int at = text.indexOfIgnoreCase(w); at >= 0; at = text.indexOfIgnoreCase(at + 1, w)) {
        bool before = at == 0 || !juce::CharacterFunctions::isLetterOrDigit(text[at - 1]);
        int end = at + w.length();
        bool after = end >= text.length() || !juce::CharacterFunctions::isLetterOrDigit(text[end]);
        if (before && after)
            return true;
    }
    return false;
}

bool fontnormal_isbold(const juce::String &s) { return fontnormal_hasword(s, "bold"); }
bool fontnormal_isitalic(const juce::String &s)
{
    return fontnormal_hasword(s, "italic") || fontnormal_hasword(s, "oblique");
}

// The longest installed family the name begins with (ignoring case), or
// empty; fills exact when one equals it.
juce::String fontnormal_prefix(const juce::StringArray &names, const juce::String &family, bool &exact)
{
    juce::String best;
    exact = false;
    for (const auto &name : names) {
        if (name.equalsIgnoreCase(family)) {
            exact = true;
            return name;
        }
        if (name.length() > best.length() && family.startsWithIgnoreCase(name))
            best = name;
    }
    return best;
}

// The family's style for the rest of the name and the requested style.
juce::String fontnormal_style(const juce::StringArray &styles, juce::String rest, const juce::String &requested)
{
    bool bold = fontnormal_isbold(requested) || fontnormal_isbold(rest);
    bool italic = fontnormal_isitalic(requested) || fontnormal_isitalic(rest);
    if (rest.isEmpty() || ((bold || italic) && fontnormal_hasword(rest, "regular")))
        rest = requested;
    if (bold && !fontnormal_isbold(rest))
        rest << " Bold";
    if (italic && !fontnormal_isitalic(rest))
        rest << " Italic";
    for (const auto &style : styles)
        if (style.equalsIgnoreCase(rest))
            return style;
    for (const auto &style : styles)
        if (fontnormal_isbold(style) == bold && fontnormal_isitalic(style) == italic &&
            (bold || italic || fontnormal_hasword(style, "regular")))
            return style;
    juce::String made("Regular");
    if (bold)
        made << " Bold";
    if (italic)
        made << " Italic";
    return made;
}

juce::Font fontnormal_normalize(const juce::Font &font)
{
    const juce::StringArray names = juce::Font::findAllTypefaceNames();
    const juce::String family = fontnormal_concrete_family(font).unquoted();
    bool exact = false;
    juce::String prefix = fontnormal_prefix(names, family, exact);
    if (exact)
        return font;
    if (prefix.isEmpty()) {
        juce::Logger::outputDebugString("ERROR: typeface name " + font.getTypefaceName() + " with style " +
                                        font.getTypefaceStyle() + " not found!");
        juce::Logger::outputDebugString("NOTE: system has " + juce::String(names.size()) + " typefaces");
        return font;
    }
    juce::Font made(prefix, "Regular", fontnormal_height(font.getHeight()));
    made.setUnderline(font.isUnderlined());
    const juce::String rest = family.substring(prefix.length()).trim();
    // A new style drops the typeface the font had looked up, so the face of
    // that style is found when it is used.
    made.setTypefaceStyle(fontnormal_style(juce::Font::findAllTypefaceStyles(prefix), rest, font.getTypefaceStyle()));
    return made;
}

// Whether key is name run on into style, without making that text: a hit
// then allocates nothing to find its entry.
bool fontnormal_iskey(const juce::String &key, const juce::String &name, const juce::String &style)
{
    const char *k = key.toRawUTF8(), *n = name.toRawUTF8();
    const size_t length = std::strlen(n);
    return std::strncmp(k, n, length) == 0 && std::strcmp(k + length, style.toRawUTF8()) == 0;
}

juce::Font fontnormal_copy(const juce::Font &entry, const juce::Font &asked)
{
    juce::Font copy(entry);
    copy.setHeight(fontnormal_height(asked.getHeight()));
    copy.setUnderline(asked.isUnderlined());
    return copy;
}

}  // namespace

juce::Font fontnormal_font(const juce::Font &font)
{
    NormalizedFontCache &cache = fontnormal_cache();
    const juce::String &name = font.getTypefaceName(), &style = font.getTypefaceStyle();
    std::lock_guard<std::mutex> held(cache.lock);
    for (size_t i = cache.faces.size(); i-- > 0;) {
        CachedNormalizedFont &entry = cache.faces[i];
        if (entry.font && fontnormal_iskey(entry.key, name, style)) {
            entry.lastusage = ++cache.counter;
            return fontnormal_copy(*entry.font, font);
        }
    }
    if (!cache.release)
        cache.release = new FontCacheRelease;
    // The least used entry goes; of equal ones the one nearest the end.
    size_t victim = cache.faces.size() - 1;
    for (size_t i = cache.faces.size(); i-- > 0;)
        if (cache.faces[i].lastusage < cache.faces[victim].lastusage)
            victim = i;
    CachedNormalizedFont &entry = cache.faces[victim];
    entry.key = name + style;
    entry.font = fontnormal_normalize(font);
    // Its typeface found once: every copy a hit hands out shares it.
    entry.font->getTypefacePtr();
    entry.lastusage = ++cache.counter;
    return fontnormal_copy(*entry.font, font);
}

juce::String fontnormal_concrete_family(const juce::Font &font)
{
    const juce::String &name = font.getTypefaceName();
    if (name != juce::Font::getDefaultSansSerifFontName() && name != juce::Font::getDefaultSerifFontName() &&
        name != juce::Font::getDefaultMonospacedFontName())
        return name;
    // The toolkit resolves each placeholder once; so does this.
    static const juce::String resolved[3] = {
        juce::Font(juce::Font::getDefaultSansSerifFontName(), 12.0f, 0).getTypefacePtr()->getName(),
        juce::Font(juce::Font::getDefaultSerifFontName(), 12.0f, 0).getTypefacePtr()->getName(),
        juce::Font(juce::Font::getDefaultMonospacedFontName(), 12.0f, 0).getTypefacePtr()->getName()};
    if (name == juce::Font::getDefaultSansSerifFontName())
        return resolved[0];
    return name == juce::Font::getDefaultSerifFontName() ? resolved[1] : resolved[2];
}

juce::String fontnormal_concrete_style(const juce::Font &font)
{
    const juce::String &style = font.getTypefaceStyle();
    return style == juce::Font::getDefaultStyle() ? juce::String("Regular") : style;
}

juce::StringArray fontnormal_keys_for_tests()
{
    NormalizedFontCache &cache = fontnormal_cache();
    std::lock_guard<std::mutex> held(cache.lock);
    juce::StringArray keys;
    for (const auto &entry : cache.faces)
        keys.add(entry.key);
    return keys;
}

void fontnormal_reset_for_tests()
{
    NormalizedFontCache &cache = fontnormal_cache();
    std::lock_guard<std::mutex> held(cache.lock);
    cache.faces.assign(kCacheSize, CachedNormalizedFont{});
    cache.counter = 0;
}
