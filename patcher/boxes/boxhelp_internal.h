// Box help names and reference-page names, shared by the description, the
// assistance texts and the tests. Main thread.
#ifndef KIV_PATCHER_BOXHELP_INTERNAL_H
#define KIV_PATCHER_BOXHELP_INTERNAL_H

#include "kiv/jbox.h"
#include "kiv/symbol.h"

// Sizes of the texts built here, terminator included.
constexpr long kBoxHelpNameSize = 1024;
constexpr long kRefPageNameSize = 512;

// The name under which the class's reference page is filed: its registered
// help name, else the name itself ("jpatcher" files as "patcher").
void boxhelp_mappedname(t_symbol *classname, char *page);
// The reference page of the box's object ("reference"), into page.
void boxhelp_reference(t_jbox *b, char *page);
// The reference page of a class in a class namespace, into page.
void boxhelp_refpage_ext(t_symbol *name_space, const char *classname, char *page);
// The address that a query for the text opens, into address
// (kBoxHelpNameSize bytes).
void boxhelp_queryaddress(const char *text, char *address);

#endif
