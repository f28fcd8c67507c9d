// The style library: the factory, greenroom and library tables filled from
// the style folders when the style class is built, and where the user's
// own styles live. Main thread only.
#ifndef KIV_GRAPHICS_STYLE_STYLELIBRARY_H
#define KIV_GRAPHICS_STYLE_STYLELIBRARY_H

#include "kiv/class.h"

// The class hook of "style": loads the library once the class exists.
void boxstyle_register_editor(t_kivclass *c);

// Loads the factory folder, then the user style folder, then the
// preferences style folder: a later style of a name replaces an earlier
// one, so the preferences folder wins.
void style_restorelibrary();

// Loads every ".kivstyle" file of the folder and of its subfolders, into the
// factory table (factory set; the greenroom table below a subfolder named
// "greenroom") or else into the library table. A file that cannot be read
// as a dictionary is skipped; the others still load.
void style_loadstylesfromfolder(short path, long factory, long greenroom);

// "Styles" in the user folder (made when missing), else the preferences
// style folder; 0 without either. Older styles are moved into it first.
short style_getlibrarypath();
// "styles" in the preferences folder, made when missing; 0 without one.
short style_prefslibrarypath();
// Moves the styles of the older shared folder into the library folder and
// removes what is left of the older folder.
void style_fixup(short librarypath);
// The same for the folder "Kiv" in the given "Packages" folder.
void style_fixup_packages(short packages, short librarypath);

#endif
