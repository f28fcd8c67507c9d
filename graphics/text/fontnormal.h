// Normalised fonts: any toolkit font turned into one whose typeface name is
// an installed family and whose style is one of that family's styles
// ("FreeSans Bold" becomes FreeSans, Bold). Any thread.
#ifndef KIV_GRAPHICS_TEXT_FONTNORMAL_H
#define KIV_GRAPHICS_TEXT_FONTNORMAL_H

#include <juce_graphics/juce_graphics.h>

// The normalised form of the font, through the cache of the 20 names and
// styles asked for last; its height (0.1 to 10000) and underline are the
// font's own.
juce::Font fontnormal_font(const juce::Font &font);
// The installed family a placeholder name (the default sans-serif, serif
// and fixed-width families) stands for; any other name itself.
juce::String fontnormal_concrete_family(const juce::Font &font);
// "Regular" for the toolkit's default-style placeholder, else the style.
juce::String fontnormal_concrete_style(const juce::Font &font);

// Tests: the cache's keys in entry order, and emptying it.
juce::StringArray fontnormal_keys_for_tests();
void fontnormal_reset_for_tests();

#endif
