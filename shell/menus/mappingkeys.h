// The key names of parameter mappings on this platform (see mappingkeys.cpp).
#ifndef KIV_APP_MAPPINGKEYS_H
#define KIV_APP_MAPPINGKEYS_H

// The character (Unicode) the server's layout gives for the X key code
// without modifiers, or 0 (no server, no character, a control character).
long mappingkeys_character(long keycode);
// Installs the lookup for mapping key names (start-up); installing again
// forgets the names already asked.
void mappingkeys_init();

#endif
