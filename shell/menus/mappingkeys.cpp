// The key names of parameter mappings on this platform: the character the
// X server's keyboard layout gives for a key code pressed without
// modifiers. The key symbol comes from the server, its character from
// libxkbcommon, loaded when first needed so the program runs without it;
// without a server every code reads by its character instead.
#include <dlfcn.h>

#include <cstdint>
#include <mutex>

#include "shell/menus/mappingkeys.h"
#include "shell/desktop/x11state.h"
#include "kernel/host.h"
#include "kiv/parameter.h"

namespace {

using KeysymToUtf32 = uint32_t (*)(uint32_t keysym);

KeysymToUtf32 keysym_to_utf32()
{
    static KeysymToUtf32 fn = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        if (void *lib = dlopen("libxkbcommon.so.0", RTLD_LAZY | RTLD_LOCAL))
            fn = reinterpret_cast<KeysymToUtf32>(dlsym(lib, "xkb_keysym_to_utf32"));
    });
    return fn;
}

}  // namespace

// Control characters (Return, Tab, Escape...) are no printable names: the
// mapping's key table names those keys.
long mappingkeys_character(long keycode)
{
    unsigned long sym = x11state_keysym(keycode);
    KeysymToUtf32 convert = sym ? keysym_to_utf32() : nullptr;
    uint32_t c = convert ? convert(static_cast<uint32_t>(sym)) : 0;
    if (c < 0x20 || c == 0x7F || c > 0x10FFFF)
        return 0;
    return static_cast<long>(c);
}

void mappingkeys_init() { parameter_map_set_keystring_hook(mappingkeys_character); }

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_SHELL_MAPPINGKEYS, mappingkeys_init);
