// Old font numbers and names, old 8-bit text, and the font map.
//
// The number and name tables are loaded once with the list below, in its
// order: a later entry replaces an earlier one, so a number keeps its last
// name and a name its last number ("Arial" is 139, number 3 "Geneva").
#include <errno.h>
#include <iconv.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "graphics/text/fontinfo_internal.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/host.h"
#include "patcher/drawinghooks.h"
#include "kiv/charset.h"
#include "kiv/jpatcherservices.h"
#include "kiv/linklist.h"
#include "kiv/post.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

// Both ends belong to the range: {5, 9, "Times New Roman"} stands for the five numbers 5, 6, 7, 8
// and 9, and a single number is written with from equal to to.
struct fontinfo_range {
    int from;
    int to;
    const char *name;
};

// The ranges must stay in ascending order of what should win, since a name may appear in several
// rows. "Arial Black" stands at 148 and 12077: both numbers give that name, but the name gives
// 12077. Each number has to fit a short, because fontinfo_store cuts it to one.
constexpr fontinfo_range kBuiltinFonts[] = {
    {0, 1, "Arial"},
    {2, 2, "Times New Roman"},
    {3, 3, "Arial"},
    {4, 4, "Courier New"},
    {5, 9, "Times New Roman"},
    {10, 10, "Arial"},
    {11, 11, "Wingdings"},
    {12, 12, "Baskerville Old Face"},
    {13, 19, "Arial"},
    {20, 20, "Times New Roman"},
    {21, 21, "Arial"},
    {22, 22, "Courier New"},
    {23, 23, "Symbol"},
    {24, 24, "Wingdings"},
    {25, 127, "Arial"},
    {128, 128, "MS Serif"},
    {129, 129, "Baskerville Old Face"},
    {130, 130, "MS Serif"},
    {131, 133, "MS Sans Serif"},
    {134, 134, "Courier"},
    {135, 135, "Modern"},
    {136, 136, "Roman"},
    {137, 137, "Script"},
    {138, 138, "Terminal"},
    {139, 139, "Arial"},
    {140, 140, "Times New Roman"},
    {141, 141, "Courier New"},
    {142, 142, "@Arial Unicode MS"},
    {143, 143, "@MS Mincho"},
    {144, 144, "ADMUI3Lg"},
    {145, 145, "ADMUI3Sm"},
    {146, 146, "Agency FB"},
    {147, 147, "Algerian"},
    {148, 148, "Arial Black"},
    {149, 149, "Arial Narrow"},
    {150, 150, "Arial Rounded MT Bold"},
    {151, 151, "Arial Unicode MS"},
    {152, 152, "Baskerville Old Face"},
    {153, 153, "Bauhaus 93"},
    {154, 154, "Bell MT"},
    {155, 155, "Berlin Sans FB"},
    {156, 156, "Berlin Sans FB Demi"},
    {157, 157, "Bernard MT Condensed"},
    {158, 158, "Blackadder ITC"},
    {159, 159, "Bodoni MT"},
    {160, 160, "Bodoni MT Black"},
    {161, 161, "Bodoni MT Condensed"},
    {162, 162, "Bodoni MT Poster Compressed"},
    {163, 163, "Book Antiqua"},
    {164, 164, "Bookman Old Style"},
    {165, 165, "Bookshelf Symbol 7"},
    {166, 166, "Bradley Hand ITC"},
    {167, 167, "Britannic Bold"},
    {168, 168, "Broadway"},
    {169, 169, "Brush Script MT"},
    {170, 170, "Calibri"},
    {171, 171, "Californian FB"},
    {172, 172, "Calisto MT"},
    {173, 173, "Cambria"},
    {174, 174, "Cambria Math"},
    {175, 175, "Candara"},
    {176, 176, "Castellar"},
    {177, 177, "Centaur"},
    {178, 178, "Century"},
    {179, 179, "Century Gothic"},
    {180, 180, "Century Schoolbook"},
    {181, 181, "Chiller"},
    {182, 182, "Colonna MT"},
    {183, 183, "Comic Sans MS"},
    {184, 184, "Consolas"},
    {185, 185, "Constantia"},
    {186, 186, "Cooper Black"},
    {187, 187, "Copperplate Gothic Bold"},
    {188, 188, "Copperplate Gothic Light"},
    {189, 189, "Corbel"},
    {190, 190, "Curlz MT"},
    {191, 191, "Edwardian Script ITC"},
    {192, 192, "Elephant"},
    {193, 193, "Engravers MT"},
    {194, 194, "Eras Bold ITC"},
    {195, 195, "Eras Demi ITC"},
    {196, 196, "Eras Light ITC"},
    {197, 197, "Eras Medium ITC"},
    {198, 198, "Estrangelo Edessa"},
    {199, 199, "Felix Titling"},
    {200, 200, "Fixedsys"},
    {201, 201, "Footlight MT Light"},
    {202, 202, "Forte"},
    {203, 203, "Franklin Gothic Book"},
    {204, 204, "Franklin Gothic Demi"},
    {205, 205, "Franklin Gothic Demi Cond"},
    {206, 206, "Franklin Gothic Heavy"},
    {207, 207, "Franklin Gothic Medium"},
    {208, 208, "Franklin Gothic Medium Cond"},
    {209, 209, "Freestyle Script"},
    {210, 210, "French Script MT"},
    {211, 211, "Garamond"},
    {212, 212, "Gautami"},
    {213, 213, "Georgia"},
    {214, 214, "Gigi"},
    {215, 215, "Gill Sans MT"},
    {216, 216, "Gill Sans MT Condensed"},
    {217, 217, "Gill Sans MT Ext Condensed Bold"},
    {218, 218, "Gill Sans Ultra Bold"},
    {219, 219, "Gill Sans Ultra Bold Condensed"},
    {220, 220, "Gloucester MT Extra Condensed"},
    {221, 221, "Goudy Old Style"},
    {222, 222, "Goudy Stout"},
    {223, 223, "Haettenschweiler"},
    {224, 224, "Harlow Solid Italic"},
    {225, 225, "Harrington"},
    {226, 226, "High Tower Text"},
    {227, 227, "Impact"},
    {228, 228, "Imprint MT Shadow"},
    {229, 229, "Informal Roman"},
    {230, 230, "Jokerman"},
    {231, 231, "Juice ITC"},
    {232, 232, "Kartika"},
    {233, 233, "Kristen ITC"},
    {234, 234, "Kunstler Script"},
    {235, 235, "Latha"},
    {236, 236, "Lucida Bright"},
    {237, 237, "Lucida Calligraphy"},
    {238, 238, "Lucida Console"},
    {239, 239, "Lucida Fax"},
    {240, 240, "Lucida Handwriting"},
    {241, 241, "Lucida Sans"},
    {242, 242, "Lucida Sans Typewriter"},
    {243, 243, "Lucida Sans Unicode"},
    {244, 244, "Magneto"},
    {245, 245, "Maiandra GD"},
    {246, 246, "Mangal"},
    {247, 247, "Marlett"},
    {248, 248, "Matura MT Script Capitals"},
    {249, 249, "Microsoft Sans Serif"},
    {250, 250, "Mistral"},
    {251, 251, "Modern No. 20"},
    {252, 252, "Monotype Corsiva"},
    {253, 253, "MS Mincho"},
    {254, 254, "MS Outlook"},
    {255, 255, "MS Reference Sans Serif"},
    {256, 256, "MS Reference Specialty"},
    {257, 257, "MT Extra"},
    {258, 258, "MV Boli"},
    {259, 259, "Myriad Condensed Web"},
    {260, 260, "Myriad Web"},
    {261, 261, "Myriad Web Pro"},
    {262, 262, "Myriad Web Pro Condensed"},
    {263, 263, "Niagara Engraved"},
    {264, 264, "Niagara Solid"},
    {265, 265, "OCR A Extended"},
    {266, 266, "Old English Text MT"},
    {267, 267, "Onyx"},
    {268, 268, "Palace Script MT"},
    {269, 269, "Palatino Linotype"},
    {270, 270, "Papyrus"},
    {271, 271, "Parchment"},
    {272, 272, "Perpetua"},
    {273, 273, "Perpetua Titling MT"},
    {274, 274, "Playbill"},
    {275, 275, "Poor Richard"},
    {276, 276, "Pristina"},
    {277, 277, "Raavi"},
    {278, 278, "Rage Italic"},
    {279, 279, "Ravie"},
    {280, 280, "Rockwell"},
    {281, 281, "Rockwell Condensed"},
    {282, 282, "Rockwell Extra Bold"},
    {283, 283, "Script MT Bold"},
    {284, 284, "Segoe UI"},
    {285, 285, "Showcard Gothic"},
    {286, 286, "Shruti"},
    {287, 287, "Small Fonts"},
    {288, 288, "Snap ITC"},
    {289, 289, "Stencil"},
    {290, 290, "Sydnie"},
    {291, 291, "Sylfaen"},
    {292, 292, "System"},
    {293, 293, "Tahoma"},
    {294, 294, "Tempus Sans ITC"},
    {295, 295, "Trebuchet MS"},
    {296, 296, "Tunga"},
    {297, 297, "Tw Cen MT"},
    {298, 298, "Tw Cen MT Condensed"},
    {299, 299, "Tw Cen MT Condensed Extra Bold"},
    {300, 300, "Verdana"},
    {301, 301, "Viner Hand ITC"},
    {302, 302, "VisualUI"},
    {303, 303, "Vivaldi"},
    {304, 304, "Vladimir Script"},
    {305, 305, "Vrinda"},
    {306, 306, "Webdings"},
    {307, 307, "Wide Latin"},
    {308, 308, "Wingdings 2"},
    {309, 309, "Wingdings 3"},
    {310, 310, "WST_Czec"},
    {311, 311, "WST_Engl"},
    {312, 312, "WST_Fren"},
    {313, 313, "WST_Germ"},
    {314, 314, "WST_Ital"},
    {315, 315, "WST_Span"},
    {12077, 12077, "Arial Black"},
    {28711, 28711, "Object Background Color"},
};

// One pairing of number and name, reached through either table. The name keeps its own upper and
// lower case; only the key of the name table is lowered.
struct fontinfo_record {
    t_symbol *name;
    short number;
};

// An entry of the font map or of the save list. It is allocated with sysmem_newptr and so must be
// freed with sysmem_freeptr, never delete. The flag generic is 1 for entries from the two generic
// add functions and 0 for the others.
struct fontmap_entry {
    t_symbol *name;
    t_symbol *replacement;
    long long generic;
};

// Main thread only, but for the built-in records, which are made once on
// first read from any thread. Records and map entries live for the whole run.
struct fontinfo_state {
    bool tables = false;  // the start-up step ran, or a font was added
    std::once_flag builtin;
    // Keyed by the number after its cut to short, so a reader has to make the same cast before
    // looking up. The pointers belong to records.
    std::unordered_map<long, fontinfo_record *> numbers;
    // The key is the symbol pointer that fontinfo_lowered returns; looking up a name as given
    // would miss any name holding a capital.
    std::unordered_map<t_symbol *, fontinfo_record *> names;  // lower-cased name
    // Every record made, also those a later number or name took over from.
    std::vector<std::unique_ptr<fontinfo_record>> records;
    // Read by fontmap_getmapping, with at most one entry for a name. Null until fontmap_init runs,
    // from its start-up step or from the first add.
    t_linklist *map = nullptr;
    // Kept apart from map: entries here do not change what a font name maps to, and one name may
    // appear more than once.
    t_linklist *savelist = nullptr;
};
fontinfo_state s_fontinfo;

// Gives one symbol for all spellings of a name that differ in case, so the name table can compare
// pointers. The name must not be null. The copy is bounded by the buffer, so very long names that
// differ only past its end share a key.
t_symbol *fontinfo_lowered(t_symbol *name)
{
    char buffer[1024];
    strncpy_zero(buffer, name->s_name, sizeof buffer);
    lower_string(buffer);
    return gensym(buffer);
}

// Enters a pair in both tables, replacing what stood under that number and under that name. The
// two are replaced independently: storing 3 as "Geneva" over "Arial" changes what 3 gives, while
// "Arial" still leads to its own last number.
void fontinfo_store(long number, t_symbol *name)
{
    auto *record = new fontinfo_record{name, static_cast<short>(number)};
    // The vector owns the record before the tables point at it. When the vector grows it moves
    // only its owning pointers, so the addresses held in the tables stay good.
    s_fontinfo.records.emplace_back(record);
    // The cast folds large numbers into the range of a short: 65539 is stored under 3.
    // fontinfo_getname casts alike, so asking for 65539 finds the same record.
    s_fontinfo.numbers[static_cast<short>(number)] = record;
    s_fontinfo.names[fontinfo_lowered(name)] = record;
}

// The match function for linklist_findfirst. It compares symbols by pointer, so the font map
// distinguishes case, unlike the name table.
long fontmap_find(void *entry, void *name)
{
    return static_cast<fontmap_entry *>(entry)->name == static_cast<t_symbol *>(name);
}

fontmap_entry *fontmap_lookup(t_symbol *name)
{
    // Starts as null so that a map not yet made gives the same answer as a name without an entry.
    void *found = nullptr;
    if (s_fontinfo.map)
        linklist_findfirst(s_fontinfo.map, &found, fontmap_find, name);
    return static_cast<fontmap_entry *>(found);
}

// Returns null when there is no memory; both callers then append nothing. The entry belongs to the
// list it is appended to.
fontmap_entry *fontmap_newentry(t_symbol *name, t_symbol *replacement, long long generic)
{
    auto *e = reinterpret_cast<fontmap_entry *>(sysmem_newptr(sizeof(fontmap_entry)));
    if (e)
        *e = {name, replacement, generic};
    return e;
}

// Adds a mapping or changes the replacement of an existing one, which keeps its place in the list
// and its generic flag. The result is 0 in every case, also for a null argument or when memory
// runs out, so a caller cannot learn from it whether the entry was made.
long fontmap_set(t_symbol *name, t_symbol *replacement, long long generic)
{
    if (!name || !replacement)
        return 0;
    // An add may come before the start-up step, so the lists are made on demand. fontmap_init
    // asserts the main thread, which therefore binds this function too.
    if (!s_fontinfo.map)
        fontmap_init();
    if (fontmap_entry *e = fontmap_lookup(name))
        e->replacement = replacement;
    else if (fontmap_entry *added = fontmap_newentry(name, replacement, generic))
        linklist_append(s_fontinfo.map, added);
    return 0;
}

// Unlike fontmap_set it appends without looking for the name first: saving the same name twice
// leaves two entries, in the order they came.
long fontmap_save(t_symbol *name, t_symbol *replacement, long long generic)
{
    if (!name || !replacement)
        return 0;
    if (!s_fontinfo.savelist)
        fontmap_init();
    if (fontmap_entry *added = fontmap_newentry(name, replacement, generic))
        linklist_append(s_fontinfo.savelist, added);
    return 0;
}

// ---- Old text ----------------------------------------------------------------

struct fontinfo_encoding {
    uint32_t number;
    const char *iconvname;
};

// The encoding numbers of older files and iconv's names for them.
constexpr fontinfo_encoding kEncodings[] = {
    {FONTINFO_ENCODING_MACROMAN, "MACINTOSH"},
    {FONTINFO_ENCODING_MACJAPANESE, "SJIS"},
    {FONTINFO_ENCODING_MACCHINESETRAD, "BIG5"},
    {FONTINFO_ENCODING_MACKOREAN, "EUC-KR"},
    {FONTINFO_ENCODING_MACCYRILLIC, "MAC-CYRILLIC"},
    {FONTINFO_ENCODING_MACCENTRALEUROPE, "MAC-CENTRALEUROPE"},
    {FONTINFO_ENCODING_MACICELANDIC, "MAC-IS"},
    {FONTINFO_ENCODING_MACUKRAINIAN, "MACUKRAINIAN"},
    {0x201, "ISO-8859-1"},
    {0x202, "ISO-8859-2"},
    {0x203, "ISO-8859-3"},
    {0x204, "ISO-8859-4"},
    {0x205, "ISO-8859-5"},
    {0x206, "ISO-8859-6"},
    {0x207, "ISO-8859-7"},
    {0x208, "ISO-8859-8"},
    {0x209, "ISO-8859-9"},
    {0x20A, "ISO-8859-10"},
    {0x20B, "ISO-8859-11"},
    {0x20D, "ISO-8859-13"},
    {0x20E, "ISO-8859-14"},
    {0x20F, "ISO-8859-15"},
    {0x210, "ISO-8859-16"},
    {FONTINFO_ENCODING_DOSLATINUS, "CP437"},
    {0x500, "CP1252"},
    {0x501, "CP1250"},
    {0x502, "CP1251"},
    {0x503, "CP1253"},
    {0x504, "CP1254"},
    {0x505, "CP1255"},
    {0x506, "CP1256"},
    {0x507, "CP1257"},
    {0x508, "CP1258"},
    {FONTINFO_ENCODING_SHIFTJIS, "SJIS"},
    {FONTINFO_ENCODING_BIG5, "BIG5"},
    {FONTINFO_ENCODING_EUCKR, "EUC-KR"},
    {FONTINFO_ENCODING_UTF8, "UTF-8"},
};

// The first row with the number wins. The result points to a literal and is not to be freed; null
// means the number is not in the table, which fontinfo_convert_checked reports as unsupported.
const char *fontinfo_iconvname(uint32_t encoding)
{
    for (const auto &e : kEncodings)
        if (e.number == encoding)
            return e.iconvname;
    return nullptr;
}

// The array also holds a closing zero, so its size is 4 and the code below uses sizeof
// kReplacement - 1 for the three bytes to write.
constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Converts the whole input into out (sized by the caller for the worst
// case: three bytes for each input byte). Bytes that are no character of
// the encoding, or a sequence cut off at the end, each become U+FFFD.
long fontinfo_iconv(iconv_t cd, const char *text, size_t len, char *out, size_t room, size_t *written)
{
    long status = 0;
    char *in = const_cast<char *>(text);
    char *to = out;
    size_t left = len;
    // iconv moves in, left, to and room itself, so after a failure they stand at the byte that did
    // not convert. Each failure uses up one byte, so the loop ends. With SJIS and the bytes 41 81,
    // "A" is written, the lone lead byte 81 stops iconv, U+FFFD takes its place and left reaches
    // 0: four bytes out. An empty input skips the loop.
    while (left > 0) {
        if (iconv(cd, &in, &left, &to, &room) != static_cast<size_t>(-1))
            break;
        // errno is read straight after iconv, before another call can change it. With a full
        // buffer, skipping input would not help, so the conversion ends; the second test
        // guarantees space for the copy below.
        if (errno == E2BIG || room < sizeof kReplacement - 1)
            return -4;
        // EILSEQ or EINVAL: one byte that does not convert.
        memcpy(to, kReplacement, sizeof kReplacement - 1);
        to += sizeof kReplacement - 1;
        room -= sizeof kReplacement - 1;
        in++;
        left--;
        // Stays set once a single byte was replaced, so the caller can tell an exact conversion
        // from one with losses.
        status = FONTINFO_FALLBACKS_USED;
        // Returns the converter to its initial state, so that the byte after the skipped one is
        // read as the start of a character.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // Flushes what the converter still holds back: some, such as those for Vietnamese text, keep a
    // letter until they know whether a combining mark follows. Without this call the last letter
    // of such a text could be lost.
    if (iconv(cd, nullptr, nullptr, &to, &room) == static_cast<size_t>(-1))
        return -4;
    *written = static_cast<size_t>(to - out);
    return status;
}

// UTF-8 in, UTF-8 out: the system converter passes the old five- and
// six-byte forms through, which no reader of ours accepts, so the text is
// checked sequence by sequence here instead. Zero bytes are kept.
long fontinfo_copyutf8(const char *text, size_t len, char *out, size_t room, size_t *written)
{
    long status = 0;
    size_t to = 0;
    // A bad sequence moves on by one byte only, so that a good character right after it is still
    // found. The cut-off pair E3 81 at the end of a text needs three bytes and has two: E3 becomes
    // U+FFFD, then 81, which cannot start a character, becomes another, six bytes in all.
    for (size_t at = 0; at < len;) {
        auto lead = static_cast<unsigned char>(text[at]);
        // The length follows from the lead byte. The value 0 marks bytes that cannot start a
        // sequence: continuation bytes 80 to BF, C0 and C1, which could only begin overlong forms,
        // and F5 upwards, beyond U+10FFFF.
        size_t n = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                 : lead >= 0xF0 && lead <= 0xF4                    ? 4
                                                                   : 0;
        // The length test has to come before the validity check, which would otherwise be handed
        // bytes past the end of the text. One-byte characters need no further check, and zero is
        // among them.
        bool ok = n > 0 && n <= len - at &&
                  (n == 1 || charset_isvalidutf8(text + at, static_cast<long>(n), nullptr));
        const char *piece = ok ? text + at : kReplacement;
        size_t size = ok ? n : sizeof kReplacement - 1;
        // Since to never exceeds room, the subtraction cannot wrap around.
        if (size > room - to)
            return -4;
        memcpy(out + to, piece, size);
        to += size;
        at += ok ? n : 1;
        if (!ok)
            status = FONTINFO_FALLBACKS_USED;
    }
    *written = to;
    return status;
}

// Returns 0, or FONTINFO_FALLBACKS_USED when characters were replaced; in both cases *result is a
// new zero-terminated block the caller frees with sysmem_freeptr. With any other status *result is
// left untouched, so callers that look at it afterwards must set it to null first.
long fontinfo_convert_checked(const char *text, long len, uint32_t encoding, char **result)
{
    if (!text || !result || len < 0)
        return -1;
    const char *name = fontinfo_iconvname(encoding);
    if (!name)
        return FONTINFO_ERR_UNSUPPORTED;
    // UTF-8 takes its own path through fontinfo_copyutf8. No converter is opened for it, so cd is
    // null and must not be closed below.
    bool utf8 = std::strcmp(name, "UTF-8") == 0;
    iconv_t cd = utf8 ? nullptr : iconv_open("UTF-8", name);
    // The table may name an encoding this system's iconv does not have; that gives the same status
    // as a number missing from the table.
    if (cd == reinterpret_cast<iconv_t>(-1))
        return FONTINFO_ERR_UNSUPPORTED;
    // Sized from the given length, zero bytes included: a text holding an
    // early zero is still converted whole.
    size_t room = static_cast<size_t>(len) * 4 + 4;
    // Ten bytes of input give a room of 44, of which the converters are told 43: the last byte is
    // kept for the closing zero. Ten bytes that all fail to convert would take 30.
    char *out = reinterpret_cast<char *>(sysmem_newptr(static_cast<t_ptr_size>(room)));
    // Set beforehand, so a failed allocation, which runs neither converter, ends with the same
    // status as a buffer that is too small.
    long status = -4;
    size_t written = 0;
    if (out && utf8)
        status = fontinfo_copyutf8(text, static_cast<size_t>(len), out, room - 1, &written);
    else if (out)
        status = fontinfo_iconv(cd, text, static_cast<size_t>(len), out, room - 1, &written);
    if (!utf8)
        iconv_close(cd);
    // Replaced characters still make a usable result; only the other statuses drop the buffer.
    if (status != 0 && status != FONTINFO_FALLBACKS_USED) {
        sysmem_freeptr(out);
        return status;
    }
    out[written] = 0;
    // Gives back the unused part of the worst-case buffer. If the resize fails, the larger block
    // is handed out instead, with the same text in it.
    if (char *shrunk = reinterpret_cast<char *>(sysmem_resizeptr(out, static_cast<t_ptr_size>(written + 1))))
        out = shrunk;
    *result = out;
    return status;
}

// The built-in numbers and names are made when a number or name is first
// read or added, not at start-up: most runs read no document old enough to
// name its fonts by number, and the 320 records were a thirtieth of the
// start-up's work.
void fontinfo_builtin()
{
    // Threads that arrive while the records are being made wait here until they are complete, so
    // no reader sees half a table. Later calls cost little and change nothing.
    std::call_once(s_fontinfo.builtin, [] {
        for (const auto &range : kBuiltinFonts)
            for (int n = range.from; n <= range.to; n++)
                fontinfo_store(n, gensym(range.name));
        // Has to follow the loop, which stores 3 as "Arial"; before it, this name would be
        // overwritten.
        fontinfo_store(3, gensym("Geneva"));
    });
}

}  // namespace

// Only marks the tables as in use and hands the lookup functions to the patcher layer; the records
// themselves wait for the first question. A second call does nothing.
extern "C" void fontinfo_init(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (s_fontinfo.tables)
        return;
    s_fontinfo.tables = true;
    jpatcher_set_oldfont_hooks(fontinfo_getname, fontinfo_getsize);
    jpatcher_set_fontmap_hook(fontmap_getmapping);
}

// The new pair wins over a built-in one with the same number or name. A null name is ignored, and
// the first argument is not used.
extern "C" void fontinfo_add(void *, long number, t_symbol *name) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!name)
        return;
    // From here on lookups consult the tables, even if the start-up step has not run yet.
    s_fontinfo.tables = true;
    // The built-in records must be there first. If they were loaded after the new pair, a font
    // added as 139 would be replaced by "Arial" at the next lookup.
    fontinfo_builtin();
    fontinfo_store(number, name);
}

// Always gives a name: 7 gives "Times New Roman", while a number without a record, or one whose
// name is empty, gives "Arial". Before the tables are in use every number gives "Arial".
extern "C" t_symbol *fontinfo_getname(int n) noexcept
{
    if (s_fontinfo.tables)
        fontinfo_builtin();
    auto found = s_fontinfo.numbers.find(static_cast<short>(n));
    if (found != s_fontinfo.numbers.end() && found->second->name != gensym(""))
        return found->second->name;
    return gensym("Arial");
}

// Ignores case, so "ARIAL" and "Arial" give the same number. The answer is -1 for a null or
// unknown name, and for every name before the tables are in use.
extern "C" long fontinfo_getnumber(t_symbol *name) noexcept
{
    if (!name || !s_fontinfo.tables)
        return -1;
    fontinfo_builtin();
    auto found = s_fontinfo.names.find(fontinfo_lowered(name));
    return found == s_fontinfo.names.end() ? -1 : found->second->number;
}

extern "C" double fontinfo_getsize(int size) noexcept
{
    // The import font scale stays 1.0: "importfontscale" changes nothing.
    return static_cast<double>(size) * 1.0;
}

extern "C" long fontinfo_getencoding(void) noexcept { return 0; }

extern "C" long fontinfo_prefcheckencoding(void) noexcept { return 1; }

// Reports a failure on the object x. Replaced characters are not reported, only returned as
// FONTINFO_FALLBACKS_USED, so a caller who cares has to look at the status.
extern "C" long fontinfo_convert(t_object *x, const char *text, long len, uint32_t encoding,
                                 char **result) noexcept
{
    long status = fontinfo_convert_checked(text, len, encoding, result);
    if (status != 0 && status != FONTINFO_FALLBACKS_USED)
        object_error(x, "error %ld converting text", status);
    return status;
}

// Repairs text that was read as MacRoman but written in another encoding: it goes back to its
// MacRoman bytes, which are then read in the right one. The Shift-JIS bytes 83 41, wrongly shown
// as "ÉA", become the single katakana letter they stood for. Text that is null or cannot be turned
// back gives -1, without an error message.
extern "C" long fontinfo_reconvert(t_object *x, const char *text, long len, uint32_t encoding,
                                   char **result) noexcept
{
    long romanlen = 0;
    char *roman = text ? charset_utf8tomacroman(text, len, &romanlen) : nullptr;
    if (!roman)
        return -1;
    long status = fontinfo_convert(x, roman, romanlen, encoding, result);
    sysmem_freeptr(roman);
    return status;
}

// Replaces the handle's text in place, or leaves it as it was if any step fails. Nothing is
// returned, so the caller cannot tell the two apart.
extern "C" void fontinfo_reconverthandle(t_object *x, t_handle h, uint32_t encoding) noexcept
{
    if (!h || !*h)
        return;
    // The block must not move while *h is being read; it is unlocked again before the resize,
    // which may need to move it.
    sysmem_lockhandle(h, 1);
    long size = static_cast<long>(sysmem_handlesize(h));
    // Bounded by the handle's size, so text without a closing zero is read no further than its
    // end.
    long len = static_cast<long>(strnlen(*h, static_cast<size_t>(size)));
    char *converted = nullptr;
    long status = fontinfo_reconvert(x, *h, len, encoding, &converted);
    sysmem_lockhandle(h, 0);
    // Stricter than fontinfo_convert: a conversion that needed U+FFFD is discarded too, because
    // writing it back would lose the original bytes for good.
    if (status == 0 && converted) {
        size_t n = strlen(converted);
        // The size includes the closing zero. *h is read anew for the copy, since the resize may
        // have moved the block.
        if (sysmem_resizehandle(h, static_cast<t_ptr_size>(n + 1)) == 0)
            memcpy(*h, converted, n + 1);
    }
    sysmem_freeptr(converted);
}

// Makes only the list that is missing, so the start-up step keeps entries added before it ran, and
// fontmap_set and fontmap_save can call it freely.
extern "C" void fontmap_init(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!s_fontinfo.map)
        s_fontinfo.map = linklist_new();
    if (!s_fontinfo.savelist)
        s_fontinfo.savelist = linklist_new();
}

// The font tables stand before the patcher layer reads its first document.
KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_GRAPHICS_FONTINFO, fontinfo_init);
KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_GRAPHICS_FONTMAP, fontmap_init);

extern "C" long fontmap_add(void *, t_symbol *name, t_symbol *replacement) noexcept
{
    return fontmap_set(name, replacement, 0);
}

extern "C" long fontmap_addgeneric(void *, t_symbol *name, t_symbol *replacement) noexcept
{
    return fontmap_set(name, replacement, 1);
}

// Reaches the save list only. A pair that should also take effect on font names needs fontmap_add
// as well.
extern "C" long fontmap_addsave(void *, t_symbol *name, t_symbol *replacement) noexcept
{
    return fontmap_save(name, replacement, 0);
}

extern "C" long fontmap_addsavegeneric(void *, t_symbol *name, t_symbol *replacement) noexcept
{
    return fontmap_save(name, replacement, 1);
}

// Follows one step only: with A mapped to B and B to C, asking for A gives B. A name without an
// entry comes back unchanged, and null gives null. A font may be mapped to itself, so only the
// flag in mapped, which may be null, tells whether an entry was found.
extern "C" t_symbol *fontmap_getmapping(t_symbol *name, char *mapped) noexcept
{
    if (mapped)
        *mapped = 0;
    fontmap_entry *e = name ? fontmap_lookup(name) : nullptr;
    if (!e)
        return name;
    if (mapped)
        *mapped = 1;
    return e->replacement;
}

// Empties both lists but keeps the lists themselves, so later adds go on using them. The number
// and name tables are not touched.
void fontmap_clear_for_tests() noexcept
{
    for (t_linklist *list : {s_fontinfo.map, s_fontinfo.savelist}) {
        if (!list)
            continue;
        while (linklist_getsize(list) > 0) {
            void *e = linklist_getindex(list, 0);
            // The entry is taken out before it is freed, so the list never holds a pointer to
            // freed memory. Removing index 0 each time lets the size count down to 0.
            linklist_chuckindex(list, 0);
            sysmem_freeptr(e);
        }
    }
}
