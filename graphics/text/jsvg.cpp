// SVG drawings: parsed by the toolkit, sized, drawn, fitted into
// rectangles, cached by file name and recoloured.
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <utility>

#include "graphics/draw/jgraphics_internal.h"
#include "graphics/text/jsvg_internal.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/host.h"
#include "kiv/atom.h"
#include "kiv/charset.h"
#include "kiv/fileformat.h"
#include "kiv/jsvg.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/strutil.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

struct _jsvg {
    std::unique_ptr<juce::Drawable> drawable;
};

struct _jsvg_remap {
    juce::Drawable *drawable = nullptr;                // the svg's, borrowed
    std::map<juce::uint32, juce::Colour> colours;  // by source ARGB
    bool single = false;
    juce::Colour singlecolour;
};

namespace {

constexpr const char *kTempFileFailed = "jsvg_create_from_file: unable to write temp file";
constexpr const char *kNoPathname = "jsvg_create_from_file: can't get pathname";

// The cache of drawings by the name asked for (main thread). Its drawings
// live until uncached or shut down.
std::map<t_symbol *, t_jsvg *> *s_svgcache = nullptr;

// Drawables may be in use by the message thread's painting: another thread
// makes and deletes them under its lock. The main thread paints itself
// (where it is not the toolkit's message thread, no loop answers a lock).
std::unique_ptr<juce::MessageManagerLock> jsvg_lock()
{
    juce::MessageManager *mm = juce::MessageManager::getInstanceWithoutCreating();
    if (!mm || mm->isThisTheMessageThread() || systhread_ismainthread())
        return nullptr;
    return std::make_unique<juce::MessageManagerLock>();
}

void jsvg_free_drawable(t_jsvg *svg)
{
    if (!svg->drawable)
        return;
    auto lock = jsvg_lock();
    svg->drawable.reset();
}

t_jsvg *jsvg_from_xml(const juce::XmlElement *root, bool locked)
{
    if (!root)
        return nullptr;
    auto *svg = new (std::nothrow) t_jsvg;
    if (!svg)
        return nullptr;
    auto lock = locked ? jsvg_lock() : nullptr;
    svg->drawable = juce::Drawable::createFromSVG(*root);
    return svg;
}

juce::Colour jsvg_colour(const t_jrgba *c) { return jgraphics_colour_from_jrgba(c->red, c->green, c->blue, c->alpha); }

// The remapped colour of c, or c.
juce::Colour jsvg_remapped(const t_jsvg_remap *remap, juce::Colour c)
{
    if (remap->single)
        return c.isTransparent() ? c : remap->singlecolour;
    auto found = remap->colours.find(c.getARGB());
    return found == remap->colours.end() ? c : found->second;
}

juce::FillType jsvg_remap_fill(const t_jsvg_remap *remap, juce::FillType fill)
{
    if (fill.isColour()) {
        fill.setColour(jsvg_remapped(remap, fill.colour));
    } else if (fill.isGradient() && !remap->single) {
        juce::ColourGradient g = *fill.gradient;
        for (int i = 0; i < g.getNumColours(); i++)
            g.setColour(i, jsvg_remapped(remap, g.getColour(i)));
        fill.setGradient(g);
    }
    return fill;
}

void jsvg_remap_walk(const t_jsvg_remap *remap, juce::Component *c)
{
    if (auto *shape = dynamic_cast<juce::DrawableShape *>(c)) {
        shape->setFill(jsvg_remap_fill(remap, shape->getFill()));
        shape->setStrokeFill(jsvg_remap_fill(remap, shape->getStrokeFill()));
    } else if (auto *text = dynamic_cast<juce::DrawableText *>(c)) {
        text->setColour(jsvg_remapped(remap, text->getColour()));
    }
    for (juce::Component *child : c->getChildren())
        jsvg_remap_walk(remap, child);
}

// The toolkit's XML reader walks its text as UTF-8 without checking it, and
// a broken sequence takes it past the end of the text: a drawing whose text
// is not UTF-8 (after an optional byte order mark) is refused unread.
std::unique_ptr<juce::XmlElement> jsvg_parse(const char *text)
{
    if (std::strncmp(text, "\xEF\xBB\xBF", 3) == 0)
        text += 3;
    if (!charset_isvalidutf8(text, -1, nullptr))
        return nullptr;
    return juce::XmlDocument::parse(juce::String::fromUTF8(text));
}

}  // namespace

juce::Drawable *jsvg_get_drawable(t_jsvg *svg) noexcept { return svg ? svg->drawable.get() : nullptr; }

extern "C" t_jsvg *jsvg_create_from_xmlstring(const char *xml) noexcept
{
    if (!xml)
        return nullptr;
    std::unique_ptr<juce::XmlElement> root = jsvg_parse(xml);
    return jsvg_from_xml(root.get(), false);
}

extern "C" t_jsvg *jsvg_create_from_file(const char *filename, short path) noexcept
{
    if (!filename)
        return nullptr;
    char name[KIV_PATH_CHARS];
    bool istemp = false;
    if (!jgraphics_file_outside_collective(filename, &path, name, &istemp)) {
        error("%s", kTempFileFailed);
        return nullptr;
    }
    t_jsvg *svg = nullptr;
    char full[KIV_PATH_CHARS] = {}, native[KIV_PATH_CHARS] = {};
    if (path_topathname(path, name, full) != 0) {
        error("%s", kNoPathname);
    } else {
        path_nameconform(full, native, PATH_STYLE_SLASH, PATH_TYPE_BOOT);
        juce::MemoryBlock data;
        std::unique_ptr<juce::XmlElement> root;
        if (juce::File(juce::String::fromUTF8(native)).loadFileAsData(data)) {
            data.append("", 1);
            root = jsvg_parse(static_cast<const char *>(data.getData()));
        }
        svg = jsvg_from_xml(root.get(), true);
    }
    if (istemp)
        path_deletefile(name, path);
    return svg;
}

extern "C" t_jsvg *jsvg_create_from_resource(const void *bundle, const char *name) noexcept
{
    t_atom type;
    atom_setsym(&type, gensym("svg"));
    void *data = nullptr;
    unsigned long size = 0;
    jgraphics_get_resource_data(bundle, name, 1, &type, &data, &size);
    if (!data || size == 0) {
        sysmem_freeptr(data);
        return nullptr;
    }
    char *text = reinterpret_cast<char *>(sysmem_newptr(static_cast<t_ptr_size>(size + 1)));
    t_jsvg *svg = nullptr;
    if (text) {
        memcpy(text, data, size);
        text[size] = 0;
        svg = jsvg_create_from_xmlstring(text);
        sysmem_freeptr(text);
    }
    sysmem_freeptr(data);
    return svg;
}

extern "C" void jsvg_destroy(t_jsvg *svg) noexcept
{
    if (!svg)
        return;
    jsvg_free_drawable(svg);
    delete svg;
}

extern "C" void jsvg_get_size(t_jsvg *svg, double *width, double *height) noexcept
{
    if (width)
        *width = 0;
    if (height)
        *height = 0;
    if (!svg || !svg->drawable)
        return;
    juce::Rectangle<int> bounds = svg->drawable->getBounds();
    // A drawing lying wholly left of or above the origin shows nothing
    // where it is placed: an empty picture, not a negative size.
    if (bounds.getRight() <= 0 || bounds.getBottom() <= 0)
        return;
    if (width)
        *width = bounds.getRight();
    if (height)
        *height = bounds.getBottom();
}

extern "C" void jsvg_render(t_jsvg *svg, t_jgraphics *g) noexcept
{
    if (!svg || !svg->drawable || !g || !g->state->surface)
        return;
    if (juce::Graphics *gr = jgraphics_surface_graphics(g->state->surface))
        svg->drawable->draw(*gr, 1.0f, g->state->user.followedBy(g->state->base));
}

extern "C" void jgraphics_draw_jsvg(t_jgraphics *g, t_jsvg *svg, t_rect *rect, long flags, double opacity) noexcept
{
    if (!g || !svg || !svg->drawable || !rect || rect->width == 0 || rect->height == 0 || !g->state->surface)
        return;
    juce::Graphics *gr = jgraphics_surface_graphics(g->state->surface);
    if (!gr)
        return;
    const juce::Rectangle<float> dest(static_cast<float>(rect->x), static_cast<float>(rect->y),
                                      static_cast<float>(rect->width), static_cast<float>(rect->height));
    const juce::RectanglePlacement placement(juce::RectanglePlacement::centred);
    juce::Rectangle<float> source = svg->drawable->getDrawableBounds();
    if (!(flags & 2)) {
        svg->drawable->draw(*gr, static_cast<float>(opacity),
                            placement.getTransformToFit(source, dest).followedBy(g->state->base));
        return;
    }
    if (auto *composite = dynamic_cast<juce::DrawableComposite *>(svg->drawable.get()))
        source = composite->getContentArea();
    juce::Graphics::ScopedSaveState saved(*gr);
    gr->addTransform(g->state->base);
    gr->addTransform(placement.getTransformToFit(source, dest));
    // The toolkit's container keeps each edge of a view box of any size
    // within half the int range, so the clip's width is an int too.
    gr->reduceClipRegion(source.getSmallestIntegerContainer());
    svg->drawable->draw(*gr, static_cast<float>(opacity));
}

extern "C" void jsvg_load_cached(t_symbol *name, t_jsvg **result) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!name || !result)
        return;
    if (!s_svgcache)
        s_svgcache = new std::map<t_symbol *, t_jsvg *>;
    auto found = s_svgcache->find(name);
    if (found != s_svgcache->end()) {
        *result = found->second;
        return;
    }
    char filename[KIV_PATH_CHARS];
    strncpy_zero(filename, name->s_name, sizeof filename);
    short path = 0;
    t_fourcc type = 0;
    const t_fourcc wanted = fileformat_fourcc("svg ");
    if (locatefile_extended(filename, &path, &type, &wanted, 1) != 0)
        return;  // not kept: a later call looks again
    if (t_jsvg *svg = jsvg_create_from_file(filename, path)) {
        (*s_svgcache)[name] = svg;
        *result = svg;
    }
}

void jsvg_load_drawable(t_symbol *name, juce::Drawable **result) noexcept
{
    t_jsvg *svg = nullptr;
    jsvg_load_cached(name, &svg);
    if (svg)
        *result = svg->drawable.get();
}

void jsvg_uncache_drawable(t_symbol *name) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!s_svgcache)
        return;
    auto found = s_svgcache->find(name);
    if (found == s_svgcache->end())
        return;
    jsvg_destroy(found->second);
    s_svgcache->erase(found);
}

extern "C" void jgraphics_shutdown(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!s_svgcache)
        return;
    for (auto &entry : *s_svgcache)
        jsvg_destroy(entry.second);
    delete s_svgcache;
    s_svgcache = nullptr;
}

extern "C" t_jsvg_remap *jsvg_remap_create(t_jsvg *svg) noexcept
{
    auto *remap = new (std::nothrow) t_jsvg_remap;
    if (remap && svg)
        remap->drawable = svg->drawable.get();
    return remap;
}

extern "C" void jsvg_remap_addcolor(t_jsvg_remap *remap, const t_jrgba *src, const t_jrgba *dst) noexcept
{
    if (remap && src && dst)
        remap->colours[jsvg_colour(src).getARGB()] = jsvg_colour(dst);
}

extern "C" void jsvg_remap_addsinglecolor(t_jsvg_remap *remap, const t_jrgba *color) noexcept
{
    if (!remap || !color)
        return;
    remap->single = true;
    remap->singlecolour = jsvg_colour(color);
}

extern "C" void jsvg_remap_perform(t_jsvg_remap *remap, t_jsvg **result) noexcept
{
    if (!remap || !result)
        return;
    auto *svg = new (std::nothrow) t_jsvg;
    if (!svg)
        return;
    *result = svg;
    if (!remap->drawable)
        return;
    svg->drawable = remap->drawable->createCopy();
    if (svg->drawable)
        jsvg_remap_walk(remap, svg->drawable.get());
}

extern "C" void jsvg_remap_destroy(t_jsvg_remap *remap) noexcept { delete remap; }

namespace {

// Drawings are found by name as files of type "svg ": the suffix says so
// (the cache asks for that type alone, so an unregistered suffix left every
// drawing unfound).
void jsvg_filetype_init() { fileformat_add(gensym(".svg"), fileformat_fourcc("svg "), 0, nullptr, nullptr); }

}  // namespace

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_GRAPHICS + 77, jsvg_filetype_init);
KIV_HOST_SHUTDOWN_STEP(KIV_HOST_STOP_GRAPHICS_JGRAPHICS, jgraphics_shutdown);
