// The shape of the hand-over table: the program's functions in the
// families and the order in which the older plug-in framework receives
// them. The table itself is generated from the hand-over list
// (plugins/handover/) into the program, which alone sees every part whose
// functions it holds, and registered at start-up.
//
// This header includes nothing of the interface: the generated table
// declares each function by its bare name, which a prototype from the
// interface headers would contradict.
#ifndef KIV_PLUGINS_HANDOVER_TABLE_H
#define KIV_PLUGINS_HANDOVER_TABLE_H

#include <cstddef>

// One function handed over: the setter "fset_" + name receives fn.
struct machoglue_name {
    const char *name;
    void (*fn)(void);
};

// One family: its names in hand-over order.
struct machoglue_family {
    const machoglue_name *names;
    size_t count;
};

// The number of families, handed over by machoglue_link1_basic to
// machoglue_link32_eventcontext.
inline constexpr size_t kMachoglueFamilies = 32;

// Registers the table of kMachoglueFamilies families (kept, not copied;
// null: no functions to hand over). Main thread, at start-up before
// machoglue_init.
void machoglue_settable(const machoglue_family *families);

#endif
