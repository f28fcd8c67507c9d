/*
 * Resolves a font name to a JUCE font that has a face behind it: the name is split into a family
 * and a style, tried as a font, and given up for the default sans serif when no named face comes
 * out.
 */
#include "ui/toolbars/toolbarfont.h"

#include "graphics/text/jfont_internal.h"
#include "kiv/jpatcherapi.h"
#include "kiv/symbol.h"

juce::Font toolbar_font(const juce::String &name, float height, int styleFlags)
{
    t_symbol *family = nullptr, *style = nullptr;
    jfont_normalizefontname(gensym(name.toRawUTF8()), &family, &style);
    const juce::String installed = juce::String::fromUTF8(family ? family->s_name : "").unquoted();
    if (installed.isNotEmpty()) {
        juce::Font font(installed, height, styleFlags);
        // The name's own style would override a bold or italic asked for in the flags.
        if (!(styleFlags & (juce::Font::bold | juce::Font::italic)) && style && style->s_name[0])
            font.setTypefaceStyle(juce::String::fromUTF8(style->s_name));
        const juce::Typeface::Ptr face = font.getTypefacePtr();
        if (face && face->getName().isNotEmpty())
            return font;
    }
    return juce::Font(height, styleFlags);
}

juce::Font toolbar_systemfont(float height, int styleFlags)
{
    return toolbar_font(juce::String::fromUTF8(systemfontname()), height, styleFlags);
}
