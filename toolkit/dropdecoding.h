// What another application's drag brings in the formats the window peers
// hand over to the application, decoded into the files and text of a drop:
//
//   "application/x-color"   four 16-bit values (red, green, blue, alpha, in
//                           the machine's byte order) become the text
//                           "color: " and the lower-case hexadecimal of
//                           A×2^24 + R×2^16 + G×2^8 + B (each value scaled to
//                           0..255, truncated), without leading zeros;
//   "text/x-moz-url"        an address (UTF-16, then a line with its title),
//   "_NETSCAPE_URL"         the same in UTF-8: the address with its percent
//                           escapes removed is split at each line feed; a
//                           line beginning "browserfile:" names a file, any
//                           other line becomes the text (the last one wins).
//
// Bytes that cannot be decoded (a short colour, a broken escape, text that
// is not UTF-8 or UTF-16) give nothing: the drag is refused. Lists of files
// ("text/uri-list") are the toolkit's own; plain text is never taken.
// Any thread: the functions keep no state.
#ifndef KIV_TOOLKIT_DROPDECODING_H
#define KIV_TOOLKIT_DROPDECODING_H

#include <juce_core/juce_core.h>

#include <cstddef>

// Decodes data of the format named; true when it gives files or text, which
// are then filled (files added to, text replaced). False, and nothing
// changed, for an unknown format or bytes that give nothing.
bool dropdecoding_decode(const juce::String &format, const void *data, size_t size, juce::StringArray &files,
                         juce::String &text);

// Installs dropdecoding_decode as the window peers' decoder of drops (a
// toolkit start-up step; idempotent).
void dropdecoding_install();

#endif
