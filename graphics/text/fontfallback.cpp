// Fallback glyphs: a character a font's face lacks is drawn with the first
// font of fontconfig's sorted list for that family whose character set
// holds it (the toolkit's own face list, which decides every other answer,
// knows no character sets). fontconfig is opened at the first character a
// face lacks, so a start pays nothing for it.
#include <fontconfig/fontconfig.h>
#include <syslog.h>

#include <map>
#include <mutex>
#include <utility>

#include <juce_graphics/juce_graphics.h>

#include "graphics/text/jfont_internal.h"
#include "kernel/host.h"

namespace {

// One finder for the process: any thread that lays out text may ask.
struct FontFallbackState {
    std::mutex lock;
    // (family, character) to the family and style found; empty: none.
    std::map<std::pair<juce::String, juce::juce_wchar>, std::pair<juce::String, juce::String>> found;
};

FontFallbackState &fontfallback_state()
{
    static FontFallbackState *state = new FontFallbackState;
    return *state;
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
    const juce::String family = font.getTypefacePtr() ? font.getTypefacePtr()->getName() : font.getTypefaceName();
    FontFallbackState &state = fontfallback_state();
    std::pair<juce::String, juce::String> face;
    {
        std::lock_guard<std::mutex> held(state.lock);
        auto key = std::make_pair(family, c);
        auto at = state.found.find(key);
        if (at == state.found.end())
            at = state.found.emplace(key, fontfallback_search(family, c)).first;
        face = at->second;
    }
    if (face.first.isEmpty())
        return nullptr;
    juce::StringArray styles = juce::Font::findAllTypefaceStyles(face.first);
    const juce::String style = styles.contains(face.second) ? face.second : styles[0];
    return juce::Font(face.first, style, 14.0f).getTypefacePtr();
}

// The toolkit's font start-up: the fallback finder, and the platform
// sans-serif name kept for later copies.
void fontfallback_init()
{
    juce::Typeface::setFallbackFinder(fontfallback_find);
    jfont_copy_juce_platform_fontname(nullptr, 0);
}

}  // namespace

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_TOOLKIT + 271, fontfallback_init);
