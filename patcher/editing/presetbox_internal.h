// The preset box record and what its files share (the box, its files).
#ifndef KIV_PATCHER_EDITING_PRESETBOX_INTERNAL_H
#define KIV_PATCHER_EDITING_PRESETBOX_INTERNAL_H

#include "kiv/jbox.h"
#include "kiv/qelem.h"
#include "kiv/rect.h"
#include "patcher/editing/preset_internal.h"

// The box. It runs on the thread that sends it a message (the main thread,
// or the scheduler for timed messages); files are read and written on the
// main thread.
struct t_jpreset {
    t_jbox box;
    char embed;
    char recalling;       // a recall walks a slot: store, clear and recall are refused
    char storepending;    // a Shift-press waits for its mouse-up to store
    char legacypending;   // the slots are still old-format records
    char savedpending;    // the slots hold box ids, not yet objects
    t_atom_long lastrecalled;
    t_atom_long pressed;
    t_atom_long modifiers;
    t_atom_long hovered;
    t_presetslots slots;
    t_symbol *filetype;   // "name": the type "read" looks for; empty for any
    void *includeout;
    void *recallout;
    void *excludeout;
    void *storeout;
    long spacing;
    t_atom_long bubblesize;
    long margin;
    t_jrgba bgcolor;
    t_jrgba textcolor;
    t_jrgba emptycolor;
    t_jrgba stored1;
    t_jrgba active1;
    t_symbol *pattrstorage;
    t_object *storage;    // the storage box's object while linked
    t_object *storagebox; // the box attached to while linked (detached by it when freed)
    t_symbol *pendingstorage;  // the name the link changes to next
    t_qelem *storagechange;    // owned: changes the link on the main thread
    t_atom_long writeslot;
};

// The patcher the box is in, or null.
t_object *jpreset_patcher(t_jpreset *x);
// Turns old-format or saved records into object form (before every recall,
// at the load bang, when saving and after a file was read).
void jpreset_resolve(t_jpreset *x);
// Whether the box hands its work to a storage object (attaching it when a
// box of the name can now be found).
bool jpreset_pattrstorage_ensure(t_jpreset *x, t_symbol *name);
// The storage object's answer to a message with the atoms.
void jpreset_tell_storage(t_jpreset *x, t_symbol *msg, long ac, t_atom *av);
// Writes the box's data into the dictionary as its save does.
void jpreset_jsave(t_jpreset *x, t_dictionary *d);
// "read" and "write" on the main thread.
void jpreset_read(t_jpreset *x, t_symbol *s, long ac, t_atom *av);
void jpreset_write(t_jpreset *x, t_symbol *s, long ac, t_atom *av);

#endif
