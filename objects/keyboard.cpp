// key and keyup: every key press and release of the computer keyboard,
// as four numbers out of every such object at once. Each direction has four
// shared outlets, made by its first object and kept for the run; every
// object's own outlets hang on them, so one send reaches all objects.
#include "objects/keyboard.h"

#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kiv/class.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/oldclass.h"
#include "kiv/outlet.h"
#include "objects/stdobj.h"

namespace {

// Outlet positions, leftmost first.
enum : long { KEY_CHAR = 0, KEY_CODE = 1, KEY_MODS = 2, KEY_PICODE = 3, KEY_OUTLETS = 4 };

// One direction: its class and shared outlets (main thread).
struct KeyDirection {
    // Null until key_initclass or keyup_initclass stores it. key_make allocates from it, and
    // direction_of compares with the keyup one.
    t_kivclass *cls = nullptr;
    // Null until key_make makes the first object of this direction. Freeing an object only unhooks
    // it from them, so they stay in place when the last one goes.
    void *shared[KEY_OUTLETS] = {};
    const char *what;  // "Pressed" or "Released"
};

struct KeyboardState {
    KeyDirection down{nullptr, {}, "Pressed"};
    KeyDirection up{nullptr, {}, "Released"};
};

KeyboardState s_keys;

struct t_key {
    t_object ob;
    // Indexed by the same positions as the shared outlets: outs[i] hangs on shared[i].
    void *outs[KEY_OUTLETS];
};

// An object stores no direction of its own; its class tells. Whatever is not of the keyup class
// counts as key.
KeyDirection &direction_of(t_key *x) { return object_class(x) == s_keys.up.cls ? s_keys.up : s_keys.down; }

// Works in three steps: the shared outlets if still missing, the object's own outlets, then the
// links between them. The links come last, so a creation that fails leaves nothing hanging on the
// shared outlets.
t_key *key_make(KeyDirection &d)
{
    auto *x = static_cast<t_key *>(object_alloc(d.cls));
    if (!x)
        return nullptr;
    for (void *&shared : d.shared)
        if (!shared)
            shared = outlet_new(nullptr, "int");
    // Each new outlet lands to the left of those made before it, so counting down from 3 to 0
    // leaves KEY_CHAR leftmost.
    for (long i = KEY_OUTLETS - 1; i >= 0; --i)
        x->outs[i] = outlet_new(x, "int");
    for (long i = 0; i < KEY_OUTLETS; ++i) {
        // Every entry of x->outs has been assigned by now, so key_free can test them when the
        // half-made object is freed.
        if (!d.shared[i] || !x->outs[i]) {
            object_free(x);
            return nullptr;
        }
    }
    for (long i = 0; i < KEY_OUTLETS; ++i)
        outlet_add(d.shared[i], x->outs[i]);
    return x;
}

void *key_new() { return key_make(s_keys.down); }
void *keyup_new() { return key_make(s_keys.up); }

void key_free(t_key *x)
{
    KeyDirection &d = direction_of(x);
    // The links must go before the object does, or the next key would be sent to outlets of a
    // freed object. The outlet_connected test passes over links that were never made, as when
    // key_make gives up.
    for (long i = 0; i < KEY_OUTLETS; ++i)
        if (d.shared[i] && x->outs[i] && outlet_connected(d.shared[i], x->outs[i]))
            outlet_rm(d.shared[i], x->outs[i]);
}

// The class uses the computer keyboard.
long key_keyboard(t_key *) { return 1; }

void key_assist(t_key *x, void *, long kind, long index, char *text)
{
    static const char *const kinds[] = {"ASCII Code of Key %s", "Platform-Specific Keyboard Code of Key %s",
                                        "Modifier Keys of Key %s", "Platform-Independent Keyboard Code of Key %s"};
    if (kind == STDOBJ_ASSIST_OUTLET && index >= 0 && index < KEY_OUTLETS)
        stdobj_assist(text, kinds[index], direction_of(x).what);
}

// The modifier word the objects send: command 256, shift 512, the further
// modifier 1024, option 2048, control 4096; other bits are dropped.
t_atom_long key_modifiers(t_atom_long m)
{
    static const t_atom_long pairs[][2] = {{1, 256}, {2, 512}, {256, 1024}, {8, 2048}, {4, 4096}};
    t_atom_long out = 0;
    // The bits add up: an incoming 3 (bits 1 and 2) gives 256 + 512 = 768, while an incoming 16
    // matches no pair and gives 0.
    for (const auto &p : pairs)
        if (m & p[0])
            out |= p[1];
    return out;
}

void key_notify(const char *message, t_atom_long character, t_atom_long code, t_atom_long modifiers,
                t_atom_long picode)
{
    t_object *notifier = stdobj_bound(gensym("##eventnotifier##"));
    if (!notifier)
        return;
    // The modifiers go in as they came, not translated by key_modifiers. The array lives on this
    // stack frame, so a receiver must copy whatever it wants to keep after the call.
    t_atom_long record[KEY_OUTLETS] = {character, code, modifiers, picode};
    object_method(notifier, gensym(message), record);
}

// Returns 0 while no object of this direction has ever been made, and 1 otherwise, whether or not
// numbers went out.
long key_send(KeyDirection &d, t_atom_long character, t_atom_long code, t_atom_long modifiers, t_atom_long picode)
{
    if (!d.shared[KEY_CHAR])
        return 0;
    // This is bit 512 of the incoming word, which holds back all four numbers. It is not the 512
    // that the objects send for shift, which comes in as bit 2.
    if (modifiers & 512)
        return 1;
    // Sent from right to left, so the character at the leftmost outlet arrives last, when the
    // other numbers are already in place.
    outlet_int(d.shared[KEY_PICODE], picode);
    outlet_int(d.shared[KEY_MODS], key_modifiers(modifiers));
    // A code of -1 and a character of 0 stand for none: that outlet stays silent and the others
    // still send.
    if (code != -1)
        outlet_int(d.shared[KEY_CODE], code);
    if (character != 0)
        outlet_int(d.shared[KEY_CHAR], character);
    return 1;
}

template <auto New>
t_kivclass *key_class(const char *name)
{
    // The constructor is a template argument because key and keyup differ only in it; they share
    // the free function and the methods.
    auto b = classbuild<t_key>::make<New, key_free>(name);
    class_setnoinlet(b.klass());
    stdobj_addmarked(b.klass(), classbuild<t_key>::entry<key_keyboard, A_CANT>(), "(keyboard)",
                     {{"documentable", "long", "1"}});
    b.template addmethod<key_assist, A_CANT>("assist");
    b.registerclass("box");
    return b.klass();
}

}  // namespace

extern "C" long kiv_unicodekeydown_flags(t_atom_long character, t_atom_long code, t_atom_long modifiers,
                                         t_atom_long picode, long flags) noexcept
{
    key_notify("key", character, code, modifiers, picode);
    // The notifier has been told by this point. Bit 1 of the flags keeps the press from the key
    // objects only and reports it as taken.
    if (flags & 1)
        return 1;
    return key_send(s_keys.down, character, code, modifiers, picode);
}

long kiv_unicodekeyup_flags(t_atom_long character, t_atom_long code, t_atom_long modifiers, t_atom_long picode)
{
    key_notify("keyup", character, code, modifiers, picode);
    return key_send(s_keys.up, character, code, modifiers, picode);
}

extern "C" long kiv_unicodekeydown(t_atom_long character, t_atom_long code, t_atom_long modifiers,
                                   t_atom_long picode) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return kiv_unicodekeydown_flags(character, code, modifiers, picode, 0);
}

extern "C" long kiv_unicodekeyup(t_atom_long character, t_atom_long code, t_atom_long modifiers,
                                 t_atom_long picode) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return kiv_unicodekeyup_flags(character, code, modifiers, picode);
}

void key_initclass() { s_keys.down.cls = key_class<key_new>("key"); }
void keyup_initclass() { s_keys.up.cls = key_class<keyup_new>("keyup"); }
