// The ranking of name candidates and the table of names that rank first
// among others ("winners.json"). No toolkit: fuzzable on its own. Main
// thread only (the tables are the program's).
#ifndef KIV_UI_VIEW_COMPLETION_RANK_H
#define KIV_UI_VIEW_COMPLETION_RANK_H

#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/symbol.h"

// Orders the candidates (each name with its data) for the typed name,
// case ignored: the exact match first, else the most recently used name
// that begins with it, else a winner among those, else the first of them,
// else the same among the other names; after the top come the remaining
// names that begin with the typed name and are in the history (most
// recent first), then those of the others, then the rest of the first
// kind and the rest of the others in the query's order. history (last-use
// values by name) and winners may be null. Logs when entries got lost.
void completion_sort2(const char *typed, t_symbol **names, void **data, long count, t_hashtab *history,
                      t_hashtab *winners);

// Reads the names of a winners dictionary: every entry whose value is a
// dictionary gives its "winners" names to winners and its "losers" names
// to losers (either table may be null); other values are passed over.
void completion_readwinners(t_dictionary *d, t_hashtab *winners, t_hashtab *losers);

// The program's winners table: "winners.json" of the "interfaces" folder,
// read at the first call (empty when there is no such file or it cannot
// be read). Never null.
t_hashtab *completion_winners();

#endif
