/*
 * Parses a markup text with expat and appends its runs and links, each with font and colour, to a
 * hypertext component. markup_layout makes one MarkupParser per call; expat's callbacks reach its
 * start, end and characters methods while XML_Parse runs. Plain text gathers in one buffer and
 * goes out at the next tag, while the text of a link or defined element gathers in another and
 * goes out at its end tag. Fonts form a stack, bold, italic and underline are counters, and the
 * innermost open defined element is held apart. The helpers for colours, element records and
 * escaping also serve the box.
 */
#include "ui/docs/markuplayout.h"

#include <expat.h>

#include <cstring>
#include <map>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "graphics/text/jfont_internal.h"
#include "kiv/sysmem.h"
#include "ui/widgets/HypertextComponent.h"

namespace {

// Every text buffer keeps this many bytes; tag names are cut shorter.
constexpr size_t kBufferBytes = 2047;
constexpr size_t kTagNameBytes = 511;

// Appends what fits of the bytes, never splitting a character.
void bounded_append(std::string &buffer, const char *s, size_t n, size_t cap = kBufferBytes)
{
    if (buffer.size() >= cap)
        return;
    size_t room = cap - buffer.size();
    if (n > room) {
        // s[n] is the first byte left out. If it continues a character, the cut moves back to that
        // character's start: with room for 4 bytes, "abc" plus a two-byte letter is cut to "abc".
        n = room;
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
            --n;
    }
    buffer.append(s, n);
}

std::string bounded(const char *s, size_t cap = kBufferBytes)
{
    std::string out;
    if (s)
        bounded_append(out, s, std::strlen(s), cap);
    return out;
}

std::string lowercase(std::string s)
{
    // Changes ASCII letters only, so the bytes of UTF-8 characters pass through untouched.
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Only the blanks of XML itself. A non-breaking space is not among them and is therefore never
// collapsed.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

juce::Colour to_colour(double r, double g, double b, double a)
{
    return juce::Colour::fromFloatRGBA(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b),
                                       static_cast<float>(a));
}

// One level of the font stack. Each property inherits by itself, so a font tag with only a size
// keeps the face and colour around it. Opaque black does not count as inheriting, because its
// alpha is 1.
struct FontTag {
    std::string face;  // empty: inherit
    long size = -1;    // -1: inherit
    double red = 0, green = 0, blue = 0, alpha = 0;  // all 0: inherit
    bool inheritsColour() const { return red == 0 && green == 0 && blue == 0 && alpha == 0; }
};

// One parse: the state expat's handlers work on.
class MarkupParser {
public:
    MarkupParser(HypertextComponent &t, t_hashtab *e, const MarkupStyle &s) : target(t), elements(e), style(s)
    {
        FontTag initial;
        initial.face = s.face ? s.face->s_name : "";
        initial.size = s.size;
        initial.red = s.textcolour.red;
        initial.green = s.textcolour.green;
        initial.blue = s.textcolour.blue;
        initial.alpha = s.textcolour.alpha;
        // The box's own font is the bottom entry. end() never pops it, so the searches in font()
        // and colour() have a base to end at.
        fonts.push_back(initial);
    }

    bool parse(const char *text, MarkupError *error)
    {
        // XML allows a single root element, while a markup text may hold bare text and several
        // tags side by side. The wrapper adds no line break, so expat's line numbers fit the
        // caller's text.
        std::string wrapped = "<foo>";
        wrapped += text ? text : "";
        wrapped += "</foo>";
        XML_Parser p = XML_ParserCreate("UTF-8");
        if (!p)
            return false;
        XML_SetUserData(p, this);
        XML_SetElementHandler(p, &MarkupParser::onStart, &MarkupParser::onEnd);
        XML_SetCharacterDataHandler(p, &MarkupParser::onText);
        target.clear();
        // The final 1 says that this is the whole document, so unclosed tags are reported as
        // errors. The end of the wrapper tag also flushes the last plain run. Runs appended before
        // an error stay in the target.
        const bool ok = XML_Parse(p, wrapped.data(), static_cast<int>(wrapped.size()), 1) == XML_STATUS_OK;
        if (!ok && error) {
            // Read before the parser is freed, since line and error code are kept in it.
            error->line = static_cast<long>(XML_GetCurrentLineNumber(p));
            const XML_LChar *why = XML_ErrorString(XML_GetErrorCode(p));
            error->message = why ? why : "";
            error->wrapped = wrapped;
        }
        XML_ParserFree(p);
        return ok;
    }

private:
    // expat calls plain C functions, so these static methods turn the user data back into the
    // parser object.
    static void onStart(void *self, const XML_Char *name, const XML_Char **atts)
    {
        static_cast<MarkupParser *>(self)->start(name, atts);
    }
    static void onEnd(void *self, const XML_Char *name) { static_cast<MarkupParser *>(self)->end(name); }
    static void onText(void *self, const XML_Char *s, int len)
    {
        static_cast<MarkupParser *>(self)->characters(s, len > 0 ? static_cast<size_t>(len) : 0);
    }

    juce::Font font(bool asLink) const
    {
        std::string face;
        long size = -1;
        // Searches from the innermost tag outwards and takes the first face and the first size it
        // meets, which may come from different levels.
        for (auto f = fonts.rbegin(); f != fonts.rend(); ++f) {
            if (face.empty() && !f->face.empty())
                face = f->face;
            if (size < 0 && f->size >= 0)
                size = f->size;
        }
        // For links of the a and link tags the box's settings replace the b and u tags around
        // them; italic still follows the i tag.
        const bool bolded = asLink ? style.linkbold != 0 : bold > 0;
        const bool underlined = asLink ? style.linkunderline != 0 : underline > 0;
        // The face the boxes draw a family name in, so runs measure and
        // draw as the rest of the patcher.
        const double points = std::min<double>(size > 0 ? static_cast<double>(size) : 12.0, 1000.0);
        juce::Font f = jfont_make(concrete(face).c_str(), italic > 0 ? 1 : 0, bolded ? 1 : 0, points);
        // withStyle sets the whole style at once, so it starts from the flags the font already
        // has, with only the underline cleared.
        int flags = f.getStyleFlags() & ~juce::Font::underlined;
        if (bolded)
            flags |= juce::Font::bold;
        if (italic > 0)
            flags |= juce::Font::italic;
        if (underlined)
            flags |= juce::Font::underlined;
        return f.withStyle(flags);
    }

    // The installed family a face name stands for (a name such as "Arial"
    // that names no installed face draws in the family that stands in for
    // it, whose bold and italic faces exist), looked up once per name.
    std::string concrete(const std::string &face) const
    {
        // The cache lives as long as the parser, that is for one layout, and spares a lookup per
        // run.
        auto known = families.find(face);
        if (known != families.end())
            return known->second;
        t_symbol *family = nullptr;
        jfont_normalizefontname(gensym(face.c_str()), &family, nullptr);
        std::string found = family && family->s_name[0] ? family->s_name : face;
        // Listed once per process, so a font installed later is not seen until the next start.
        static const juce::StringArray installed = juce::Font::findAllTypefaceNames();
        if (!installed.contains(juce::String::fromUTF8(found.c_str())))
            found = juce::Font::getDefaultSansSerifFontName().toStdString();
        families.emplace(face, found);
        return found;
    }

    juce::Colour linkColour() const
    {
        const t_jrgba &c = style.linkcolour;
        return to_colour(c.red, c.green, c.blue, c.alpha);
    }

    juce::Colour colour(bool asLink) const
    {
        // An open defined element decides first: its own colour, or the link colour if it has
        // none. Then come links, then the innermost font tag with a colour, and at last opaque
        // black.
        if (current)
            return current->hascolour ? to_colour(current->red, current->green, current->blue, current->alpha)
                                      : linkColour();
        if (asLink)
            return linkColour();
        for (auto f = fonts.rbegin(); f != fonts.rend(); ++f)
            if (!f->inheritsColour())
                return to_colour(f->red, f->green, f->blue, f->alpha);
        return to_colour(0, 0, 0, 1);
    }

    static juce::String utf8(const std::string &s) { return juce::String::fromUTF8(s.data(), static_cast<int>(s.size())); }

    // Has to run before a tag changes any state, since font and colour are read at this moment. In
    // "one" followed by a b tag around "two", the start tag sends "one" out plain and the end tag
    // sends "two" out bold before the counter drops.
    void flush()
    {
        if (plain.empty())
            return;
        target.appendText(utf8(plain), font(false), colour(false));
        plain.clear();
    }

    t_markupelement *defined(const std::string &name) const
    {
        if (!elements)
            return nullptr;
        void *found = nullptr;
        if (hashtab_lookup(elements, gensym(name.c_str()), &found) != 0 || !found)
            return nullptr;
        return static_cast<t_markupelement *>(found);
    }

    void startLink()
    {
        linktext.clear();
        title.clear();
    }

    void start(const XML_Char *rawname, const XML_Char **atts)
    {
        flush();
        const std::string written = bounded(rawname, kTagNameBytes);
        const std::string name = lowercase(written);
        // Counters rather than flags, so nested tags of the same kind work: with two b tags open,
        // closing the inner one leaves the rest bold.
        if (name == "b" || name == "i" || name == "u") {
            ++(name == "b" ? bold : name == "i" ? italic : underline);
        } else if (name == "font") {
            FontTag tag;
            // expat passes attributes as name and value pairs, ended by a null.
            for (const XML_Char **a = atts; a && a[0] && a[1]; a += 2) {
                if (std::strcmp(a[0], "face") == 0)
                    tag.face = bounded(a[1]);
                else if (std::strcmp(a[0], "size") == 0)
                    tag.size = std::strtol(a[1], nullptr, 10);
                else if (std::strcmp(a[0], "color") == 0) {
                    const t_jrgba c = markup_parsecolour(a[1]);
                    tag.red = c.red, tag.green = c.green, tag.blue = c.blue, tag.alpha = c.alpha;
                }
            }
            // Other negative sizes are brought to -1, the value that means inherit.
            if (tag.size < -1)
                tag.size = -1;
            // Pushed even when the tag has no attributes, so that each end tag pops the entry of
            // its own start tag.
            fonts.push_back(tag);
        } else if (name == "a") {
            startLink();
            // An a without an href has no action: its click does nothing.
            action.clear();
            for (const XML_Char **a = atts; a && a[0] && a[1]; a += 2) {
                if (lowercase(bounded(a[0], kTagNameBytes)) == "href")
                    action = bounded(a[1]);
                else if (std::strcmp(a[0], "title") == 0)
                    title = bounded(a[1]);
            }
            ++opena;
        } else if (name == "link") {
            // Builds the action from the attributes in the order they are written: type ref and
            // name "Color Space" give link type ref name "Color Space". The quotes keep a value
            // with blanks together as one word.
            std::string built = "link ";
            for (const XML_Char **a = atts; a && a[0] && a[1]; a += 2) {
                const bool quote = std::strpbrk(a[1], " \t\r\n") != nullptr;
                built += a[0];
                built += ' ';
                if (quote)
                    built += '"';
                built += a[1];
                if (quote)
                    built += '"';
                built += ' ';
                // The action is cut to the buffer limit below, so further attributes could not
                // show up in it.
                if (built.size() > kBufferBytes)
                    break;
            }
            action = bounded(built.c_str());
            startLink();
            ++openlink;
        } else if (name != "br") {
            // The name as written is tried first, then its lowercase form, so REF finds an element
            // defined as ref.
            t_markupelement *e = defined(written);
            if (!e && written != name)
                e = defined(name);
            if (e)
                startDefined(e);
        }
    }

    void startDefined(t_markupelement *e)
    {
        current = e;
        startLink();
        // An element started inside another replaces it, and the outer's
        // end is ignored: its styles end with the inner one, so they do not
        // run on to the end of the text.
        raisedBold += e->bold != 0;
        raisedItalic += e->italic != 0;
        raisedUnderline += e->underline != 0;
        bold += e->bold != 0;
        italic += e->italic != 0;
        underline += e->underline != 0;
    }

    // Stops at zero, because a negative count would swallow the next start tag.
    static void lower(t_atom_long &counter)
    {
        if (counter > 0)
            --counter;
    }

    void end(const XML_Char *rawname)
    {
        flush();
        const std::string written = bounded(rawname, kTagNameBytes);
        const std::string name = lowercase(written);
        if (name == "b" || name == "i" || name == "u") {
            lower(name == "b" ? bold : name == "i" ? italic : underline);
        } else if (name == "br") {
            // The break is added at the end tag only. expat reports an empty element as a start
            // and an end, so adding it in both would give two breaks.
            target.appendText("\r", font(false), colour(false));
        } else if (name == "font") {
            if (fonts.size() > 1)
                fonts.pop_back();
        } else if (name == "a" || name == "link") {
            t_atom_long &open = name == "a" ? opena : openlink;
            if (open == 0)
                return;
            --open;
            // Only an a tag has a title. The whole link becomes one run, in the font and colour
            // that hold at its end tag.
            target.appendLink(utf8(linktext), utf8(action), name == "a" ? utf8(title) : juce::String(), font(true),
                              colour(true));
        } else if (current && lowercase(current->name ? current->name->s_name : "") == name) {
            endDefined();
        }
    }

    void endDefined()
    {
        t_markupelement *e = current;
        if (e->link) {
            // The format takes the link text in place of its first "%s";
            // no other part of it is read as a format.
            std::string format = e->format ? e->format->s_name : "%s";
            const size_t at = format.find("%s");
            // With the format "open %s" and the text "intro" the action is "open intro". A format
            // without a placeholder is used as it is.
            std::string built = at == std::string::npos ? format : format.substr(0, at) + linktext + format.substr(at + 2);
            action = bounded(built.c_str());
            target.appendLink(utf8(linktext), utf8(action), {}, font(false), colour(false));
        } else {
            // Trailing blanks are dropped from an element that is not a link, so its styling does
            // not run on past the last word.
            std::string shown = linktext;
            while (!shown.empty() && is_blank(shown.back()))
                shown.pop_back();
            target.appendText(utf8(shown), font(false), colour(false));
        }
        // Takes back only what defined elements raised. Inside a b tag the count goes from 1 to 2
        // and back to 1, so the outer bold goes on. This has to follow the append above, which
        // reads these counters and current.
        bold -= raisedBold;
        italic -= raisedItalic;
        underline -= raisedUnderline;
        raisedBold = raisedItalic = raisedUnderline = 0;
        current = nullptr;
    }

    void characters(const char *s, size_t n)
    {
        std::string piece;
        piece.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            // A run of blanks, line breaks included, becomes one space, so "a", a line break, two
            // spaces and "b" show as "a b".
            if (is_blank(s[i])) {
                if (piece.empty() || piece.back() != ' ')
                    piece += ' ';
            } else {
                piece += s[i];
            }
        }
        // Text inside a link or defined element is held back until its end tag, because the action
        // may be built from it.
        std::string &into = opena > 0 || openlink > 0 || current ? linktext : plain;
        // The parser hands a text over in pieces (at line ends, at
        // references): a blank run across pieces is still one blank.
        const char *from = piece.data();
        size_t count = piece.size();
        // Drops a leading blank only if the buffer already ends in one. In an empty buffer it
        // stays, so a word after a tag keeps its distance.
        if (count && *from == ' ' && !into.empty() && into.back() == ' ')
            ++from, --count;
        bounded_append(into, from, count);
    }

    HypertextComponent &target;
    t_hashtab *elements;
    const MarkupStyle &style;
    std::vector<FontTag> fonts;
    // Mutable so that the const font lookup can fill it.
    mutable std::map<std::string, std::string> families;
    t_atom_long bold = 0, italic = 0, underline = 0, opena = 0, openlink = 0;
    t_atom_long raisedBold = 0, raisedItalic = 0, raisedUnderline = 0;
    std::string action, linktext, plain, title;
    t_markupelement *current = nullptr;
};

// Gives -1 for a character that is no hex digit, which markup_parsecolour takes as an invalid
// colour.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

// Reads six hex digits with an optional # in front: "#ff8000" gives red 1, green 128 / 255, about
// 0.502, and blue 0. Other input, colour names included, gives opaque black. The alpha is 1 in
// each case, so a parsed colour is never mistaken for an inherited one.
t_jrgba markup_parsecolour(const char *text)
{
    t_jrgba black = {0, 0, 0, 1};
    if (!text)
        return black;
    if (*text == '#')
        ++text;
    if (std::strlen(text) != 6)
        return black;
    double parts[3];
    for (int i = 0; i < 3; ++i) {
        const int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return black;
        parts[i] = (hi * 16 + lo) / 255.0;
    }
    return t_jrgba{parts[0], parts[1], parts[2], 1};
}

// The record is one plain zeroed block, so the table that holds it can free it without further
// cleanup. Without a colour the four parts stay 0 and hascolour comes out false. Returns null when
// memory runs out.
t_markupelement *element_new(t_symbol *name, t_symbol *format, long link, long bold, long italic, long underline,
                             const t_jrgba *colour)
{
    auto *e = reinterpret_cast<t_markupelement *>(sysmem_newptrclear(sizeof(t_markupelement)));
    if (!e)
        return nullptr;
    e->name = name;
    e->format = format;
    e->link = link;
    e->bold = bold;
    e->italic = italic;
    e->underline = underline;
    if (colour) {
        e->red = colour->red;
        e->green = colour->green;
        e->blue = colour->blue;
        e->alpha = colour->alpha;
    }
    e->hascolour = e->red != 0 || e->green != 0 || e->blue != 0 || e->alpha != 0;
    return e;
}

// Makes a text show literally in a markup box: the characters that XML reads as markup become
// numeric references. An ampersand is replaced as well, so text that is already escaped shows its
// escapes. The caller owns the block in result and must free it with sysmem_freeptr; it is null if
// the allocation failed.
void markup_escapedtext_util(const char *text, char **result)
{
    if (!result)
        return;
    const std::string in = text ? text : "";
    std::string out;
    if (in.find_first_of("&<>") == std::string::npos) {
        out = in;
    } else {
        for (char c : in) {
            if (c == '&')
                out += "&#0038;";
            else if (c == '<')
                out += "&#0060;";
            else if (c == '>')
                out += "&#0062;";
            else
                out += c;
        }
    }
    *result = (sysmem_newptr(static_cast<t_ptr_size>(out.size() + 1)));
    if (*result)
        std::memcpy(*result, out.c_str(), out.size() + 1);
}

bool markup_layout(HypertextComponent &target, const char *text, t_hashtab *elements, const MarkupStyle &style,
                   MarkupError *error)
{
    KIV_ASSERT_MAIN_THREAD();
    // A new parser for each call, so open tags, fonts and counters never carry over from an
    // earlier text. It keeps references to target and style, which both outlive it here.
    MarkupParser parser(target, elements, style);
    return parser.parse(text, error);
}
