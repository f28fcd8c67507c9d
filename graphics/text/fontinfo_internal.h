// The old font tables and the font map as the application object and the
// start-up reach them. Main thread only.
#ifndef KIV_GRAPHICS_TEXT_FONTINFO_INTERNAL_H
#define KIV_GRAPHICS_TEXT_FONTINFO_INTERNAL_H

#include "kiv/fontinfo.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

extern "C" {
// Makes both tables and loads the built-in list once.
void fontinfo_init(void) noexcept;
// Makes the font map and its save list.
void fontmap_init(void) noexcept;
// "; kiv fontinfo NUMBER NAME": the number and the name mean each other
// from now on (replacing what either meant).
void fontinfo_add(void *app, long number, t_symbol *name) noexcept;
// The UTF-8 text converted back to Mac Roman, then from the encoding as
// fontinfo_convert does; -1 when the Mac Roman step fails.
long fontinfo_reconvert(t_object *x, const char *text, long len, uint32_t encoding, char **result) noexcept;
// "fontmap" and "genericfontmap": sets the replacement of an entry for the
// name, or appends one (generic flag 0 or 1). 0.
long fontmap_add(void *app, t_symbol *name, t_symbol *replacement) noexcept;
long fontmap_addgeneric(void *app, t_symbol *name, t_symbol *replacement) noexcept;
// "savefontmap" and "genericsavefontmap": appended to the save list. 0.
long fontmap_addsave(void *app, t_symbol *name, t_symbol *replacement) noexcept;
long fontmap_addsavegeneric(void *app, t_symbol *name, t_symbol *replacement) noexcept;
}

// Tests: empties the font map and the save list (the tables stay).
void fontmap_clear_for_tests() noexcept;

#endif
