// The slot records of preset boxes and what the box files share: the slot
// list, the capture of object states, the three forms of a slot's messages
// and the "preset_data" entries.
//
// A slot's atoms are message records, one after the other:
//     [L, object, class name, selector, L - 4 arguments]
// with the object as an object atom (object form, the only form recalled),
// as the id of its box or "<invalid>" (saved form, in documents and preset
// files). Data from files may break that layout: every walk ends at the
// first record shorter than 4 atoms or running past the end.
#ifndef KIV_PATCHER_EDITING_PRESET_INTERNAL_H
#define KIV_PATCHER_EDITING_PRESET_INTERNAL_H

#include <unordered_map>

#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"

// One slot.
struct t_preobj {
    t_object ob;
    char stored;          // the slot holds data
    char legacy;          // the flag of an old-format "append" line; unused
    t_atomarray *data;    // owned; never null once made
};

// The slots of a box (or of an old-format holder): slot n is records[n - 1].
// Records are made on demand and never removed. Owned by one object, used on
// the thread that runs it.
struct t_presetslots {
    t_preobj **records;
    long count;
};

// Slot numbers from documents, files and old-format lines beyond this are
// left out: they would only make the list grow without end.
constexpr long kPresetMaxSlot = 65536;
// The most arguments one appended message keeps.
constexpr long kPresetMaxArgs = 508;

// A new empty record (its array holds one long 0, as the class has always
// made it), or null.
t_preobj *preobj_new();
// Record n, or null when there is none (n below 1 or beyond the list).
t_preobj *presetslots_get(const t_presetslots *s, long n);
// Grows the list to n records; gives record n, or null when n is out of
// range or memory ran out.
t_preobj *presetslots_expand(t_presetslots *s, long n);
// Frees the records and the list.
void presetslots_free(t_presetslots *s);
// Takes the list of the old-format holder bound to "#X", when there is one:
// the holder is freed and "#X" unbound. True when a list was taken.
bool vpreset_adopt(t_presetslots *out);

// The objects of the boxes of a patcher and its subpatchers, each with its
// box: a record's object is used only while it is one of them, so a record
// never reaches an object that was freed after it was stored.
struct PresetLive {
    std::unordered_map<t_object *, t_object *> boxes;
    explicit PresetLive(t_object *patcher);
    // The object's box, or null when it is no live object.
    t_object *box_of(t_object *o) const;
};

// Captures into the record what the objects hand over: each object's own
// "preset" method is called in turn (box mode), or "preset" goes out of
// the outlet to every object connected to it (include mode). One capture
// runs at a time in the process, whatever the thread: the symbols it binds
// are process-wide.
void preset_capture_objects(t_preobj *r, t_object *const *objects, long count);
void preset_capture_outlet(t_preobj *r, void *outlet);

// The messages of a buffer as object-form records: *ac and *av get a new
// block the caller frees (sysmem_freeptr); nothing when the buffer holds no
// complete message (*ac stays 0). With single, only the first message.
void jpreset_convertbinbuf(void *buffer, long *ac, t_atom **av, long single);
// Object form to saved form, in place (a copy of a slot's atoms).
void jpreset_tosaveformat(const PresetLive &live, long ac, t_atom *av);
// Saved form to object form, in place, the ids found in the patcher.
void jpreset_fromsaveformat(t_object *patcher, t_atomarray *data);
// Old-format records to object form, the box indexes counted in the patcher.
void jpreset_convert_cb(t_preobj *r, t_object *patcher);
// Loads one "preset_data" entry: true when a slot took data.
bool jpreset_appendfromdictionary(t_presetslots *s, t_dictionary *entry);
// The "preset_data" value of the slots that hold data (only the one slot
// when it is not 0), in saved form: a new atom array of dictionaries, or
// null when no slot holds data.
t_atomarray *jpreset_datafor(t_object *patcher, const t_presetslots *s, long onlyslot);
// Sends the messages of the atoms (object form) to their live objects.
void jpreset_recallatoms(const PresetLive &live, long ac, const t_atom *av);

#endif
