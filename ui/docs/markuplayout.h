// Markup text: a small XML vocabulary (b, i, u, br, font, a, link and
// elements a box defines) parsed into the styled runs and links of a
// hypertext component. Markup is outside input: it is parsed by expat,
// every buffer is bounded, and a link's action is the markup's own text
// (an element's format takes the link text in place of its one "%s";
// nothing else of it is interpreted). Main thread only.
#ifndef KIV_UI_DOCS_MARKUPLAYOUT_H
#define KIV_UI_DOCS_MARKUPLAYOUT_H

#include <string>

#include "kiv/hashtab.h"
#include "kiv/rect.h"
#include "kiv/symbol.h"

class HypertextComponent;
class MarkupComponent;

// An element definition, a memory block (sysmem) of fixed layout; the
// element table that holds it owns it.
struct t_markupelement {
    t_symbol *name;
    t_symbol *format;  // an action text with one "%s"
    t_atom_long link;
    t_atom_long bold;
    t_atom_long underline;
    t_atom_long italic;
    double red, green, blue, alpha;
    char hascolour;  // 1 when any of the four is not 0
};

// A new definition (freed with sysmem_freeptr); null colour is none.
t_markupelement *element_new(t_symbol *name, t_symbol *format, long link, long bold, long italic, long underline,
                             const t_jrgba *colour);
// A "#rrggbb" or "rrggbb" colour, alpha 1; any other text is opaque black.
t_jrgba markup_parsecolour(const char *text);
// *result := a new block (sysmem) with "&", "<" and ">" written as the
// numeric references "&#0038;", "&#0060;" and "&#0062;".
void markup_escapedtext_util(const char *text, char **result);

// What a parse is drawn in.
struct MarkupStyle {
    t_symbol *face = nullptr;  // null or empty: the toolkit's default face
    long size = 12;            // points
    t_jrgba textcolour = {0, 0, 0, 1};
    long linkbold = 0;
    long linkunderline = 1;
    t_jrgba linkcolour = {0, 0, 1, 1};
};

// Why a parse failed: the parser's line and text, and the wrapped text.
struct MarkupError {
    long line = 0;
    std::string message;
    std::string wrapped;
};

// Clears the hypertext and appends the runs of the markup text (wrapped as
// "<foo>%s</foo>") with the definitions of the table (may be null). True
// on success; on a parse error false with the reason, keeping the runs
// appended before it.
bool markup_layout(HypertextComponent &target, const char *text, t_hashtab *elements, const MarkupStyle &style,
                   MarkupError *error);

// Registers the "nobox" class "layout", which does the same by messages
// for the box and for other callers: "setcomponent", "setjustification",
// "setinitialfont", "setlinkstyle", "setbgcolor", "initparsing", "parse".
void layout_initclass();

#endif
