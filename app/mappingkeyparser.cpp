// Typed key names back into key source names. The four rules, first match
// wins, each giving "<prefix><code>.<kind>.key":
//  1. a special-key name ("<space>", "<fn3>"...): "0.modifiers.", its
//     (negative) code, "code";
//  2. a character name ("<enter>"...): no prefix, the character, "char";
//  3. a key description, "Cmd+", "Shift+", "Ctrl+", "Alt+" before one key
//     (a special-key name or one character): "<bits>.modifiers.", and the
//     key code the layout gives the character (or the special code),
//     "code";
//  4. any other text: its first character, "char".
// The names the key source writes ("Shift+a", "<up>", "é") read back to the
// sources they were written from. A character the layout has no key for
// stays a character source (a code 0 would name a key that never fires);
// with modifiers it names nothing, since a character source has none.
#include <cstring>
#include <string>
#include <unordered_map>

#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kiv/parameter.h"
#include "patcher/parameters/mapping_internal.h"
#include "plugins/classhooks.h"
#include "app/mappingkeyparser.h"

namespace {

// The X server's key codes.
constexpr long kFirstKeyCode = 8;
constexpr long kLastKeyCode = 255;

// Characters to key codes over the layout the hook gives; the lowest code
// wins for a character two keys give. Rebuilt when the hook changes.
struct KeyTable {
    t_parameter_map_keystringfn built_for = nullptr;
    bool built = false;
    std::unordered_map<long, long> code_of;
};
KeyTable s_table;

const KeyTable &key_table()
{
    t_parameter_map_keystringfn fn = parameter_map_keystring_hook();
    if (s_table.built && s_table.built_for == fn)
        return s_table;
    s_table.code_of.clear();
    s_table.built_for = fn;
    s_table.built = true;
    if (!fn)
        return s_table;
    for (long k = kFirstKeyCode; k <= kLastKeyCode; ++k) {
        long c = fn(k);
        if (c > 0)
            s_table.code_of.emplace(c, k);
    }
    return s_table;
}

// The code point at the start of the UTF-8 text and its length in bytes;
// 0 for text that does not start with a well-formed one.
long first_character(const char *text, size_t *length)
{
    const auto *u = reinterpret_cast<const unsigned char *>(text);
    long c = 0;
    size_t n = 0;
    if (u[0] < 0x80) {
        c = u[0];
        n = 1;
    } else if ((u[0] & 0xE0) == 0xC0) {
        c = u[0] & 0x1F;
        n = 2;
    } else if ((u[0] & 0xF0) == 0xE0) {
        c = u[0] & 0x0F;
        n = 3;
    } else if ((u[0] & 0xF8) == 0xF0) {
        c = u[0] & 0x07;
        n = 4;
    } else {
        return 0;
    }
    for (size_t i = 1; i < n; ++i) {
        if ((u[i] & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (u[i] & 0x3F);
    }
    static const long least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    *length = n;
    return c;
}

t_symbol *source(long modifiers, long code, const char *kind)
{
    std::string text = modifiers >= 0 ? std::to_string(modifiers) + ".modifiers." : std::string();
    text += std::to_string(code) + "." + kind + ".key";
    return gensym(text.c_str());
}

// Rule 3: the modifier prefixes (each at most once, in any order) and one
// key. False when the text is no key description.
bool parse_description(const char *text, long *modifiers, const char **key)
{
    static const struct {
        const char *prefix;
        long bit;
    } mods[] = {{"Cmd+", 1}, {"Shift+", 2}, {"Ctrl+", 4}, {"Alt+", 8}};
    long bits = 0;
    const char *rest = text;
    for (bool more = true; more;) {
        more = false;
        for (const auto &m : mods) {
            size_t n = std::strlen(m.prefix);
            if (!(bits & m.bit) && std::strncmp(rest, m.prefix, n) == 0 && rest[n]) {
                bits |= m.bit;
                rest += n;
                more = true;
            }
        }
    }
    size_t length = 0;
    bool one_character = first_character(rest, &length) != 0 && rest[length] == 0;
    if (!one_character && parameter_map_source_keycode_fromreadablesym(gensym(rest)) == 65535)
        return false;
    *modifiers = bits;
    *key = rest;
    return true;
}

t_symbol *from_description(long modifiers, const char *key)
{
    long special = parameter_map_source_keycode_fromreadablesym(gensym(key));
    if (special != 65535)
        return source(modifiers, special, "code");
    size_t length = 0;
    long c = first_character(key, &length);
    const KeyTable &t = key_table();
    auto found = t.code_of.find(c);
    if (found != t.code_of.end())
        return source(modifiers, found->second, "code");
    return modifiers ? nullptr : source(-1, c, "char");
}

t_symbol *key_setreadablename(t_object *, t_symbol *readable) { return mappingkeys_sourcename(readable); }

void register_parser(t_kivclass *c)
{
    classbuild<t_object> b(c);
    b.addmethod<key_setreadablename, A_CANT>("setreadablename");
}

[[maybe_unused]] const bool s_registered =
    (register_class_registration_hook("parameter_map_source_key", KIV_CLASSHOOK_ONLY, register_parser), true);

}  // namespace

t_symbol *mappingkeys_sourcename(t_symbol *readable)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!readable || !*readable->s_name)
        return nullptr;
    long special = parameter_map_source_keycode_fromreadablesym(readable);
    if (special != 65535)
        return source(0, special, "code");
    long named = parameter_map_source_key_fromreadablesym(readable);
    if (named != 65535)
        return source(-1, named, "char");
    long modifiers = 0;
    const char *key = nullptr;
    if (parse_description(readable->s_name, &modifiers, &key))
        return from_description(modifiers, key);
    size_t length = 0;
    long c = first_character(readable->s_name, &length);
    return c ? source(-1, c, "char") : nullptr;
}
