// The parser of key names typed into a key mapping's Source cell: the
// readable name the mappings window shows, turned back into the source
// name the key source stores (see mappingkeyparser.cpp). Main thread.
#ifndef KIV_APP_MAPPINGKEYPARSER_H
#define KIV_APP_MAPPINGKEYPARSER_H

#include "kiv/symbol.h"

// The source name for the readable name, null when it names no key. Key
// codes come from the layout the key source reads its names from (the
// parameter layer's key-string hook), over the X server's codes 8 to 255.
t_symbol *mappingkeys_sourcename(t_symbol *readable);

#endif
