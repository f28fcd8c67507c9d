// Theme colour records and their two tables. The id table owns the records
// and is the one sender of "color_modified"; the label table only refers to
// them, so a record replaced under its id takes its label entry with it.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "graphics/colour/jcolor.h"
#include "graphics/colour/jcolor_deferred.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/registry.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

constexpr double kByteScale = 0.00392156862745098;  // 1/255
constexpr const char *kThemeColors = "Kiv Theme Colors";

// Main thread; made once, kept for the run.
struct JcolorModule {
    t_kivclass *klass = nullptr;
    t_hashtab *id2color = nullptr;     // owns the records
    t_hashtab *label2color = nullptr;  // references
    t_linklist *themes = nullptr;      // t_jcolor_theme blocks, filled by the theme service
    t_symbol *current = nullptr;       // "default" until the preference sets it
};

JcolorModule s_jcolor;

// The reading the next look at the colours runs first.
void (*s_deferred)(void) = nullptr;

t_symbol *modified() { return gensym("color_modified"); }

// Null stays null. Symbols are unique per text, so equal texts give the same pointer; a record can
// hold the text without owning it and compare it by address.
const char *intern(const char *text) { return text ? gensym(text)->s_name : nullptr; }

// The categories some files still name by their older names.
const char *category_of(const char *given)
{
    if (!given)
        return nullptr;
    // With this, a dictionary that says "Kiv Window" files its record under the same interned text
    // as one that says "Kiv Console", so both end up in one category.
    if (std::strcmp(given, "Kiv Window") == 0)
        return intern("Kiv Console");
    if (std::strcmp(given, "Vell") == 0)
        return intern("Vell Theme Colors");
    return intern(given);
}

// The id travels as the data argument of the notice, which is where the listeners and themecolor
// read it back as a symbol.
void notify(t_symbol *id) { object_notify(s_jcolor.id2color, modified(), id); }

// The label table must never go on naming a record the id table freed.
void forget_label(t_jcolor *old)
{
    if (!old || !old->label)
        return;
    t_jcolor *named = jcolor_lookup_label(gensym(old->label));
    // The entry goes only if it still names this record. If ids a and b share a label and b was
    // filed last, the entry names b, and replacing a must leave it alone.
    if (named == old)
        hashtab_chuckkey(s_jcolor.label2color, gensym(old->label));
}

// A colour of 3 or 4 atoms; per component, a float as given, any other
// atom as its integer value in 255ths. Fewer than three: opaque black.
t_jrgba colour_from(t_dictionary *d, t_symbol *key)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, key, &ac, &av) != 0 || ac < 3 || !av)
        return {0, 0, 0, 1};
    auto component = [](const t_atom *a) {
        // An integer 51 becomes 0.2, while a float 51.0 stays 51.0. Nothing is held to 0..1 here;
        // jcolor_getjucecolors does that when it converts.
        return atom_gettype(a) == A_FLOAT ? atom_getfloat(a) : static_cast<double>(atom_getlong(a)) * kByteScale;
    };
    return {component(av), component(av + 1), component(av + 2), ac > 3 ? component(av + 3) : 1.0};
}

const char *text_of(t_dictionary *d, const char *key)
{
    const char *text = nullptr;
    if (!dictionary_hasentry(d, gensym(key)) || dictionary_getstring(d, gensym(key), &text) != 0)
        return nullptr;
    return text;
}

}  // namespace

// There is one slot, so a reading set while another still waits takes its place.
void jcolor_defer_reading(void (*read)(void)) { s_deferred = read; }

void jcolor_read_deferred(void)
{
    // Cleared first: the reading makes its records through the calls that
    // run it.
    if (void (*read)(void) = s_deferred) {
        s_deferred = nullptr;
        read();
    }
}

void jcolor_initclass()
{
    // The id table doubles as the mark that all this is done, which lets every entry point call
    // here at little cost, before or after the startup step.
    if (s_jcolor.id2color)
        return;
    // The class has no constructor or free function of its own: jcolor_new fills each record, and
    // the texts and symbols in it are interned, so none has to be released with it.
    auto b = classbuild<t_jcolor>::make<nullptr, nullptr>("jcolor");
    b.registerclass("nobox");
    s_jcolor.klass = b.klass();
    s_jcolor.id2color = hashtab_new(0);
    s_jcolor.label2color = hashtab_new(0);
    // The id table frees the records, so this table must not free them as well; dropping or
    // replacing a label entry leaves the record alive.
    hashtab_flags(s_jcolor.label2color, HASHTAB_FLAG_KEEP);
    s_jcolor.themes = linklist_new();
    // The entries are plain memory blocks, not objects, and the list has to release them as such.
    linklist_flags(s_jcolor.themes, LINKLIST_FLAG_MEMORY);
    s_jcolor.current = gensym("default");
    gensym("jcolor_id2color")->s_thing = reinterpret_cast<t_object *>(s_jcolor.id2color);
}

t_hashtab *jcolor_id2color()
{
    jcolor_initclass();
    // Runs once the table exists, so the caller is handed a table that already holds whatever the
    // reading adds.
    jcolor_read_deferred();
    return s_jcolor.id2color;
}

// The table is fetched before the attach is made. That runs a waiting reading first, so its
// notices go out before this client listens.
t_kiv_err jcolor_attach(t_object *client) { return object_attach_byptr_register(client, jcolor_id2color(), gensym("nobox")); }

void jcolor_detach(t_object *client)
{
    // Tests the field itself instead of calling jcolor_id2color, so a detach neither makes the
    // tables nor sets off a waiting reading.
    if (s_jcolor.id2color)
        object_detach_byptr(client, s_jcolor.id2color);
}

t_jcolor *jcolor_new(t_symbol *id, const t_jrgba *on, const t_jrgba *off, t_atom_long flags, const char *label,
                     const char *category, const char *visibility)
{
    jcolor_initclass();
    // The waiting reading must come before this record is filed. Run later, it could replace the
    // new record with the one it reads under the same id.
    jcolor_read_deferred();
    if (!id || !s_jcolor.klass)
        return nullptr;
    auto *c = static_cast<t_jcolor *>(object_alloc(s_jcolor.klass));
    if (!c)
        return nullptr;
    c->id = id;
    // Without colours given, on is opaque black and off is fully transparent.
    c->on = on ? *on : t_jrgba{0, 0, 0, 1};
    c->off = off ? *off : t_jrgba{0, 0, 0, 0};
    c->flags = flags;
    c->label = intern(label);
    c->category = category_of(category);
    c->visibility = intern(visibility);
    // Must come before the store, which frees the old record whose label is read here. If old and
    // new share a label, the entry is dropped now and filed again below for the new record.
    forget_label(jcolor_lookup(id));
    hashtab_store(s_jcolor.id2color, id, c);
    // If another record already has this label, the entry now names the new one; the other can
    // still be found by its id.
    if (c->label)
        hashtab_store(s_jcolor.label2color, gensym(c->label), c);
    return c;
}

t_jcolor *jcolor_newnotify(t_symbol *id, const t_jrgba *on, const t_jrgba *off, t_atom_long flags,
                           const char *label, const char *category, const char *visibility)
{
    t_jcolor *c = jcolor_new(id, on, off, flags, label, category, visibility);
    // Sent once both tables hold the record, so a client that looks the id up while handling the
    // notice finds the new colours.
    if (c)
        notify(id);
    return c;
}

t_jcolor *jcolor_lookup(t_symbol *id)
{
    // Comes before the table is tested, because making the first record of the reading also makes
    // the tables. The look-up itself makes none, and without a table each id is unknown.
    jcolor_read_deferred();
    void *c = nullptr;
    if (!s_jcolor.id2color || !id || hashtab_lookup(s_jcolor.id2color, id, &c) != 0)
        return nullptr;
    return static_cast<t_jcolor *>(c);
}

t_jcolor *jcolor_lookup_label(t_symbol *label)
{
    jcolor_read_deferred();
    void *c = nullptr;
    if (!s_jcolor.label2color || !label || hashtab_lookup(s_jcolor.label2color, label, &c) != 0)
        return nullptr;
    return static_cast<t_jcolor *>(c);
}

t_kiv_err jcolor_setcolor(t_symbol *id, const t_jrgba *on, const t_jrgba *off)
{
    t_jcolor *c = jcolor_lookup(id);
    if (!c)
        return -1;
    if (on)
        c->on = *on;
    if (off && !(c->flags & JCOLOR_FLAG_SINGLE))
        c->off = *off;
    // Sent after the colours are stored, since clients read them back from the record. It goes out
    // even when the new values equal the old ones or neither colour was given.
    notify(id);
    return 0;
}

void jcolor_fromdictionary(t_dictionary *d, long create)
{
    t_symbol *id = nullptr;
    if (!d || !dictionary_hasentry(d, gensym("id")) || dictionary_getsym(d, gensym("id"), &id) != 0 || !id)
        return;
    const t_jrgba on = colour_from(d, gensym("oncolor"));
    t_atom_long flags = 0;
    // Without a "flags" entry the value stays 0, so a new record is single only through the
    // missing "offcolor" below: flags 4 then becomes 5.
    if (dictionary_hasentry(d, gensym("flags")))
        dictionary_getlong(d, gensym("flags"), &flags);
    t_jrgba off = {0, 0, 0, 0};
    if (dictionary_hasentry(d, gensym("offcolor")))
        off = colour_from(d, gensym("offcolor"));
    else
        flags |= JCOLOR_FLAG_SINGLE;
    const char *label = text_of(d, "label");
    const char *category = text_of(d, "category");
    const char *visibility = text_of(d, "visibility");
    // With create there is no need to look: jcolor_new replaces a record of the same id by itself.
    t_jcolor *existing = create ? nullptr : jcolor_lookup(id);
    if (create)
        jcolor_new(id, &on, &off, flags, label, category, visibility);
    else if (existing)
        jcolor_setcolor(id, &on, &off);
    else
        jcolor_new(id, &on, &off, flags, label, category, visibility ? visibility : "hidden");
    // jcolor_new sends nothing, so this is where a record made above is announced.
    notify(id);
}

t_kiv_err jcolor_getnames(long *count, t_symbol ***names)
{
    if (!count || !names)
        return -1;
    *count = 0;
    *names = nullptr;
    // Asking through jcolor_id2color makes the table if needed and runs a waiting reading, so the
    // ids it adds are among the names.
    return hashtab_getkeys(jcolor_id2color(), count, names);
}

void jcolor_getjucecolors(t_symbol *id, juce::Colour &on, juce::Colour &off)
{
    const t_jcolor *c = jcolor_lookup(id);
    if (!c)
        return;
    // Components come from plug-ins too: a NaN or one outside 0..1 would make
    // the integer conversion undefined, so each is held in 0..1 first.
    auto unit = [](double x) { return x > 0 ? (x < 1 ? x : 1) : 0; };
    auto convert = [unit](const t_jrgba &v) {
        // Truncates where jgraphics_colour_from_jrgba rounds: 0.5 gives 127.5 and so 127 here, but
        // 128 there.
        auto byte = [unit](double x) { return static_cast<juce::uint8>(static_cast<int>(unit(x) * 255)); };
        return juce::Colour(byte(v.red), byte(v.green), byte(v.blue), static_cast<float>(unit(v.alpha)));
    };
    on = convert(c->on);
    if (!(c->flags & JCOLOR_FLAG_SINGLE))
        off = convert(c->off);
}

// ---- Categorised labels ---------------------------------------------------------------------

namespace {

bool in_essential_category(const char *category)
{
    // Records went through category_of when made, so one given as "Kiv Window" matches "Kiv
    // Console" here.
    for (const char *name : {kThemeColors, "Patching", "Toolbar", "Vell Theme Colors", "Kiv Console"})
        if (std::strcmp(category, name) == 0)
            return true;
    return false;
}

bool listed(const t_jcolor *c, long essential_only)
{
    // Category and label become dictionary keys in the result, so a record lacking either cannot
    // be listed.
    if (!c->category || !c->label || !*c->label)
        return false;
    // A null visibility counts as plain: the record appears in the full list but not in the
    // essential one, which needs the exact word "essential" and one of the categories above.
    const char *visibility = c->visibility ? c->visibility : "";
    if (essential_only)
        return in_essential_category(c->category) && std::strcmp(visibility, "essential") == 0;
    return std::strcmp(c->category, "Unused") != 0 && std::strcmp(visibility, "hidden") != 0;
}

// Byte order of names, "Kiv Theme Colors" after all others; a stable sort
// keeps equal names in the order they came.
template <typename T>
void dictsort(std::vector<std::pair<const char *, T>> &entries)
{
    std::stable_sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) {
        const bool alast = std::strcmp(a.first, kThemeColors) == 0;
        const bool blast = std::strcmp(b.first, kThemeColors) == 0;
        // If just one of the two is the theme category, a goes first exactly when b is that one.
        // "Patching" thus precedes "Kiv Theme Colors", although K sorts before P.
        if (alast != blast)
            return blast;
        return std::strcmp(a.first, b.first) < 0;
    });
}

}  // namespace

t_dictionary *jcolor_get_categorized_labels(long essential_only)
{
    long count = 0;
    t_symbol **ids = nullptr;
    if (jcolor_getnames(&count, &ids) != 0 || count == 0) {
        sysmem_freeptr(ids);
        return nullptr;
    }
    using Labels = std::vector<std::pair<const char *, t_symbol *>>;
    std::vector<std::pair<const char *, Labels>> categories;
    for (long i = 0; i < count; ++i) {
        const t_jcolor *c = jcolor_lookup(ids[i]);
        if (!c || !listed(c, essential_only))
            continue;
        // Comparing addresses is enough, as categories are interned text.
        auto it = std::find_if(categories.begin(), categories.end(),
                               [c](const auto &e) { return e.first == c->category; });
        // A category is added with its first listed record, so none comes out empty.
        if (it == categories.end())
            it = categories.insert(categories.end(), {c->category, Labels{}});
        it->second.emplace_back(c->label, c->id);
    }
    sysmem_freeptr(ids);
    // The keys of a hash table come in no useful order, so categories and labels are both sorted
    // before they are appended.
    dictsort(categories);
    // If there are records but none qualifies, the caller gets an empty dictionary, not null.
    t_dictionary *result = dictionary_new();
    for (auto &[category, labels] : categories) {
        dictsort(labels);
        t_dictionary *sub = dictionary_new();
        for (const auto &[label, id] : labels)
            dictionary_appendstring(sub, gensym(label), id->s_name);
        dictionary_appenddictionary(result, gensym(category), reinterpret_cast<t_object *>(sub));
    }
    return result;
}

// ---- Themes ----------------------------------------------------------------------------------

t_linklist *jcolor_themes()
{
    jcolor_initclass();
    return s_jcolor.themes;
}

t_symbol *jcolor_currenttheme()
{
    jcolor_initclass();
    return s_jcolor.current;
}

void jcolor_setcurrenttheme(t_symbol *name)
{
    jcolor_initclass();
    // A null name keeps the current theme. Only the name changes here: no colour is touched and no
    // notice is sent.
    if (name)
        s_jcolor.current = name;
}

char *jcolor_theme_getenumstring()
{
    const t_atom_long n = linklist_getsize(jcolor_themes());
    if (n <= 0)
        return nullptr;
    std::string text;
    for (t_atom_long i = 0; i < n; ++i) {
        // Each entry starts with its name symbol.
        auto *name = static_cast<t_symbol **>(linklist_getindex(s_jcolor.themes, static_cast<long>(i)));
        if (!name || !*name)
            continue;
        // The blank depends on the text so far and not on the index, so a skipped first entry
        // leaves no leading blank.
        if (!text.empty())
            text += ' ';
        text += (*name)->s_name;
    }
    // The extra byte is for the terminator. If no entry had a name, the result is an empty text
    // and not null.
    char *out = static_cast<char *>(sysmem_newptr(static_cast<t_ptr_size>(text.size() + 1)));
    if (out)
        std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

t_kiv_err jcolor_attr_gettheme(t_object *, t_object *, long *ac, t_atom **av)
{
    char alloc = 0;
    if (!ac || !av || atom_alloc(ac, av, &alloc) != 0)
        return -1;
    atom_setsym(*av, jcolor_currenttheme());
    return 0;
}

// The records' class and tables are there before anything reads a theme.
KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_GRAPHICS_COLOURS, jcolor_initclass);

extern "C" t_kiv_err jcolor_getcolor(t_symbol *id, t_jrgba *on, t_jrgba *off) noexcept
{
    const t_jcolor *c = jcolor_lookup(id);
    if (!c)
        return -1;
    if (on)
        *on = c->on;
    // For a single record the caller's off value stays as it was, so a caller that reads it should
    // set it beforehand. Colours are handed out as stored, without being held to 0..1.
    if (off && !(c->flags & JCOLOR_FLAG_SINGLE))
        *off = c->off;
    return 0;
}
