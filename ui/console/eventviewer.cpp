/*
 * Keeps the list of console rows that pass the filters and draws it. The model walks the console's
 * rows, tests each with performFilter, and holds two lists in step: the rows shown and the lines
 * each one takes, worked out from text widths cached by row address. The component answers the
 * list box from the model, paints with the same widths the model measured by, and hands mouse,
 * selection and file events back to it. The model keeps bare pointers to the console's rows, so
 * updateData must run when rows go away, before the old pointers are used again.
 */
#include "ui/console/eventviewer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kiv/attr.h"
#include "kiv/atomarray.h"
#include "kiv/clock.h"
#include "kiv/jgraphics.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "kiv/rect.h"
#include "kiv/regexp.h"
#include "shell/files/dropload.h"
#include "ui/console/kivwindow.h"

namespace {

constexpr const char *kBullet = " \xE2\x80\xA2 ";  // blank, bullet, blank

// Made on first use and then shared. The literal holds UTF-8 bytes, so it has to be decoded rather
// than taken as plain characters.
const juce::String &bullet()
{
    static const juce::String text = juce::String::fromUTF8(kBullet);
    return text;
}

juce::Colour to_colour(const t_jrgba &c)
{
    // Clamping comes before the cast to a byte, so 1.2 gives 255 instead of wrapping round; 0.5
    // gives 127.5, rounded to 128.
    auto byte = [](double v) { return static_cast<juce::uint8>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    return juce::Colour(byte(c.red), byte(c.green), byte(c.blue), byte(c.alpha));
}

// Anything but exactly four values gives the whole fallback, never a mix of the two.
t_jrgba box_colour(t_object *box, const char *attr, const t_jrgba &fallback)
{
    double v[4];
    if (!box || object_attr_getdouble_array(box, gensym(attr), 4, v) != 4)
        return fallback;
    return {v[0], v[1], v[2], v[3]};
}

// Whether the needle occurs in the text, ASCII letters matched regardless of
// case (bytes above 127 match themselves, so any text is safe to search).
bool contains_nocase(const char *text, const std::string &needle)
{
    // Tested before the null text: an empty needle matches even a row that has no text.
    if (needle.empty())
        return true;
    if (!text)
        return false;
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
    const auto *n = reinterpret_cast<const unsigned char *>(needle.data());
    const size_t len = needle.size();
    const unsigned char first = lower(n[0]);
    for (const auto *t = reinterpret_cast<const unsigned char *>(text); *t; ++t) {
        if (lower(*t) != first)
            continue;
        size_t i = 1;
        // The test of t[i] stops at the closing zero, so a needle longer than what is left never
        // reads past the text. The needle "err" is found in "No Error" at offset 3.
        while (i < len && t[i] && lower(t[i]) == lower(n[i]))
            ++i;
        if (i == len)
            return true;
    }
    return false;
}

int count_linefeeds(const char *text)
{
    int n = 0;
    for (const char *p = text; p && *p; ++p)
        n += *p == '\n';
    return n;
}

bool has(const std::vector<t_object *> &list, const t_object *o)
{
    return std::find(list.begin(), list.end(), o) != list.end();
}

juce::String sym_string(const t_symbol *s) { return s ? eventviewer_string(s->s_name) : juce::String(); }

// The width of the text laid out left-justified in the width.
juce::TextLayout layout_of(const juce::String &text, const juce::Font &font, float width)
{
    juce::AttributedString s;
    s.setJustification(juce::Justification::topLeft);
    s.append(text, font);
    juce::TextLayout layout;
    layout.createLayout(s, width);
    return layout;
}

// A name column as it is drawn: laid out on one line (drawing and
// measuring the same way keeps the text clear of the column).
float column_width(const juce::Font &font, const juce::String &text)
{
    // The layout leaves trailing blanks out of its width.
    const juce::String trimmed = text.trimEnd();
    // For "print" with its bullet the trimmed text ends at the bullet, and the one blank after it
    // is added back by its own width. Without that the next column would start too far left.
    const int blanks = text.length() - trimmed.length();
    return layout_of(trimmed, font, 1.0e6f).getWidth() + static_cast<float>(blanks) * font.getStringWidthFloat(" ");
}

void draw_column(juce::Graphics &g, const juce::Font &font, const juce::String &text, juce::Colour colour, float x,
                 float baseline)
{
    juce::AttributedString s;
    s.setJustification(juce::Justification::topLeft);
    s.append(text, font, colour);
    juce::TextLayout layout;
    layout.createLayout(s, 1.0e6f);
    // The layout is placed by its top edge, so the ascent is taken off to put the letters on the
    // caller's baseline.
    layout.draw(g, {x, baseline - font.getAscent(), layout.getWidth() + 1, font.getHeight() + 1});
}

}  // namespace

juce::String eventviewer_string(const char *text)
{
    if (!text)
        return {};
    const size_t n = std::strlen(text);
    bool ascii = true;
    for (size_t i = 0; i < n && ascii; ++i)
        ascii = static_cast<unsigned char>(text[i]) < 0x80;
    // Plain ASCII needs no checking and takes the short way. The length is capped because the
    // toolkit takes it as an int.
    if (ascii)
        return juce::String::fromUTF8(text, static_cast<int>(std::min<size_t>(n, INT32_MAX)));
    // Decoded here, not by the toolkit, which takes overlong forms and
    // surrogates: each byte that does not begin a whole, shortest,
    // non-surrogate sequence becomes U+FFFD.
    std::u32string out;
    out.reserve(n);
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    const auto *end = p + n;
    while (p < end) {
        unsigned char c = *p;
        // The number of bytes that must follow, read from the lead byte's top bits; -1 for a byte
        // that cannot begin a sequence.
        int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
        char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        // The sequence has to fit before the end, so the loop never reads beyond the text. The
        // bytes E2 80 A2 give 2, then 0x80, then 0x2022, the bullet.
        bool ok = extra >= 0 && end - p > extra;
        for (int i = 1; ok && i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (p[i] & 0x3F);
        }
        static constexpr char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
        // ok is tested first, which also keeps an extra of -1 from being used as an index.
        if (ok && (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        out.push_back(ok ? cp : char32_t(0xFFFD));
        // A bad sequence is left by one byte only, so a good one starting right after it is not
        // lost. C0 80, an overlong zero, becomes two U+FFFD.
        p += ok ? extra + 1 : 1;
    }
    std::vector<juce::juce_wchar> wide(out.begin(), out.end());
    // The string is read up to a zero, which the decoded list does not have by itself.
    wide.push_back(0);
    return juce::String(juce::CharPointer_UTF32(wide.data()));
}

// The toolkit lays out a word in a time that grows with the square of its
// length: a megabyte posted as one word held the console for hours. No one
// reads that much of a row in the list; copies and saved files take the
// row's own text, whole.
juce::String eventviewer_shown(const char *text)
{
    // The limit counts characters, not bytes; a cut text ends up one longer than the limit because
    // of the ellipsis.
    juce::String s = eventviewer_string(text);
    if (s.length() > kEventViewerShownCharacters)
        s = s.substring(0, kEventViewerShownCharacters) + juce::String::charToString(0x2026);
    return s;
}

// The age is in milliseconds and whole minutes are cut, not rounded: 45000 gives "< 1 min", 150000
// is 2.5 and gives "2 mins", and exactly 300000 still gives "5 mins".
juce::String eventviewer_timetext(double age)
{
    const double m = age / 60000.0;
    if (m < 0.5)
        return "< 30 s";
    if (m < 1)
        return "< 1 min";
    if (m < 2)
        return "1 min";
    if (m <= 5)
        return juce::String(static_cast<int>(m)) + " mins";
    return ">5 mins";
}

// ---- The data model ------------------------------------------------------------------------

KivWindowEventViewerModel::KivWindowEventViewerModel(t_object *console, t_object *box, juce::Font f)
    : model(console), viewer(box), font(f)
{
    // Needed although the font is already set: this call works out whether it is fixed width and
    // how wide the time column is.
    setFont(f);
}

KivWindowEventViewerModel::~KivWindowEventViewerModel()
{
    // The compiled pattern is owned by the model; the rows are the console's and are left alone.
    if (regexp)
        object_free(regexp);
}

int KivWindowEventViewerModel::lineHeight() const
{
    // Cut to a whole number, as in the component: a font height of 13 gives 19, not 19.5. The two
    // must agree or the rows drawn would not fit the rows laid out.
    return static_cast<int>(font.getHeight() * 1.5f);
}

int KivWindowEventViewerModel::getNumRows(int &out)
{
    out = static_cast<int>(rows.size());
    cachedrows = out;
    return out;
}

// Any index outside the list gives null, and the callers here turn that into empty texts, a 0
// badge or default colours.
Postrow *KivWindowEventViewerModel::getRow(int row) const
{
    return row >= 0 && static_cast<size_t>(row) < rows.size() ? rows[static_cast<size_t>(row)] : nullptr;
}

int KivWindowEventViewerModel::findRow(const Postrow *row) const
{
    auto at = std::find(rows.begin(), rows.end(), row);
    return at == rows.end() ? -1 : static_cast<int>(at - rows.begin());
}

// The pointer is good only until updateData or fontChanged next runs; both replace the cached
// entries, even those of rows that stay.
const PRCache *KivWindowEventViewerModel::measuresOf(const Postrow *row) const
{
    auto at = cache.find(row);
    return at == cache.end() ? nullptr : &at->second;
}

void KivWindowEventViewerModel::getDataForRow(int row, juce::String &device, juce::String &name, juce::String &text)
{
    const Postrow *r = getRow(row);
    device = r ? sym_string(r->devicename) : juce::String();
    name = r ? sym_string(r->name) : juce::String();
    text = r ? eventviewer_shown(r->text) : juce::String();
}

void KivWindowEventViewerModel::getBadgeForRow(int row, long &number)
{
    const Postrow *r = getRow(row);
    number = r ? static_cast<long>(r->number) : 0;
}

int KivWindowEventViewerModel::getLinesForRow(int row)
{
    return row >= 0 && static_cast<size_t>(row) < lines.size() ? lines[static_cast<size_t>(row)] : 0;
}

// ---- Colours -------------------------------------------------------------------------------

void KivWindowEventViewerModel::getBackgroundRowColor(int row, juce::Colour &c)
{
    t_jrgba out = {1, 1, 1, 1};
    if (viewer)
        object_method(viewer, KIV_SYM("background"), reinterpret_cast<void *>(static_cast<intptr_t>(row)), &out);
    c = to_colour(out);
}

void KivWindowEventViewerModel::getSelectedBackgroundRowColor(int row, juce::Colour &c)
{
    t_jrgba sel = box_colour(viewer, "selectionbg", {0.74, 0.83, 0.95, 1});
    // Odd rows are made a little brighter so that neighbouring selected rows can still be told
    // apart.
    if (row & 1) {
        t_jrgba brighter;
        jgraphics_jrgba_brighter(&brighter, &sel, 0.05);
        sel = brighter;
    }
    // A viewer without the focus shows its selection half transparent.
    if (viewer && !object_attr_getchar(viewer, KIV_SYM("focused")))
        sel.alpha = 0.5;
    c = to_colour(sel);
}

void KivWindowEventViewerModel::getBackgroundColor(juce::Colour &c)
{
    c = to_colour(box_colour(viewer, "bgcolor", {1, 1, 1, 1}));
}

void KivWindowEventViewerModel::getTextRowColor(int row, juce::Colour &c)
{
    t_jrgba out = {0, 0, 0, 1};
    if (viewer)
        object_method(viewer, KIV_SYM("textcolor"), reinterpret_cast<void *>(static_cast<intptr_t>(row)), &out);
    c = to_colour(out);
}

void KivWindowEventViewerModel::getObjectTextColor(int row, bool hilite, juce::Colour &c)
{
    t_jrgba normal = {0, 0, 0, 1}, lit = {0, 0, 0, 1};
    if (viewer)
        object_method(viewer, KIV_SYM("name_textcolor"), reinterpret_cast<void *>(static_cast<intptr_t>(row)),
                      &normal, &lit);
    // The lit colour is used only while the row's object still exists, so the name of a freed
    // object does not light up under the mouse.
    const Postrow *r = getRow(row);
    const bool present = r && r->object && kivwindow_known(r->object);
    c = to_colour(hilite && present ? lit : normal);
}

// ---- Filtering -----------------------------------------------------------------------------

void KivWindowEventViewerModel::setFilterText(const std::string &text)
{
    // Only stores the filter. Rows already listed are not tested again until updateData runs.
    filtertext = text;
    if (regexp) {
        object_free(regexp);
        regexp = nullptr;
    }
    if (text.size() > 2 && text.front() == '/' && text.back() == '/')
        regexp = kivpcre_new(text.substr(1, text.size() - 2).c_str(), nullptr);
}

// Leaves the filter text, the kind and the tab's patcher as they are; those are separate
// conditions in performFilter.
void KivWindowEventViewerModel::clearFilterLists()
{
    patchers.clear();
    classes.clear();
    objects.clear();
    devices.clear();
}

// A row has to pass every condition that is set, and within one list a single match is enough. The
// tests that need only the row come first, those that need its object after.
bool KivWindowEventViewerModel::performFilter(const Postrow *row)
{
    if (!row)
        return false;
    if (!filtertext.empty()) {
        auto matches = [&](const char *s) {
            if (!s)
                return false;
            if (!regexp)
                return contains_nocase(s, filtertext);
            // A match is told by the result array alone; it is not read, but it has to be freed
            // here.
            t_atomarray *result = nullptr;
            kivpcre_execute(regexp, s, &result, nullptr);
            if (!result)
                return false;
            object_free(result);
            return true;
        };
        // A row without a source name has no name to match.
        const char *name = row->name && row->name->s_name[0] ? row->name->s_name : nullptr;
        if (!matches(name) && !matches(row->text))
            return false;
    }
    // -1 lets every kind through.
    if (kindfilter != -1 && row->kind != kindfilter)
        return false;
    // An object that is gone counts as no object, so it is never asked for its patcher below.
    t_object *o = row->object && kivwindow_known(row->object) ? row->object : nullptr;
    // With no condition on objects set, rows without an object pass here; once there is one, they
    // cannot match and are dropped.
    if (patchers.empty() && classes.empty() && objects.empty() && devices.empty() && !tabpatcher)
        return true;
    if (!o)
        return false;
    t_object *p = postrow_patcher(o);
    // With a tab patcher set, the patcher list adds to it: a row passes from the tab's patcher or
    // from any in the list. Without one, a list that is not empty has to hold the patcher.
    if (tabpatcher) {
        if (p != tabpatcher && !has(patchers, p))
            return false;
    } else if (!patchers.empty() && !has(patchers, p)) {
        return false;
    }
    // Compared with the class name kept in the row, not asked of the object.
    if (!classes.empty() && std::find(classes.begin(), classes.end(), row->classname) == classes.end())
        return false;
    // An object row names the object or what it posts for: [print]'s
    // "Show Output" filters by the print, whose companions post.
    if (!objects.empty() && !has(objects, o) && !has(objects, postrow_referent(o)))
        return false;
    if (!devices.empty() && !has(devices, row->device))
        return false;
    return true;
}

// ---- Measuring -----------------------------------------------------------------------------

PRCache KivWindowEventViewerModel::measure(const Postrow *row)
{
    if (fixedwidth)
        return measureFixedWidth(row);
    PRCache m;
    const juce::Font bold = font.boldened();
    // Widths are shared by name, so a name that posts a thousand rows is laid out once. Rows
    // without a name share the entry of the empty symbol, with width 0.
    t_symbol *key = row->name ? row->name : KIV_SYM("");
    auto at = namewidths.find(key);
    if (at != namewidths.end()) {
        m.titlewidth = at->second;
    } else {
        float w = 0;
        if (row->name && row->name->s_name[0])
            w = column_width(bold, sym_string(row->name) + bullet());
        namewidths.emplace(key, w);
        m.titlewidth = w;
    }
    if (row->devicename && row->devicename->s_name[0])
        m.titlewidth += column_width(bold, sym_string(row->devicename) + bullet());
    if (row->number) {
        // Room for the badge: the digits and 4, but at least 0.7 of a line, then a gap of 5.
        // paintListBoxItem moves on by the same rule, so change both together.
        const float digits = bold.getStringWidthFloat(juce::String(static_cast<juce::int64>(row->number))) + 4;
        m.titlewidth += std::max(digits, bold.getHeight() * 1.5f * 0.7f) + 5;
    }
    const juce::String text = eventviewer_shown(row->text);
    // A text with line feeds is laid out to get the width of its widest line; measured as one
    // string, its lines would be added up. Other texts take the cheaper measurement.
    if (std::strchr(row->text ? row->text : "", '\n'))
        m.textwidth = static_cast<int>(std::ceil(layout_of(text, font, 32767.0f).getWidth()));
    else
        m.textwidth = static_cast<int>(std::ceil(font.getStringWidthFloat(text)));
    return m;
}

// Multiplies character counts by the one character width instead of laying anything out. The 3
// added to each name stands for the bullet and the blank on either side of it.
PRCache KivWindowEventViewerModel::measureFixedWidth(const Postrow *row) const
{
    // Characters, not bytes: continuation bytes of UTF-8 do not count.
    auto chars = [](const char *s, size_t n) {
        size_t c = 0;
        for (size_t i = 0; i < n; ++i)
            c += (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
        return c;
    };
    PRCache m;
    if (row->name && row->name->s_name[0])
        m.titlewidth += static_cast<float>(chars(row->name->s_name, std::strlen(row->name->s_name)) + 3) * charwidth;
    if (row->devicename && row->devicename->s_name[0])
        m.titlewidth +=
            static_cast<float>(chars(row->devicename->s_name, std::strlen(row->devicename->s_name)) + 3) * charwidth;
    if (row->number) {
        const auto digits = static_cast<float>(std::to_string(static_cast<long long>(row->number)).size());
        m.titlewidth += std::max(font.getHeight() * 1.5f * 0.7f, digits * charwidth + 4) + 5;
    }
    // The longest line; a line after the first counts its leading line feed.
    size_t longest = 0, current = 0;
    // For "ab", a line feed and "cde", the count reaches 2, restarts at 1 and ends at 4, so the
    // longest is 4. The last line has no line feed after it and is compared after the loop.
    for (const char *p = row->text ? row->text : ""; *p; ++p) {
        if (*p == '\n') {
            longest = std::max(longest, current);
            current = 1;
        } else {
            current += (static_cast<unsigned char>(*p) & 0xC0) != 0x80;
        }
    }
    longest = std::max(longest, current);
    m.textwidth = static_cast<int>(std::ceil(static_cast<float>(longest) * charwidth));
    return m;
}

int KivWindowEventViewerModel::calculateRowLines(const Postrow *row, const PRCache &m) const
{
    // The margins of paintListBoxItem: 10 on the left and 5 on the right. The time column adds the
    // same 12 there, so these numbers have to change together.
    float reserved = 15;
    if (showtimes)
        reserved += timestampwidth + 12;
    // When the widest line fits beside the titles nothing wraps, and counting line feeds is
    // enough. At a width of 500 without times, 485 is compared with, say, 300 of text and 80 of
    // titles. Only other rows need a layout.
    if (static_cast<float>(destwidth) - reserved > static_cast<float>(m.textwidth) + m.titlewidth)
        return 1 + count_linefeeds(row->text);
    // Held to at least 1, since long names in a narrow list would make the width negative.
    const float width = std::max(1.0f, static_cast<float>(destwidth) - (reserved + m.titlewidth));
    const juce::TextLayout layout = layout_of(eventviewer_shown(row->text), font, width);
    // The 1 added absorbs rounding: three lines measured as 38.99 at a font height of 13 would
    // otherwise count as two.
    return std::max(1, static_cast<int>((layout.getHeight() + 1) / font.getHeight()));
}

// The reference stays good while other rows are added to the map, but not after the entry is
// erased or the map is cleared.
const PRCache &KivWindowEventViewerModel::measuresFor(Postrow *row)
{
    auto at = cache.find(row);
    if (at == cache.end())
        at = cache.emplace(row, measure(row)).first;
    return at->second;
}

void KivWindowEventViewerModel::add(Postrow *row)
{
    const PRCache &m = measuresFor(row);
    // Both lists grow together; index i has to mean the same row in each.
    rows.push_back(row);
    lines.push_back(calculateRowLines(row, m));
}

// Looks only at the rows after those already seen, so it is right only while the console adds rows
// at its end. After rows are removed or a filter changes, updateData has to start over.
void KivWindowEventViewerModel::incrementalUpdate()
{
    const long count = kivwindow_getsize(model);
    for (long i = processed; i < count; ++i) {
        Postrow *row = kivwindow_getrow(model, i);
        if (performFilter(row))
            add(row);
    }
    // Counts the console's rows looked at, not those shown, so a row that was filtered out is not
    // tested again.
    processed = count;
}

void KivWindowEventViewerModel::updateData()
{
    rows.clear();
    lines.clear();
    // Keep the measures of the rows the console still lists and drop the
    // rest: their rows are freed (or about to be) and their addresses may
    // come back as new rows.
    std::unordered_map<const Postrow *, PRCache> kept;
    const long count = kivwindow_getsize(model);
    // No more entries can be kept than were cached or than the console lists, so the smaller
    // number is reserved.
    kept.reserve(std::min<size_t>(cache.size(), static_cast<size_t>(count)));
    for (long i = 0; i < count && !cache.empty(); ++i) {
        Postrow *row = kivwindow_getrow(model, i);
        auto at = cache.find(row);
        if (at != cache.end()) {
            // Copied before the erase, which destroys the entry. Erasing also lets the loop end as
            // soon as nothing is left to look for.
            kept.emplace(row, at->second);
            cache.erase(at);
        }
    }
    // After the swap the entries of vanished rows are in kept and go when it does. This has to
    // come before add below, which would take a stale measure for a new row at an old address.
    cache.swap(kept);
    for (long i = 0; i < count; ++i) {
        Postrow *row = kivwindow_getrow(model, i);
        if (performFilter(row))
            add(row);
    }
    processed = count;
}

void KivWindowEventViewerModel::recalculateLastRow()
{
    if (rows.empty())
        return;
    Postrow *row = rows.back();
    // Measured afresh, past the cache, so that a change to the last row since it was added, such
    // as its number, is taken up.
    PRCache m = measure(row);
    cache[row] = m;
    const int n = calculateRowLines(row, m);
    // Adds the count if the last row has none yet; otherwise replaces it, so the lists stay
    // equally long.
    if (lines.size() + 1 == rows.size())
        lines.push_back(n);
    else if (!lines.empty())
        lines.back() = n;
}

void KivWindowEventViewerModel::recalculateAllLines()
{
    for (size_t i = 0; i < rows.size() && i < lines.size(); ++i)
        lines[i] = calculateRowLines(rows[i], measuresFor(rows[i]));
}

void KivWindowEventViewerModel::setDestinationWidth(int width)
{
    // A resize that changes only the height stops here and spares working out every row again.
    if (width == destwidth)
        return;
    destwidth = width;
    recalculateAllLines();
}

void KivWindowEventViewerModel::setShowTimes(bool on)
{
    if (on == showtimes)
        return;
    showtimes = on;
    recalculateAllLines();
}

void KivWindowEventViewerModel::setFont(juce::Font f)
{
    font = f;
    juce::Typeface::Ptr face = font.getTypefacePtr();
    // The character width has to be set before fontChanged, which measures the rows with it, and
    // the line counts come last because they need the new measures.
    fixedwidth = face && face->isFixedWidth();
    if (fixedwidth)
        charwidth = font.getStringWidthFloat("m");
    fontChanged();
    recalculateAllLines();
}

void KivWindowEventViewerModel::fontChanged()
{
    // Every cached width belongs to the old font. The line counts are not touched here; setFont
    // redoes them afterwards.
    cache.clear();
    namewidths.clear();
    // One fixed text sets the column's width, so the column does not shift as a row's age changes.
    timestampwidth = font.getStringWidthFloat(">5 mins");
    for (Postrow *row : rows)
        cache[row] = measure(row);
}

juce::String KivWindowEventViewerModel::getTimeStampForRow(int row)
{
    const Postrow *r = getRow(row);
    if (!r)
        return {};
    // The age is worked out at each call and stored nowhere, so a stamp moves on only when its row
    // is painted again.
    double now = 0;
    clock_getftime(&now);
    return eventviewer_timetext(now - r->time);
}

// ---- Clicks and drops ----------------------------------------------------------------------

void KivWindowEventViewerModel::selectionChanged()
{
    if (viewer)
        object_method(viewer, KIV_SYM("selectionchanged"));
}

void KivWindowEventViewerModel::rowClicked(int row, const juce::MouseEvent &e)
{
    // Other clicks do nothing here; only the one for a context menu goes to the viewer, with its
    // place in screen coordinates.
    if (!viewer || !e.mods.isPopupMenu())
        return;
    const juce::Point<int> at = e.getScreenPosition();
    object_method(viewer, KIV_SYM("contextmenu"), getRow(row), reinterpret_cast<void *>(static_cast<intptr_t>(at.x)),
                  reinterpret_cast<void *>(static_cast<intptr_t>(at.y)));
}

void KivWindowEventViewerModel::rowDoubleClicked(int row)
{
    if (viewer)
        object_method(viewer, KIV_SYM("rowdoubleclicked"), getRow(row));
}

void KivWindowEventViewerModel::mouseIsOverRow(int row)
{
    if (!viewer)
        return;
    const Postrow *r = getRow(row);
    // The message is sent even without a living object, with null, so the viewer also learns that
    // the mouse is over nothing to highlight.
    t_object *o = r && r->object && kivwindow_known(r->object) ? r->object : nullptr;
    object_method(viewer, KIV_SYM("tinge"), o);
}

void KivWindowEventViewerModel::openFiles(const juce::StringArray &files)
{
    for (const juce::String &file : files) {
        short path = 0;
        char name[KIV_PATH_CHARS] = {};
        // A file whose path cannot be taken apart is skipped, and the rest are still loaded.
        if (path_frompathname(file.toRawUTF8(), &path, name) == 0)
            dropload(name, path);
    }
}

// ---- The component -------------------------------------------------------------------------

EventViewerComponent::EventViewerComponent(EventViewerModel *m) : model(m)
{
    // Gives the line counts a width to start from; resized replaces it with the real one.
    model->setDestinationWidth(500);
    listbox = std::make_unique<juce::IrregularListBox>("eventviewer", this);
    // Has to equal u in paintListBoxItem and paintBackground, or texts and stripes drift away from
    // the rows.
    listbox->setLineHeight(static_cast<int>(model->getFont().getHeight() * 1.5f));
    listbox->setMultipleSelectionEnabled(true);
    juce::Colour bg;
    model->getBackgroundColor(bg);
    listbox->setColour(juce::ListBox::backgroundColourId, bg);
    addAndMakeVisible(*listbox);
    model->updateData();
    refresh();
    // Every 15 seconds, half the finest step of the time texts, so a shown age is not late for
    // long.
    startTimer(15000);
}

EventViewerComponent::~EventViewerComponent() { stopTimer(); }

void EventViewerComponent::refresh()
{
    // Row numbers may mean other rows now, so the remembered one is forgotten.
    hover = -1;
    model->recalculateLastRow();
    listbox->updateContent();
    int n = 0;
    // The last row can change while the number of rows stays the same, so it is repainted by name.
    if (model->getNumRows(n) > 0)
        listbox->repaintRow(n - 1);
}

void EventViewerComponent::resized()
{
    // The order matters: the visible row width depends on the list's bounds, and the list must
    // read the line counts only after the model has worked them out for that width.
    listbox->setBounds(getLocalBounds());
    model->setDestinationWidth(listbox->getVisibleRowWidth());
    listbox->updateContent();
}

int EventViewerComponent::getNumRows()
{
    int n = 0;
    return model->getNumRows(n);
}

int EventViewerComponent::getLinesForRow(int row) { return model->getLinesForRow(row); }

void EventViewerComponent::paintListBoxItem(int row, juce::Graphics &g, int w, int h, bool selected)
{
    const juce::Font font = model->getFont();
    const juce::Font bold = font.boldened();
    const int u = static_cast<int>(font.getHeight() * 1.5f);
    const float fu = static_cast<float>(u);
    // Centres the font in one line, not in the whole row: with ascent 9, height 12 and u 18 the
    // baseline is 9 + 9 - 6 = 12. Wrapped rows thus keep names and badge on their first line.
    const float baseline = std::round(font.getAscent() + fu / 2 - font.getHeight() / 2);
    juce::Colour background;
    if (selected)
        model->getSelectedBackgroundRowColor(row, background);
    else
        model->getBackgroundRowColor(row, background);
    g.fillAll(background);
    // The pen's place from left to right; each part drawn moves it on by the width the model
    // reserved for it.
    float x = 10;
    long number = 0;
    model->getBadgeForRow(row, number);
    if (number) {
        const juce::String digits(static_cast<juce::int64>(number));
        // At least as wide as it is high, so a short number sits in a circle and a long one
        // stretches it to an ellipse.
        const float e = std::max(font.getStringWidthFloat(digits) + 4, 0.7f * fu);
        g.setColour(juce::Colour(95, 173, 210));
        g.fillEllipse(x - 2, 0.15f * fu, e, 0.7f * fu);
        g.setColour(juce::Colours::white);
        g.setFont(bold);
        const float dw = bold.getStringWidthFloat(digits);
        g.drawSingleLineText(digits, static_cast<int>(std::round(x - 2 + (e - dw) / 2)),
                             static_cast<int>(baseline));
        x += e + 5;
    }
    const bool over = row == hover;
    if (model->getShowTimes()) {
        // The same sum as in calculateRowLines; if they differed, the text would wrap at another
        // place than was counted.
        const float c = model->getTimeStampWidth() + 12;
        g.setColour(background.withMultipliedBrightness(0.9f));
        g.fillRoundedRectangle(x - 4, 0.05f * fu, c - 2, 0.9f * fu, 9.0f);
        juce::Colour tc;
        model->getObjectTextColor(row, over, tc);
        g.setColour(tc);
        g.setFont(font);
        const juce::String stamp = model->getTimeStampForRow(row);
        const float sw = font.getStringWidthFloat(stamp);
        g.drawSingleLineText(stamp, static_cast<int>(std::round(x - 4 + (c - 2 - sw) / 2)),
                             static_cast<int>(baseline));
        x += c;
    }
    juce::String device, name, text;
    model->getDataForRow(row, device, name, text);
    g.setFont(bold);
    for (const juce::String &column : {device, name}) {
        if (column.isEmpty())
            continue;
        const juce::String shown = column + bullet();
        const float cw = column_width(bold, shown);
        juce::Colour nc;
        // Lit while the mouse is left of the column's right edge: over the device both columns
        // light up, over the name the name alone, over the text neither.
        model->getObjectTextColor(row, over && lastx < x + cw, nc);
        draw_column(g, bold, shown, nc, x, baseline);
        x += cw;
    }
    juce::Colour textcolour;
    model->getTextRowColor(row, textcolour);
    // Laid out as the line count was worked out, each further line one
    // list line down (the row is its line count times u high).
    juce::AttributedString layout;
    layout.setJustification(juce::Justification::topLeft);
    // Makes up the difference between the font's height and a list line, so wrapped lines fall u
    // apart like the rows.
    layout.setLineSpacing(fu - font.getHeight());
    layout.append(text, font, textcolour);
    juce::TextLayout lines;
    // The 5 is the right margin. The width is kept at 1 or more for the same reason as in
    // calculateRowLines.
    const float width = std::max(1.0f, static_cast<float>(w) - (5 + x));
    lines.createLayout(layout, width);
    lines.draw(g, {x, baseline - font.getAscent(), width, static_cast<float>(h) + fu});
    juce::ignoreUnused(h);
}

// Carries the row colours on below the last row down to the bottom of the list.
void EventViewerComponent::paintBackground(juce::Graphics &g, int, int, int width, int height)
{
    int n = 0;
    model->getNumRows(n);
    const int u = static_cast<int>(model->getFont().getHeight() * 1.5f);
    // With a line height of 0 the second loop would never end.
    if (u <= 0)
        return;
    int64_t total = 0;
    // Stops as soon as the rows fill the height, so a long console costs no more than a short one;
    // the second loop then draws nothing.
    for (int r = 0; r < n && total <= height; ++r)
        total += static_cast<int64_t>(std::max(0, model->getLinesForRow(r))) * u;
    // The row number goes on from n, so the colours keep alternating. Rows of 1, 2 and 1 lines at
    // u 18 reach 72; in a height of 100, stripes follow at 72 and 90.
    for (int r = n; total <= height; ++r, total += u) {
        juce::Colour c;
        model->getBackgroundRowColor(r, c);
        g.setColour(c);
        g.fillRect(0, static_cast<int>(total), width, u);
    }
}

void EventViewerComponent::listBoxItemMouseMoved(int row, const juce::MouseEvent &e)
{
    const juce::Point<int> at = e.getPosition();
    // A repeated event at the same place would only repaint and send the highlight message again.
    if (row == hover && at.x == lastx && at.y == lasty)
        return;
    const int previous = hover;
    hover = row;
    lastx = at.x;
    lasty = at.y;
    // Done even when the mouse stays in its row, because which column is lit depends on lastx. The
    // next test then keeps the same row from being repainted twice.
    if (previous >= 0)
        listbox->repaintRow(previous);
    if (row != previous && row >= 0)
        listbox->repaintRow(row);
    model->mouseIsOverRow(row);
}

void EventViewerComponent::listBoxItemClicked(int row, const juce::MouseEvent &e) { model->rowClicked(row, e); }

void EventViewerComponent::listBoxItemDoubleClicked(int row, const juce::MouseEvent &)
{
    model->rowDoubleClicked(row);
}

void EventViewerComponent::selectedRowsChanged(int) { model->selectionChanged(); }

void EventViewerComponent::filesDropped(const juce::StringArray &files, int, int) { model->openFiles(files); }

void EventViewerComponent::timerCallback()
{
    // The ages are what changes here without a new post, so without the time column there is
    // nothing to redraw.
    if (model->getShowTimes())
        repaint();
}

bool EventViewerComponent::keyPressed(const juce::KeyPress &key)
{
    // False tells the toolkit the key was not used, so it can be offered elsewhere.
    if (!onCommand)
        return false;
    // The Command key on macOS and Ctrl on other systems. Letters are tested in both cases, since
    // the key code may come as either.
    const bool command = key.getModifiers().isCommandDown();
    const int code = key.getKeyCode();
    const char *name = nullptr;
    if (command && (code == 'c' || code == 'C'))
        name = "copy";
    else if (command && (code == 'x' || code == 'X'))
        name = "cut";
    else if (command && (code == 'a' || code == 'A'))
        name = "selectall";
    else if (command && (code == 's' || code == 'S'))
        name = key.getModifiers().isShiftDown() ? "windsaveas" : "windsave";
    else if (!command && (code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey))
        name = "clr";
    // A key with no command, or one the handler turns down, counts as not used.
    return name && onCommand(name);
}
