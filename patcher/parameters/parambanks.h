// The parameter banks of a hub: named pages of up to eight parameters by
// which a partner-host device shows the tree's parameters. A hub keeps a
// bank list only while its device belongs to the partner host; every bank
// operation of any other hub sees no list.
//
// The list is sorted by index and has no gaps: indices 0, 1, 2 ... with
// placeholder banks where nothing was made. A slot holds a parameter's long
// name or "-" for an empty slot.
//
// Threads: main thread only. The "bankschanged" announcement always runs
// later, from the low-priority queue.
#ifndef KIV_PATCHER_PARAMETERS_PARAMBANKS_H
#define KIV_PATCHER_PARAMETERS_PARAMBANKS_H

#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

struct t_param_hub;

constexpr long PARAM_BANK_SLOTS = 8;

// One bank, a memory block owned by the hub's list.
struct t_param_bank {
    t_atom_long index;
    t_symbol *name;
    t_symbol *params[PARAM_BANK_SLOTS];
    char placeholder;  // made only to fill a gap in the numbering
};

// The hub's bank list, made and filled on first use (from the saved
// "parameterbanks" entry, else from the mapping indices); null when the
// hub's device is not the partner host's.
t_linklist *param_banks_getbanks(t_param_hub *x);
// A new dictionary of the banks, one entry per bank keyed "%ld"; empty
// without a list. The caller frees it.
t_dictionary *param_banks_todictionary(t_param_hub *x);
// What the document keeps of the banks: the list's dictionary, or, for a
// hub that never made its list (a device of another host), the banks it
// was loaded with, so saving does not drop them. Null when there are none;
// the caller frees it.
t_dictionary *param_banks_forsaving(t_param_hub *x);
// Replaces the banks with those of the dictionary (entries that lack
// "index", "name" or "parameters" are skipped) and announces the change.
void param_banks_fromdictionary(t_param_hub *x, t_dictionary *d);
// Bank k from the parameters whose mapping index is 8k + 1 to 8k + 8.
void param_banks_fromautomapping_index(t_param_hub *x);
void param_banks_free(t_param_hub *x);
// Tells the device "bankschanged" and the bank window "addsomerows".
void param_banks_do_bankschanged(t_param_hub *x);
void param_banks_init();

// The hub's messages. The edits become undoable steps of the controller of
// the device's patcher ("#P"; the hub's own for "newbank" and "deletebank"
// without a device). 0, or -1.
long param_banks_newbank(t_param_hub *x, t_object *device, t_atom_long index, t_symbol *name, long count,
                         t_atom *av);
long param_banks_editbank(t_param_hub *x, t_object *device, t_atom_long index, t_symbol *name, long count,
                          t_atom *av);
long param_banks_deletebank(t_param_hub *x, t_object *device, t_atom_long index);

// Queries: the last bank's index + 1 (0 without banks); the name (empty
// when there is no such bank; a negative index reads bank 0); the slots'
// host indices (-1 where none) and names ("-" where empty).
t_atom_long param_banks_getbankcount(t_param_hub *x);
t_symbol *param_banks_getbankname(t_param_hub *x, t_atom_long index);
long param_banks_getbankparameters(t_param_hub *x, t_atom_long index, long count, int32_t *out);
long param_banks_getbankparamnames(t_param_hub *x, t_atom_long index, long count, t_atom *out);

// The hub attribute "parameterbanks_state": one object atom holding a new
// bank dictionary (-1 without room for the answer, -4 without memory); set
// from a dictionary atom (-1 otherwise), replacing every bank.
t_kiv_err param_banks_state_get(t_param_hub *x, t_object *attr, long *ac, t_atom **av);
t_kiv_err param_banks_state_set(t_param_hub *x, t_object *attr, long ac, t_atom *av);

// The edits as the controller applies them, telling the bank window. A
// negative index is the last bank for the window.
long param_banks_newbank_fromcontroller(t_param_hub *x, t_object *device, t_atom_long index, t_symbol *name,
                                        long count, t_atom *av);
long param_banks_editbank_fromcontroller(t_param_hub *x, t_object *device, t_atom_long index, t_symbol *name,
                                         long count, t_atom *av);
long param_banks_deletebank_fromcontroller(t_param_hub *x, t_object *device, t_atom_long index);
// The record's index, name and eight slots as an undoable edit.
long param_banks_editbank_direct(t_param_hub *x, t_object *device, t_param_bank *bank);

// Adds the bank messages and the "parameterbanks_state" attribute to the
// hub's class.
void param_banks_register(t_kivclass *c);

#endif
