// Writing and opening device files, for the application object's
// "makehkvd" and "openhkvd" messages (the reader is hkvd.cpp's).
#ifndef KIV_PATCHER_DOCUMENTS_DEVICEFILE_H
#define KIV_PATCHER_DOCUMENTS_DEVICEFILE_H

#include "kiv/atom.h"

// Wraps a patcher file as a device file beside it, named after it with
// ".hkvd" in place of its suffix: the arguments of "makehkvd" (a kind word
// "audio"/"a", "midi"/"m" or "instrument"/"i", then the patcher's name,
// found along the search path, or its name and folder and an
// annotation); without a file the open dialog asks for one. Posts "Could
// not open %s for writing" when the file cannot be written whole (an
// existing device file then stays as it was). Main thread.
void devicefile_make(long ac, t_atom *av);
// Opens the named device file (asked for by the open dialog when the name
// is missing or not found) as the patcher "testdevice" and shows it. Main
// thread.
void devicefile_open(long ac, t_atom *av);

#endif
