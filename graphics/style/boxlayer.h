// The "boxlayer" class that views make per box and layer name (object_new
// in "nobox" with the name), beside the exported calls of kiv/jboxlayer.h.
#ifndef KIV_GRAPHICS_STYLE_BOXLAYER_H
#define KIV_GRAPHICS_STYLE_BOXLAYER_H

#include "kiv/jboxlayer.h"

// Registers the class; nothing once done. Main thread.
void boxlayer_initclass();

#endif
