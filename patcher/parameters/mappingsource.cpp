// Mapping source types: the registry of the kinds of input that can drive
// parameter mappings ("midi", "key"), the global mapping state that holds
// it, and the functions that turn the compact source names mappings store
// into the readable names the user sees, and back.
//
// Readable names are display text only: mappings store and compare source
// names. Every name function answers null (or the empty symbol, or the name
// it was given) for text that does not fit its formats, and fails no other
// way.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/message.h"
#include "kiv/registry.h"
#include "kiv/parameter.h"
#include "kiv/post.h"
#include "kernel/base/kiv_assert.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/parameters/mapping_internal.h"

namespace {

// Made once by parameter_map_init and kept through a shutdown, so the two implementation objects
// stay available for a later start to register again. The object also listens to the event
// notifier: its notify method passes key events on.
struct t_parameter_map_global {
    t_object ob;
    t_object *midi;
    t_object *key;
};

// Process-wide state of the source registry; written on the main thread at
// start-up only, read from any thread afterwards.
struct SourceState {
    // Null until initclasses has run; parameter_map_source_new tests this pointer and makes no
    // source before then.
    t_kivclass *source_class = nullptr;
    t_kivclass *midi_class = nullptr;
    t_kivclass *key_class = nullptr;
    t_kivclass *global_class = nullptr;
    t_parameter_map_global *global = nullptr;
    // Holds each source type once, since parameter_map_global_register refuses a second one. The
    // list owns its sources: parameter_map_shutdown frees them.
    std::vector<t_parameter_map_source *> sources;  // in order of registration
    unsigned colourcounter = 0;
    t_parameter_map_keystringfn keystring = nullptr;
    t_symbol *keycache[256] = {};  // X key codes run from 8 to 255
    // A null in keycache is a proper answer (the key has no text), so this flag, not the entries,
    // tells whether the cache was filled.
    bool keycache_filled = false;
};
SourceState s_src;

t_symbol *S(const char *text) { return gensym(text); }

// ---- The key tables ------------------------------------------------------------------------

struct KeyName {
    const char *name;
    long code;
};

// The order is kept as it stands: the two track keys are -53 next, -54
// previous, and files written with these codes rely on it.
const std::vector<KeyName> &keycodes()
{
    // Built on the first call and then shared; the names are string literals, so the pointers
    // keycode_name returns stay valid.
    static const std::vector<KeyName> table = [] {
        std::vector<KeyName> t = {
            {"<space>", -2},   {"<esc>", -3},     {"<return>", -4},   {"<tab>", -5},      {"<delete>", -6},
            {"<backspace>", -7}, {"<insert>", -8}, {"<up>", -9},      {"<down>", -10},    {"<left>", -11},
            {"<right>", -12},  {"<pageup>", -13}, {"<pagedown>", -14}, {"<home>", -15},   {"<end>", -16},
        };
        static const char *fn[16] = {"<fn1>", "<fn2>", "<fn3>",  "<fn4>",  "<fn5>",  "<fn6>",  "<fn7>",  "<fn8>",
                                     "<fn9>", "<fn10>", "<fn11>", "<fn12>", "<fn13>", "<fn14>", "<fn15>", "<fn16>"};
        // The codes run downwards without gaps from table to table: "<fn1>" is -17 and "<fn16>" is
        // -32, so "<numpad0>" follows at -33 and "<numpad9>" ends at -42, just before the -43 of
        // "<numpad_add>".
        for (long i = 0; i < 16; ++i)
            t.push_back({fn[i], -17 - i});
        static const char *pad[10] = {"<numpad0>", "<numpad1>", "<numpad2>", "<numpad3>", "<numpad4>",
                                      "<numpad5>", "<numpad6>", "<numpad7>", "<numpad8>", "<numpad9>"};
        for (long i = 0; i < 10; ++i)
            t.push_back({pad[i], -33 - i});
        const KeyName rest[] = {{"<numpad_add>", -43},      {"<numpad_subtract>", -44},    {"<numpad_multiply>", -45},
                                {"<numpad_divide>", -46},   {"<numpad_separator>", -47},   {"<numpad_decimalpoint>", -48},
                                {"<numpad_equals>", -49},   {"<numpad_delete>", -50},      {"<numpad_playpause>", -51},
                                {"<numpad_stop>", -52},     {"<numpad_nextrack>", -53},    {"<numpad_prevtrack>", -54}};
        t.insert(t.end(), std::begin(rest), std::end(rest));
        return t;
    }();
    return table;
}

// These are character codes, a different numbering from the negative key codes above. Some names
// are in both tables: "<return>" is character 13 here and key code -4 there, so a look-up must use
// the table that fits the source name.
const KeyName kCharNames[] = {{"<enter>", 10}, {"<return>", 13}, {"<esc>", 27},  {"<left>", 28},      {"<right>", 29},
                              {"<up>", 30},    {"<down>", 31},   {"<space>", 32}, {"<backspace>", 127}};

const char *keycode_name(long code)
{
    for (const KeyName &k : keycodes())
        if (k.code == code)
            return k.name;
    return nullptr;
}

// The UTF-8 form of a code point; empty for one that is none.
std::string utf8(long c)
{
    std::string out;
    // Zero is refused with the surrogates and out-of-range values: a zero byte would end the C
    // string handed to gensym.
    if (c <= 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // Two bytes carry 5 and 6 bits: 0xE9 becomes C3 A9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // Three bytes carry 4, 6 and 6 bits: 0x20AC becomes E2 82 AC.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// ---- MIDI names ----------------------------------------------------------------------------

struct MidiLabel {
    const char *label;
    const char *kind;
};
// Tried in this order: "CC" before "CC14", so each label only reads its own.
const MidiLabel kMidiLabels[] = {{"CC", "ctrl"}, {"CC14", "ctrl14"}, {"NOTE", "note"}};

// Port 1 gives 'a' and port 26 gives 'z'. The second modulo keeps the offset from being negative
// for port 0 or below. Ports past 26 give characters that midi_limits refuses when the name is
// read back.
char port_letter(long port) { return static_cast<char>('a' + ((port - 1) % 256 + 256) % 256); }

// Declared apart from its definition to carry the format attribute, which lets the compiler check
// each call's arguments against its format.
t_symbol *fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
t_symbol *fmt(const char *format, ...)
{
    // Longer text is cut to 255 characters and a terminator, never written past the end.
    char text[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    return gensym(text);
}

// Controller, 14-bit controller and note names: number, kind, channel and
// an optional port.
t_symbol *midi_readable_numbered(const char *name, const MidiLabel &l)
{
    // The doubled percent signs survive this first formatting, so for "CC" the scan pattern
    // becomes "%ld.ctrl.%ld.chan.%ld.port.midi". The dot after the kind keeps "ctrl" from matching
    // "ctrl14".
    char pattern[64];
    std::snprintf(pattern, sizeof pattern, "%%ld.%s.%%ld.chan.%%ld.port.midi", l.kind);
    long number = 0, channel = 0, port = 0;
    int n = std::sscanf(name, pattern, &number, &channel, &port);
    // The count of numbers read tells the two forms apart. "7.ctrl.0.chan.midi" stops at "midi"
    // with two and gives "CC#7/1"; "7.ctrl.0.chan.2.port.midi" reads three and gives "CC#7/1/b".
    // Channels count from 0 in source names and from 1 in readable ones.
    if (n == 2)
        return fmt("%s#%ld/%ld", l.label, number, channel + 1);
    if (n == 3)
        return fmt("%s#%ld/%ld/%c", l.label, number, channel + 1, port_letter(port));
    return nullptr;
}

// Same scheme without a controller number: "bend.2.chan.midi" gives "BEND/3", and a port adds its
// letter.
t_symbol *midi_readable_bend(const char *name)
{
    long channel = 0, port = 0;
    int n = std::sscanf(name, "bend.%ld.chan.%ld.port.midi", &channel, &port);
    if (n == 1)
        return fmt("%s/%ld", "BEND", channel + 1);
    if (n == 2)
        return fmt("%s/%ld/%c", "BEND", channel + 1, port_letter(port));
    return nullptr;
}

// Checks just the fields the scan filled. n is the number of fields read, and lettered the number
// when the port letter is among them: 3 for numbered names, 2 for bends.
bool midi_limits(long channel, char letter, int n, int lettered)
{
    // The channel is the field before the letter. For "CC#7" n is 1 and lettered 3, so the
    // channel, still 0, is not judged; otherwise it would be refused as below 1.
    if (n >= lettered - 1 && (channel < 1 || channel > 320))
        return false;
    return n < lettered || (letter >= 'a' && letter <= 'z');
}

// The reverse of midi_readable_numbered, with the limits checked, as this text may be typed:
// "CC#7/1/b" gives "7.ctrl.0.chan.2.port.midi".
t_symbol *midi_source_numbered(const char *readable, const MidiLabel &l)
{
    char pattern[64];
    std::snprintf(pattern, sizeof pattern, "%s#%%ld/%%ld/%%c", l.label);
    long number = 0, channel = 0;
    char letter = 0;
    int n = std::sscanf(readable, pattern, &number, &channel, &letter);
    // Covers both a mismatch, which reads 0 fields, and empty text, for which sscanf answers a
    // negative number.
    if (n < 1)
        return nullptr;
    if (number < 0 || number >= 128 || !midi_limits(channel, letter, n, 3))
        return nullptr;
    // A number without a channel means the first channel: "CC#7" gives "7.ctrl.0.chan.midi".
    if (n == 1)
        return fmt("%ld.%s.0.chan.midi", number, l.kind);
    if (n == 2)
        return fmt("%ld.%s.%ld.chan.midi", number, l.kind, channel - 1);
    return fmt("%ld.%s.%ld.chan.%d.port.midi", number, l.kind, channel - 1, letter - 'a' + 1);
}

t_symbol *midi_source_bend(const char *readable)
{
    long channel = 0;
    char letter = 0;
    int n = std::sscanf(readable, "BEND/%ld/%c", &channel, &letter);
    // "BEND/3" gives "bend.2.chan.midi". Once a channel was read, a value out of range is refused
    // here and does not fall through to the test below.
    if (n >= 1) {
        if (!midi_limits(channel, letter, n, 2))
            return nullptr;
        if (n == 1)
            return fmt("%s.%ld.chan.midi", "bend", channel - 1);
        return fmt("%s.%ld.chan.%d.port.midi", "bend", channel - 1, letter - 'a' + 1);
    }
    // The lower-case prefix needs no channel and stands for the first one. The comparison is
    // case-sensitive, so "BEND" without a channel gives null.
    if (std::strncmp(readable, "bend", 4) == 0)
        return fmt("%s.0.chan.midi", "bend");
    return nullptr;
}

// ---- Key names -----------------------------------------------------------------------------

std::vector<std::string> split_dots(const char *name)
{
    // Starting with one empty field means the result is never empty, and neighbouring dots give an
    // empty field between them. The callers tell the name forms apart by the field count, so empty
    // fields must be kept.
    std::vector<std::string> fields(1);
    for (const char *c = name; *c; ++c) {
        if (*c == '.')
            fields.emplace_back();
        else
            fields.back() += *c;
    }
    return fields;
}

bool parse_long(const std::string &text, long *out)
{
    // Needed because strtol stops at once on empty text, right at the terminator, which the test
    // at the end would take for success.
    if (text.empty())
        return false;
    char *end = nullptr;
    *out = std::strtol(text.c_str(), &end, 10);
    // The whole field must be a number: "-4" passes, "12a" does not. On such a failure *out has
    // been overwritten all the same.
    return end && *end == 0;
}

// Letters stand for themselves and other codes go through the key table: "65.code.key" gives "A"
// and "-4.code.key" gives "<return>". A code with neither, such as 49, gives back the source name.
// The keyboard layout is not asked here.
t_symbol *key_readable_code(const std::string &field, t_symbol *srcname)
{
    long code = 0;
    if (!parse_long(field, &code))
        return srcname;
    if ((code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z'))
        return gensym(std::string(1, static_cast<char>(code)).c_str());
    const char *name = keycode_name(code);
    return name ? gensym(name) : srcname;
}

// ---- The classes ---------------------------------------------------------------------------

t_symbol *impl_midi_get(t_object *, t_symbol *name) { return parameter_map_source_midi_getreadablename(name); }
// These wrappers drop the object argument that a class method receives, as the name functions need
// no state of the object.
t_symbol *impl_midi_set(t_object *, t_symbol *name) { return parameter_map_source_midi_setreadablename(name); }
long impl_midi_isequal(t_object *, t_symbol *a, t_symbol *b) { return parameter_map_source_midi_isequal(a, b); }
t_symbol *impl_key_get(t_object *, t_symbol *name) { return parameter_map_source_key_getreadablename(name); }

void *impl_new() { return nullptr; }
// The implementation is left alone: the global state holds it and registers it again at the next
// start, so freeing it here would leave g->midi or g->key dangling.
void source_free(t_parameter_map_source *) {}
void global_free(t_parameter_map_global *) {}
// The message names the kind of key event and the data is read as an array of t_atom_long; the
// sender is not used.
void global_notify(t_parameter_map_global *, t_symbol *, t_symbol *msg, void *, void *data)
{
    parameter_map_key_event(msg, static_cast<const t_atom_long *>(data));
}

t_kivclass *register_class(classbuild<t_object> b)
{
    b.registerclass("nobox");
    return b.klass();
}

// Must run before the first registration, since parameter_map_source_new looks up the methods of
// an implementation once and stores them. A method added to a class later would not reach a source
// already made.
void initclasses()
{
    auto midi = classbuild<t_object>::make<impl_new, nullptr>("parameter_map_source_midi");
    midi.addmethod<impl_midi_get, A_CANT>("getreadablename");
    midi.addmethod<impl_midi_set, A_CANT>("setreadablename");
    midi.addmethod<impl_midi_isequal, A_CANT>("isequal");
    midi.addmethod<parameter_map_source_midi_custommap, A_CANT>("custommap");
    s_src.midi_class = register_class(midi);
    auto key = classbuild<t_object>::make<impl_new, nullptr>("parameter_map_source_key");
    // No "setreadablename" and no "isequal" are added here, unlike for MIDI; code that uses a
    // source has to allow for a type without them.
    key.addmethod<impl_key_get, A_CANT>("getreadablename");
    key.addmethod<parameter_map_source_key_custommap, A_CANT>("custommap");
    // The typed-name parser reads the keyboard layout: the application
    // gives it, by a hook under the class's name.
    patcher_run_class_registration(key.klass(), "parameter_map_source_key");
    s_src.key_class = register_class(key);
    auto src = classbuild<t_parameter_map_source>::make<impl_new, source_free>("parameter_map_source");
    src.registerclass("nobox");
    s_src.source_class = src.klass();
    auto global = classbuild<t_parameter_map_global>::make<impl_new, global_free>("parameter_map_global");
    global.addmethod<global_notify, A_CANT>("notify");
    global.registerclass("nobox");
    s_src.global_class = global.klass();
}

void source_colour(t_parameter_map_source *x)
{
    static const double cycle[9][3] = {{1, 0, 0}, {0, 1, 0},     {0, 0, 1},     {1, 1, 0},    {1, 0, 1},
                                       {0, 1, 1}, {1, 0.5, 0.5}, {0.5, 1, 0.5}, {0.5, 0.5, 1}};
    // The two built-in types take their colour from the default palette; -1 sends every other type
    // to the cycle below.
    t_atom_long partner = x->srctype == S("midi") ? 15 : x->srctype == S("key") ? 14 : -1;
    if (partner >= 0) {
        t_jrgba c{};
        vell_default_color_rgba(&c, partner);
        x->red = c.red;
        x->green = c.green;
        x->blue = c.blue;
        return;
    }
    // Nine colours in turn, so the tenth such type is red again. The counter is not reset by a
    // shutdown, and being unsigned it may wrap without harm.
    const double *rgb = cycle[s_src.colourcounter++ % 9];
    x->red = rgb[0];
    x->green = rgb[1];
    x->blue = rgb[2];
}

}  // namespace

// ---- Registry ------------------------------------------------------------------------------

t_parameter_map_source *parameter_map_source_new(t_object *implementation, t_symbol *srctype, int32_t flags)
{
    // Answers null for a missing or empty type name, and before the classes exist.
    if (!implementation || !srctype || srctype == S("") || !s_src.source_class)
        return nullptr;
    method get = zgetfn(implementation, S("getreadablename"));
    // A type without a parser still names its sources; typed names are
    // refused for it.
    method set = zgetfn(implementation, S("setreadablename"));
    if (!get)
        return nullptr;
    auto *x = static_cast<t_parameter_map_source *>(object_alloc(s_src.source_class));
    if (!x)
        return nullptr;
    x->implementation = implementation;
    x->srctype = srctype;
    x->getreadablename = get;
    x->setreadablename = set;
    // Optional like the parser: kept as found, and their absence does not stop the source from
    // being made.
    x->custommap = zgetfn(implementation, S("custommap"));
    x->isequal = zgetfn(implementation, S("isequal"));
    x->flags = flags;
    source_colour(x);
    return x;
}

t_parameter_map_source *parameter_map_global_register(t_object *implementation, t_symbol *srctype, int32_t flags)
{
    KIV_ASSERT_MAIN_THREAD();
    // The null test lets a missing type through to parameter_map_source_new, which refuses it
    // without a message. A duplicate is refused here because a look-up by type would reach just
    // the first one.
    if (srctype && parameter_map_global_source(srctype)) {
        object_error(nullptr, "parameter mapping source %s already registered", srctype->s_name);
        return nullptr;
    }
    t_parameter_map_source *x = parameter_map_source_new(implementation, srctype, flags);
    if (x)
        s_src.sources.push_back(x);
    return x;
}

t_parameter_map_source *parameter_map_global_source(t_symbol *srctype)
{
    // Comparing pointers is enough: gensym gives one symbol for each text.
    for (t_parameter_map_source *x : s_src.sources)
        if (x->srctype == srctype)
            return x;
    return nullptr;
}

long parameter_map_global_verify_srctype(t_symbol *srctype) { return parameter_map_global_source(srctype) ? 1 : 0; }

t_object *parameter_map_global_object() { return reinterpret_cast<t_object *>(s_src.global); }

// The caller provides room for max entries. The answer is the number written, not the number
// registered, so a result equal to max may mean the list was cut.
long parameter_map_global_srctypes(t_symbol **out, long max)
{
    long n = 0;
    for (t_parameter_map_source *x : s_src.sources)
        if (n < max)
            out[n++] = x->srctype;
    return n;
}

t_symbol *parameter_map_readablesrcname_fromsrcname(t_symbol *srctype, t_symbol *srcname)
{
    // An unknown type gives back the source name, but a known one may still answer null, as MIDI
    // does for text it cannot read. Callers must handle both.
    t_parameter_map_source *x = parameter_map_global_source(srctype);
    if (!x)
        return srcname;
    return static_cast<t_symbol *>(object_method(x->implementation, S("getreadablename"), srcname));
}

void parameter_map_init()
{
    KIV_ASSERT_MAIN_THREAD();
    t_parameter_map_global *g = s_src.global;
    // A start after a stop in the same process finds the global state
    // standing and registers its two sources again.
    if (g) {
        // The list is empty here after parameter_map_shutdown. When it is not, the program is
        // already running and the call changes nothing; registering again would just post errors.
        if (s_src.sources.empty()) {
            parameter_map_global_register(g->midi, S("midi"), PARAMETER_MAP_FLAG_MIDI);
            parameter_map_global_register(g->key, S("key"), PARAMETER_MAP_FLAG_SWITCH);
        }
        return;
    }
    initclasses();
    parameter_map_outgoing_initclass();
    // The result is not used: the call builds the key table now, during start-up.
    keycodes();
    g = static_cast<t_parameter_map_global *>(object_alloc(s_src.global_class));
    if (!g)
        return;
    g->midi = static_cast<t_object *>(object_alloc(s_src.midi_class));
    g->key = static_cast<t_object *>(object_alloc(s_src.key_class));
    s_src.global = g;
    // Registration order is the order parameter_map_global_srctypes reports, so "midi" comes
    // before "key", here as in the restart branch above.
    parameter_map_global_register(g->midi, S("midi"), PARAMETER_MAP_FLAG_MIDI);
    parameter_map_global_register(g->key, S("key"), PARAMETER_MAP_FLAG_SWITCH);
    // Key events reach the mappings through the global event notifier.
    if (t_object *notifier = S("##eventnotifier##")->s_thing)
        object_attach_byptr_register(g, notifier, S("nobox"));
}

// The global state lives for the whole run, as the registry's classes do.

// The registered sources go at the end of the run: the list holding them
// goes with the process's static storage.
static void parameter_map_shutdown()
{
    KIV_ASSERT_MAIN_THREAD();
    for (t_parameter_map_source *x : s_src.sources)
        object_free(x);
    // The list must be emptied along with the frees: look-ups would otherwise walk freed sources,
    // and parameter_map_init registers again only when it finds the list empty.
    s_src.sources.clear();
}
KIV_HOST_SHUTDOWN_STEP(KIV_HOST_STOP_RELEASE + 410, parameter_map_shutdown);

// ---- MIDI ----------------------------------------------------------------------------------

t_symbol *parameter_map_source_midi_getreadablename(t_symbol *srcname)
{
    if (!srcname)
        return nullptr;
    // Each label's pattern is tried until one fits; a bend name fits none of them and is read
    // last.
    for (const MidiLabel &l : kMidiLabels)
        if (t_symbol *r = midi_readable_numbered(srcname->s_name, l))
            return r;
    return midi_readable_bend(srcname->s_name);
}

t_symbol *parameter_map_source_midi_setreadablename(t_symbol *readable)
{
    if (!readable)
        return nullptr;
    for (const MidiLabel &l : kMidiLabels)
        if (t_symbol *r = midi_source_numbered(readable->s_name, l))
            return r;
    return midi_source_bend(readable->s_name);
}

// A 14-bit controller learned earlier is recognised by a controller event
// of its most significant number on the same channel, whatever the port.
long parameter_map_source_midi_isequal(t_symbol *a, t_symbol *b)
{
    if (a == b)
        return 1;
    // The test has a direction: a must be the 14-bit name and b the plain controller. With the two
    // swapped the answer is 0.
    if (!a || !b || !std::strstr(a->s_name, ".ctrl14.") || !std::strstr(b->s_name, ".ctrl."))
        return 0;
    long an = 0, ac = 0, bn = 0, bc = 0;
    // Both scans stop after the channel, so what follows is not compared: "7.ctrl14.0.chan.midi"
    // equals "7.ctrl.0.chan.2.port.midi", but not "39.ctrl.0.chan.midi".
    if (std::sscanf(a->s_name, "%ld.ctrl14.%ld.", &an, &ac) != 2 || std::sscanf(b->s_name, "%ld.ctrl.%ld.", &bn, &bc) != 2)
        return 0;
    return an == bn && ac == bc ? 1 : 0;
}

// ---- Keys ----------------------------------------------------------------------------------

t_symbol *parameter_map_source_key_readablesym(long character)
{
    // The table comes first because its characters, such as 27 or 32, would otherwise turn into
    // invisible text. Null means the value is no character, for example 0.
    for (const KeyName &k : kCharNames)
        if (k.code == character)
            return gensym(k.name);
    std::string text = utf8(character);
    return text.empty() ? nullptr : gensym(text.c_str());
}

t_symbol *parameter_map_source_key_getreadablename(t_symbol *srcname)
{
    if (!srcname)
        return nullptr;
    std::vector<std::string> f = split_dots(srcname->s_name);
    // Three fields are a plain key, either "32.char.key", which gives "<space>", or "65.code.key".
    // Any other middle field gives the name back unchanged.
    if (f.size() == 3 && f[2] == "key") {
        long c = 0;
        if (f[1] == "char" && parse_long(f[0], &c)) {
            t_symbol *r = parameter_map_source_key_readablesym(c);
            return r ? r : srcname;
        }
        if (f[1] == "code")
            return key_readable_code(f[0], srcname);
        return srcname;
    }
    // Five fields are a key with modifiers: "3.modifiers.-4.code.key" gives "Cmd+Shift+<return>".
    long modifiers = 0, code = 0;
    if (f.size() == 5 && f[1] == "modifiers" && f[3] == "code" && f[4] == "key" && parse_long(f[0], &modifiers) &&
        parse_long(f[2], &code))
        return parameter_map_source_keycode_readablesym(code, modifiers);
    return srcname;
}

t_symbol *parameter_map_source_keycode_readablesym(long code, long modifiers)
{
    t_symbol *key = nullptr;
    // Negative codes are the program's own special keys. The rest are asked of the keyboard layout
    // first, then read as a character code when the layout has no text. A key without any name
    // becomes the empty symbol, so key is never null below.
    if (code < 0) {
        const char *name = keycode_name(code);
        key = S(name ? name : "");
    } else {
        key = getStringForKey(code);
        if (!key || !*key->s_name)
            key = parameter_map_source_key_readablesym(code);
        if (!key)
            key = S("");
    }
    // Bits above the lowest four are ignored: modifiers of 16 give the bare key name.
    if (!(modifiers & 15))
        return key;
    std::string text;
    if (modifiers & 1)
        text += "Cmd+";
    if (modifiers & 2)
        text += "Shift+";
    if (modifiers & 4)
        text += "Ctrl+";
    if (modifiers & 8)
        text += "Alt+";
    text += key->s_name;
    return gensym(text.c_str());
}

long parameter_map_source_keycode_fromreadablesym(t_symbol *name)
{
    for (const KeyName &k : keycodes())
        if (name && std::strcmp(k.name, name->s_name) == 0)
            return k.code;
    // 65535 means not found, also for a null name. Zero or a negative number would not do as the
    // mark, since the codes in the table are themselves negative.
    return 65535;
}

// Searches the character names, so "<return>" gives 13 here but -4 from
// parameter_map_source_keycode_fromreadablesym. A plain letter such as "a" is not in the table and
// gives 65535.
long parameter_map_source_key_fromreadablesym(t_symbol *name)
{
    for (const KeyName &k : kCharNames)
        if (name && std::strcmp(k.name, name->s_name) == 0)
            return k.code;
    return 65535;
}

t_parameter_map_keystringfn parameter_map_keystring_hook() { return s_src.keystring; }

extern "C" void parameter_map_set_keystring_hook(t_parameter_map_keystringfn fn) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    s_src.keystring = fn;
    // The cached strings came from the earlier hook; the next getStringForKey fills the cache
    // again through the new one.
    s_src.keycache_filled = false;
}

t_symbol *createStringForKey(long keycode)
{
    // The hook answers a code point. Zero, also used when there is no hook, has no UTF-8 form and
    // so ends as null.
    long c = s_src.keystring ? s_src.keystring(keycode) : 0;
    std::string text = utf8(c);
    return text.empty() ? nullptr : gensym(text.c_str());
}

t_symbol *getStringForKey(long keycode)
{
    // Tested before the cache, so a call made without a hook neither fills it with nulls nor reads
    // strings left from an earlier hook.
    if (!s_src.keystring)
        return nullptr;
    // Codes that cannot index the cache ask the hook each time.
    if (keycode < 0 || keycode >= 256)
        return createStringForKey(keycode);
    if (!s_src.keycache_filled) {
        // The first request fills the whole table with 256 hook calls; later ones just read it
        // until the hook is set again.
        for (long i = 0; i < 256; ++i)
            s_src.keycache[i] = createStringForKey(i);
        s_src.keycache_filled = true;
    }
    return s_src.keycache[keycode];
}
