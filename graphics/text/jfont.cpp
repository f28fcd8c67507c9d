// Font handles: made by family, slant, weight and size, by a box's font
// attributes or by an old font number; the font list, name normalisation
// and the default family names.
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "graphics/text/fontnormal.h"
#include "graphics/text/jfont_internal.h"
#include "kernel/base/symcache.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/services/interfaces.h"
#include "kiv/attr.h"
#include "kiv/fontinfo.h"
#include "kiv/jpatcherapi.h"
#include "kiv/strutil.h"
#include "kiv/sysmem.h"

namespace {

// Written only by the start-up's null call of
// jfont_copy_juce_platform_fontname.
char s_platformfontname[128];

// Every size passes through here on its way into a font, so the font holds scaled points: size 12
// at a font scale of 1.5 is kept as 18. jfont_get_font_size divides by the same scale to give 12
// back.
float jfont_points(double size) { return static_cast<float>(size * jgraphics_getfontscale()); }

// Face codes of a box's "fontface": bit 0 bold, bit 1 italic.
void jfont_face_code(t_object *box, long *weight, long *slant)
{
    // The cast keeps a high character value from turning negative. Code 1 gives weight 1 and slant
    // 0, code 2 the reverse, code 3 both. A value above 3 gives neither, since the tests compare
    // the whole code: 5 | 2 is 7, not 3.
    long code = static_cast<unsigned char>(object_attr_getchar(box, KIV_SYM("fontface")));
    *weight = (code | 2) == 3;
    *slant = (code | 1) == 3;
}

}  // namespace

namespace {

// The last fonts made by family, style and size. The toolkit looks the
// typeface up again for every font it makes, to turn points into its
// height, and a box makes its font for each layout and each paint of its
// text: the last fonts made are kept and handed out as copies (a toolkit
// font changed after is copied first).
struct MadeFont {
    // The name as the caller spelled it, empty for null, not the family the toolkit resolves it
    // to.
    std::string family;
    int style;
    // Already scaled, so after a change of the font scale the same size looks for a different
    // entry.
    float points;
    juce::Font font;
};

class MadeFontsRelease;

struct MadeFonts {
    std::mutex lock;
    // In the order made, oldest first. A hit does not move its entry.
    std::vector<MadeFont> kept;
    // The fonts' release at the toolkit's shut-down, while one is due.
    MadeFontsRelease *release = nullptr;
};

MadeFonts &made_fonts()
{
    // Never freed: fonts may be made until the process ends.
    static MadeFonts *made = new MadeFonts;
    return *made;
}

// The kept fonts hold the toolkit's typefaces: they go with the toolkit's
// own singletons, when it shuts down, or they would outlive what they
// stand on (and be reported as leaked). Fonts made after start again.
class MadeFontsRelease : private juce::DeletedAtShutdown {
public:
    ~MadeFontsRelease() override
    {
        MadeFonts &made = made_fonts();
        // Declared before the lock guard, so it is destroyed after it: the fonts swapped into it
        // are let go once the lock is free.
        std::vector<MadeFont> gone;
        std::lock_guard<std::mutex> held(made.lock);
        made.kept.swap(gone);
        if (made.release == this)
            made.release = nullptr;
    }
};

}  // namespace

// Looks for an entry with the same name, style and scaled points, and makes and keeps one on a
// miss. The lock is held throughout, so two threads asking for the same new font make it once.
juce::Font jfont_make(const char *family, long slant, long weight, double size)
{
    constexpr size_t kKept = 32;
    // Any slant or weight other than 0 counts as italic or bold.
    const int style = (slant ? juce::Font::italic : 0) | (weight ? juce::Font::bold : 0);
    const float points = jfont_points(size);
    const char *name = family ? family : "";
    MadeFonts &made = made_fonts();
    std::lock_guard<std::mutex> held(made.lock);
    for (const MadeFont &m : made.kept)
        if (m.style == style && m.points == points && m.family == name)
            return m.font;
    // The 12 is only a starting height; withPointHeight replaces it, using the face of this family
    // and style to turn points into a height.
    juce::Font font = juce::Font(juce::String::fromUTF8(name), 12.0f, style).withPointHeight(points);
    // Registered with the first font kept, and again after a shut-down has cleared the pointer, so
    // that kept fonts have a release due.
    if (!made.release)
        made.release = new MadeFontsRelease;
    // At 32 entries the one made first goes, even if it was asked for a moment ago; unlike the
    // cache in fontnormal.cpp, use does not extend an entry's stay.
    if (made.kept.size() >= kKept)
        made.kept.erase(made.kept.begin());
    made.kept.push_back({name, style, points, font});
    return font;
}

extern "C" t_jfont *jfont_create(const char *family, t_jgraphics_font_slant slant, t_jgraphics_font_weight weight,
                                 double size) noexcept
{
    // The handle starts with one reference, which the caller owns and gives back through
    // jfont_destroy. Null when there is no memory for it.
    auto *font = new (std::nothrow) t_jfont;
    if (font)
        font->font = jfont_make(family, slant, weight, size);
    return font;
}

// The font must not be null. The same handle comes back, so a later setter call changes it for
// every holder.
extern "C" t_jfont *jfont_reference(t_jfont *font) noexcept
{
    font->refcount++;
    return font;
}

extern "C" void jfont_destroy(t_jfont *font) noexcept
{
    // The test sees the count before the decrement: at 2 it only drops to 1, at 1 the record is
    // deleted.
    if (font && font->refcount-- == 1)
        delete font;
}

// Compares the fonts' values, so separate handles can be equal. A null is equal to nothing, not
// even another null.
extern "C" long jfont_isequalto(t_jfont *a, t_jfont *b) noexcept { return a && b && a->font == b->font; }

// Changes this handle's own font; the entry jfont_make keeps is untouched.
extern "C" void jfont_set_family(t_jfont *font, t_symbol *family) noexcept
{
    if (font && family)
        font->font.setTypefaceName(juce::String::fromUTF8(family->s_name));
}

// The name as set, which may be a placeholder; jfont_normalizefontname gives the installed family.
extern "C" t_symbol *jfont_get_family(t_jfont *font) noexcept
{
    return gensym(font ? font->font.getTypefaceName().toRawUTF8() : "");
}

extern "C" void jfont_set_slant(t_jfont *font, t_jgraphics_font_slant slant) noexcept
{
    if (font)
        font->font.setItalic(slant == JGRAPHICS_FONT_SLANT_ITALIC);
}

extern "C" t_jgraphics_font_slant jfont_get_slant(t_jfont *font) noexcept
{
    return font && font->font.isItalic() ? JGRAPHICS_FONT_SLANT_ITALIC : JGRAPHICS_FONT_SLANT_NORMAL;
}

extern "C" void jfont_set_weight(t_jfont *font, t_jgraphics_font_weight weight) noexcept
{
    if (font)
        font->font.setBold(weight == JGRAPHICS_FONT_WEIGHT_BOLD);
}

extern "C" t_jgraphics_font_weight jfont_get_weight(t_jfont *font) noexcept
{
    return font && font->font.isBold() ? JGRAPHICS_FONT_WEIGHT_BOLD : JGRAPHICS_FONT_WEIGHT_NORMAL;
}

extern "C" void jfont_set_font_size(t_jfont *font, double size) noexcept
{
    if (font)
        font->font = font->font.withPointHeight(jfont_points(size));
}

extern "C" double jfont_get_font_size(t_jfont *font) noexcept
{
    return font ? font->font.getHeightInPoints() / jgraphics_getfontscale() : 0;
}

extern "C" void jfont_set_underline(t_jfont *font, char underline) noexcept
{
    if (font)
        font->font.setUnderline(underline != 0);
}

extern "C" char jfont_get_underline(t_jfont *font) noexcept { return font && font->font.isUnderlined(); }

extern "C" void jfont_extents(t_jfont *font, t_jgraphics_font_extents *extents) noexcept
{
    *extents = {font->font.getAscent(), font->font.getDescent(), font->font.getHeight(), 0, 0};
}

extern "C" void jfont_get_em_dimensions(t_jfont *font, double *width, double *height) noexcept
{
    // With no font or no face both outputs keep what the caller had in them.
    juce::Typeface::Ptr face = font ? font->font.getTypefacePtr() : nullptr;
    if (!face)
        return;
    if (height)
        *height = font->font.getHeight();
    // The typeface measures for a font of height 1, so the width is scaled up: 0.8 at height 20
    // gives 16.
    if (width)
        *width = face->getStringWidth("M") * font->font.getHeight();
}

// Height divided by points: a factor of 0.8 gives 1.25. Without a face the ratio is 1.
extern "C" double jfont_get_heighttocharheightratio(t_jfont *font) noexcept
{
    juce::Typeface::Ptr face = font ? font->font.getTypefacePtr() : nullptr;
    return face ? 1.0 / face->getHeightToPointsFactor() : 1.0;
}

extern "C" long jfont_getfontlist(long *count, t_symbol ***names) noexcept
{
    if (!count || !names)
        return -1;
    *count = 0;
    *names = nullptr;
    juce::StringArray entries;
    // A family with the styles Regular and Bold gives two entries, "FreeSans" and "FreeSans Bold".
    for (const auto &family : juce::Font::findAllTypefaceNames())
        for (const auto &style : juce::Font::findAllTypefaceStyles(family))
            entries.add(style.equalsIgnoreCase("Regular") ? family : family + " " + style);
    // One slot more than there are entries, so the request is not for 0 bytes when no font is
    // found. The extra slot is not filled in or counted. The array passes to the caller.
    auto **list = reinterpret_cast<t_symbol **>(
        sysmem_newptr(static_cast<t_ptr_size>(sizeof(t_symbol *) * static_cast<size_t>(entries.size() + 1))));
    if (!list)
        return -1;
    for (int i = 0; i < entries.size(); i++)
        list[i] = gensym(entries[i].toRawUTF8());
    *count = entries.size();
    *names = list;
    return 0;
}

extern "C" void jfont_normalizefontname(t_symbol *name, t_symbol **family, t_symbol **style) noexcept
{
    // The height does not affect the result: names and styles alone choose the normalised font.
    juce::Font asked(juce::String::fromUTF8(name ? name->s_name : ""), 12.0f, 0);
    juce::Font normal = fontnormal_font(asked);
    // Normalising returns a font unchanged when its resolved family is installed, so its name can
    // still be a placeholder here.
    if (family)
        *family = gensym(fontnormal_concrete_family(normal).toRawUTF8());
    if (style)
        *style = gensym(fontnormal_concrete_style(normal).toRawUTF8());
}

juce::Font jfont_installed(const juce::String &name, float height, int styleFlags)
{
    t_symbol *family = nullptr, *style = nullptr;
    jfont_normalizefontname(gensym(name.toRawUTF8()), &family, &style);
    // A quoted name whose family matches exactly comes back from normalising with its quotes still
    // on.
    const juce::String installed = juce::String::fromUTF8(family ? family->s_name : "").unquoted();
    if (installed.isNotEmpty()) {
        juce::Font font(installed, height, styleFlags);
        // "FreeSans Bold" with no flags becomes FreeSans in Bold; with the italic flag the flag
        // decides and the name's Bold is dropped.
        if (!(styleFlags & (juce::Font::bold | juce::Font::italic)) && style && style->s_name[0])
            font.setTypefaceStyle(juce::String::fromUTF8(style->s_name));
        // A face without a name counts as not found and leads to the default font below.
        const juce::Typeface::Ptr face = font.getTypefacePtr();
        if (face && face->getName().isNotEmpty())
            return font;
    }
    return juce::Font(height, styleFlags);
}

juce::Font jfont_systemfont(float height, int styleFlags)
{
    t_symbol *name = interface_preferences_getsystemfontname();
    return jfont_installed(juce::String::fromUTF8(name ? name->s_name : ""), height, styleFlags);
}

extern "C" long jfont_isfixedwidth(const char *family) noexcept
{
    // The name goes to the toolkit as given, without normalising.
    juce::Font font(juce::String::fromUTF8(family ? family : ""), 12.0f, 0);
    juce::Typeface::Ptr face = font.getTypefacePtr();
    return face && face->isFixedWidth();
}

extern "C" const char *jfont_get_default_fixedwidth_name(void) noexcept
{
    static const juce::String name =
        juce::Font(juce::Font::getDefaultMonospacedFontName(), 12.0f, 0).getTypefacePtr()->getName();
    // The pointer is into the static string above, so it stays valid between calls and is not the
    // caller's to free.
    return name.toRawUTF8();
}

extern "C" void jfont_copy_juce_platform_fontname(char *buffer, long size) noexcept
{
    if (buffer) {
        strncpy_zero(buffer, s_platformfontname, size);
        return;
    }
    // The name is written without a lock, so this call has to come before other threads copy it. A
    // copy made earlier is an empty string.
    KIV_ASSERT_MAIN_THREAD();
    strncpy_zero(s_platformfontname, juce::Font::getDefaultSansSerifFontName().toRawUTF8(),
                 sizeof s_platformfontname);
}

extern "C" void kiv_set_enablefontfallback(long on) noexcept { juce::Typeface::enableFontFallback(on != 0); }

extern "C" t_jfont *jbox_createfont(t_object *box) noexcept
{
    if (!box)
        return nullptr;
    long weight = 0, slant = 0;
    // The 0 or 1 set here is enough for jfont_create, which passes both on to be tested against 0.
    jfont_face_code(box, &weight, &slant);
    t_symbol *name = jbox_get_fontname(box);
    return jfont_create(name ? name->s_name : "", static_cast<t_jgraphics_font_slant>(slant),
                        static_cast<t_jgraphics_font_weight>(weight), jbox_get_fontsize(box));
}

// Both pointers are written without a check, so neither may be null.
extern "C" void jbox_fontface_to_weight_slant(t_object *box, long *weight, long *slant) noexcept
{
    jfont_face_code(box, weight, slant);
}

extern "C" t_jfont *jfont_create_from_kivfont(int number, int size) noexcept
{
    t_symbol *name = fontinfo_getname(number);
    // A number without a name, or with an empty one, gets Courier.
    const char *family = name && name->s_name[0] ? name->s_name : "Courier";
    // Only the low 16 bits of the size count: 65548 gives 12.
    return jfont_create(family, JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_NORMAL,
                        static_cast<short>(size));
}
