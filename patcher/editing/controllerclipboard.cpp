// Copy, cut, paste, duplicate and replace through the controller. Copies
// write a clipping (the boxes, the cords among them, the program's
// version, the patcher's styles the boxes use and the patcher's class name
// space) to the clipboard as JSON;
// pastes read a patcher dictionary, or older patcher text, and make the
// boxes through new-object processing, which records the step. The paste
// offset cascades successive pastes of one copy by 15 points: copy sets
// it to (15, 15), cut to (0, 0), and every clipboard paste advances it.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kiv/atomarray.h"
#include "kiv/binbuf.h"
#include "kiv/bytestream.h"
#include "kiv/classlookup.h"
#include "kiv/desktop.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/fileformat.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcheredit.h"
#include "kiv/jpatcherquery.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/boxgroups.h"
#include "patcher/editing/controller_internal.h"
#include "patcher/editing/editinghooks.h"
#include "patcher/psyms.h"

namespace {

// Turns boxes into dictionaries and dictionaries back into boxes. Copy, cut and duplicate build
// their clipping with jpatchercontroller_copytodictionary, while pasted dictionaries, duplicates
// and JSON files come together again in jpatchercontroller_pastefromdictionary. Pastes and
// replacements open the patcher's log of new objects, let the patcher make the boxes, and run
// jpatchercontroller_processnewobjects before the log closes. Three pieces of state decide where
// boxes land: the controller's pasteoffset, its offsetdisabled flag and the patcher's own offset.
// The scope structs set the patcher's offset for one paste and put it back to zero, so they must
// outlive the paste call.
t_symbol *sym(const char *text) { return gensym(text); }

// The creation flags of the paste commands.
constexpr t_atom_long kPasteMenu = 0x53;
constexpr t_atom_long kPasteAt = 0x17;
constexpr t_atom_long kDuplicate = 0x13;
// kAutoconnect and kNoRecord are single bits that none of the paste masks contain, so they can be
// or-ed in without disturbing them: kDuplicate | kAutoconnect is 0x413, and kPasteReplace |
// kNoRecord is 0x212. A new mask has to keep 0x200 and 0x400 free.
constexpr t_atom_long kAutoconnect = 0x400;
constexpr t_atom_long kPasteReplace = 0x12;
constexpr t_atom_long kNoRecord = 0x200;
constexpr double kCascade = 15;

// The boxes' records under "boxes" (the patcher's own order) and the
// cords with both ends among them under "lines".
void append_lines(t_jpatchercontroller *c, t_dictionary *d, long count, t_atom *boxes)
{
    long n = 0;
    t_atom *lines = nullptr;
    // The cord list is a separate allocation that this function has to release, on the early
    // return as well as after the loop. The loop reads the cords out of it, so it is freed only
    // once the records exist. With no cords among the boxes, no "lines" entry is written at all.
    if (jpatcher_getfullyconnectedlines(c->patcher, count, boxes, &n, &lines) != 0 || n == 0) {
        sysmem_freeptr(lines);
        return;
    }
    std::vector<t_atom> records;
    for (long i = 0; i < n; ++i)
        if (t_dictionary *r = controller_cordrecord(static_cast<t_object *>(atom_getobj(lines + i)))) {
            t_atom a;
            atom_setobj(&a, r);
            records.push_back(a);
        }
    sysmem_freeptr(lines);
    if (!records.empty())
        dictionary_appendatoms(d, sym("lines"), static_cast<long>(records.size()), records.data());
}

// Runs the paste of the dictionary with the patcher's offset set to the
// paste offset (unless the offset is disabled).
struct OffsetScope {
    t_jpatchercontroller *c;
    explicit OffsetScope(t_jpatchercontroller *controller) : c(controller)
    {
        // With the offset disabled, the patcher's offset belongs to whoever disabled it, so it is
        // neither set here nor zeroed in the destructor. Both ends test the flag afresh, so
        // offsetdisabled must have the same value when the scope closes as when it opened.
        if (!c->offsetdisabled)
            jpatcher_setoffset(c->patcher, c->pasteoffset.x, c->pasteoffset.y);
    }
    ~OffsetScope()
    {
        if (!c->offsetdisabled)
            jpatcher_setoffset(c->patcher, 0, 0);
    }
    OffsetScope(const OffsetScope &) = delete;
    OffsetScope &operator=(const OffsetScope &) = delete;
};

// The offset disabled and the patcher's offset set to the point while the
// scope lasts.
struct PointScope {
    t_jpatchercontroller *c;
    // The caller's flag, read before the constructor sets it to 1. Restoring this value instead of
    // 0 keeps the offset disabled for a caller that had already disabled it.
    t_atom_long saved;
    PointScope(t_jpatchercontroller *controller, double x, double y) : c(controller), saved(controller->offsetdisabled)
    {
        jpatcher_setoffset(c->patcher, x, y);
        // Makes the OffsetScope inside the paste calls do nothing. Without it, that scope would
        // overwrite the point with pasteoffset and then zero it.
        c->offsetdisabled = 1;
    }
    ~PointScope()
    {
        c->offsetdisabled = saved;
        jpatcher_setoffset(c->patcher, 0, 0);
    }
    PointScope(const PointScope &) = delete;
    PointScope &operator=(const PointScope &) = delete;
};

// The dictionaries of an atom array entry of d, or none.
std::vector<t_dictionary *> dictionaries_of(t_dictionary *d, t_symbol *key)
{
    // The pointers are borrowed from d: they stay usable only while d and this entry live, and the
    // caller must not free them. Atoms that are not dictionaries are passed over, so positions in
    // the result need not match positions in the entry.
    std::vector<t_dictionary *> out;
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, key, &ac, &av) != 0)
        return out;
    for (long i = 0; i < ac; ++i)
        if (atom_gettype(av + i) == A_OBJ && atom_getobj(av + i) &&
            object_classname(static_cast<t_object *>(atom_getobj(av + i))) == psyms().dictionary)
            out.push_back(static_cast<t_dictionary *>(atom_getobj(av + i)));
    return out;
}

t_symbol *symbol_entry(t_dictionary *d, t_symbol *key)
{
    t_symbol *s = nullptr;
    // A null dictionary, a missing key and an empty name all come back as null, so callers need a
    // single test for "no name".
    return d && dictionary_getsym(d, key, &s) == 0 && s && *s->s_name ? s : nullptr;
}

// The patcher's styles that the clipping's boxes name, with the parents
// those name in turn, under "styles": pasted into another patcher, the
// boxes look as they did here.
void append_used_styles(t_object *patcher, t_dictionary *clip)
{
    std::vector<t_symbol *> wanted;
    auto want = [&wanted](t_symbol *name) {
        // Null never enters the list and a name enters once. The first rule means a style without
        // a name can't match in the searches below; the second lets the loop over parents end even
        // if two styles name each other as parent.
        if (name && std::find(wanted.begin(), wanted.end(), name) == wanted.end())
            wanted.push_back(name);
    };
    for (t_dictionary *entry : dictionaries_of(clip, sym("boxes"))) {
        t_object *box = nullptr;
        if (dictionary_getdictionary(entry, psyms().box, &box) == 0 && box)
            want(symbol_entry(reinterpret_cast<t_dictionary *>(box), sym("style")));
    }
    if (wanted.empty())
        return;
    t_dictionary *all = dictionary_new();
    if (!all)
        return;
    jpatcher_boxstyles_appendtodictionary(patcher, all);
    const std::vector<t_dictionary *> styles = dictionaries_of(all, sym("styles"));
    // Parents join until no style adds one.
    for (size_t known = 0; known != wanted.size();) {
        known = wanted.size();
        for (t_dictionary *st : styles)
            if (std::find(wanted.begin(), wanted.end(), symbol_entry(st, sym("name"))) != wanted.end())
                want(symbol_entry(st, sym("parentstyle")));
    }
    std::vector<t_atom> kept;
    for (t_dictionary *st : styles) {
        if (std::find(wanted.begin(), wanted.end(), symbol_entry(st, sym("name"))) == wanted.end())
            continue;
        // The styles found so far live inside "all", which is freed before the clipping is used,
        // so the clipping needs copies of its own. A copy that can't be filled is freed at once
        // and its style left out.
        t_dictionary *copy = dictionary_new();
        if (copy && dictionary_clone_to_existing(st, copy) == 0) {
            kept.emplace_back();
            atom_setobj(&kept.back(), copy);
        } else if (copy) {
            object_free(copy);
        }
    }
    object_free(all);
    if (kept.empty())
        return;
    t_atomarray *array = atomarray_new(static_cast<long>(kept.size()), kept.data());
    if (array) {
        // From here the array owns the copies: freeing it, directly after a failed append or along
        // with the clipping, frees them too. Only when no array could be made are they still
        // loose, and then the last loop frees them one by one.
        atomarray_flags(array, ATOMARRAY_FLAG_FREECHILDREN);
        if (dictionary_appendatomarray(clip, sym("styles"), reinterpret_cast<t_object *>(array)) == 0)
            return;
        object_free(array);
        return;
    }
    for (t_atom &a : kept)
        object_free(atom_getobj(&a));
}

// Serves both "copy" and "copycompressed"; the message name alone selects compression. The styles
// are added after the boxes because they are found by reading the "boxes" entry. The dictionary is
// only a carrier for the clipboard call and is freed here. An empty selection makes
// copytodictionary fail, which leaves the clipboard as it was.
t_kiv_err copy_imp(t_jpatchercontroller *c, t_symbol *s, long ac, t_atom *av)
{
    c->pasteoffset = t_pt{kCascade, kCascade};
    t_dictionary *d = nullptr;
    t_kiv_err err = jpatchercontroller_copytodictionary(c, ac, av, &d);
    if (err != KIV_ERR_NONE)
        return err;
    jpatcher_appendappversiontodictionary(d);
    append_used_styles(c->patcher, d);
    jpatcher_appendclassnamespacetodictionary(c->patcher, d);
    clipboard_fromdictionary_compress(d, s == sym("copycompressed") ? 1 : 0);
    object_free(d);
    return KIV_ERR_NONE;
}

t_kiv_err cut_imp(t_jpatchercontroller *c, t_symbol *, long ac, t_atom *av)
{
    jpatchercontroller_begintransaction_command(c, sym("cut"));
    copy_imp(c, sym("cut"), ac, av);
    // This has to follow copy_imp, which sets the offset to (15, 15). With zero, the first paste
    // after a cut puts the boxes back where they were, the second lands at (15, 15) and the third
    // at (30, 30).
    c->pasteoffset = t_pt{0, 0};
    jpatchercontroller_removeobjects_imp(c, sym("removeobjects"), ac, av);
    return jpatchercontroller_endtransaction(c);
}

t_kiv_err paste_imp(t_jpatchercontroller *c, t_symbol *, long ac, t_atom *av)
{
    // The creation flags come from the first atom if it is an integer; otherwise the paste runs
    // with flags 0.
    t_atom_long flags = ac > 0 && av && atom_gettype(av) == A_LONG ? atom_getlong(av) : 0;
    jpatchercontroller_begintransaction_command(c, sym("paste"));
    t_kiv_err result = KIV_ERR_GENERIC;
    long kinds = clipboard_datatypes();
    // A dictionary is preferred: when the clipboard offers both kinds, the older text is not read.
    // With neither kind, nothing is pasted and the result stays KIV_ERR_GENERIC.
    if (kinds & 4) {
        t_dictionary *d = nullptr;
        result = clipboard_todictionary(&d);
        if (result == KIV_ERR_NONE && d) {
            jpatchercontroller_pastefromdictionary(c, d, flags);
            object_free(d);
        }
    } else if (kinds & 2) {
        void *b = binbuf_new();
        short header = 0;
        result = b ? clipboard_tobinbuf(b, &header) : static_cast<t_kiv_err>(KIV_ERR_OUT_OF_MEM);
        if (result == KIV_ERR_NONE)
            jpatchercontroller_pastefrombinbuf(c, b, header, flags);
        if (b)
            object_free(b);
    }
    // Advanced after the paste, since OffsetScope reads the offset as the paste begins. After a
    // copy the first paste uses (15, 15) and leaves (30, 30) for the next. A paste at a point
    // advances it as well, although the point decided where those boxes went.
    c->pasteoffset.x += kCascade;
    c->pasteoffset.y += kCascade;
    jpatchercontroller_endtransaction(c);
    return result;
}

bool shift_held()
{
    // The modifiers hook is optional; while it is not set, shift counts as not held.
    return patcher_editing().modifiers && (patcher_editing().modifiers() & KIV_MODIFIER_SHIFT);
}

// The controller's paste offset is neither used nor changed: a duplicate
// lands 15 points off the boxes it copies, or where a caller that
// disabled the offset put the patcher's.
t_kiv_err duplicate_imp(t_jpatchercontroller *c, t_symbol *, long ac, t_atom *av)
{
    jpatchercontroller_begintransaction_command(c, sym("dup"));
    t_dictionary *d = nullptr;
    t_kiv_err err = jpatchercontroller_copytodictionary(c, ac, av, &d);
    if (err != KIV_ERR_NONE) {
        jpatchercontroller_endtransaction(c);
        return err;
    }
    // Disabling the offset keeps the OffsetScope in pastefromdictionary from applying pasteoffset.
    // The 15 points are set directly on the patcher, and only if the caller had not disabled the
    // offset already, because in that case the patcher's offset holds the caller's position.
    t_atom_long saved = c->offsetdisabled;
    c->offsetdisabled = 1;
    if (!saved)
        jpatcher_setoffset(c->patcher, kCascade, kCascade);
    t_atom_long flags = kDuplicate;
    // Shift adds autoconnection only when a single box is duplicated and the "patchingmechanics"
    // preference is on. The flag also makes pastefromdictionary save the selection before it
    // pastes.
    if (ac == 1 && patcher_preference_long("patchingmechanics") && shift_held())
        flags |= kAutoconnect;
    jpatcher_appendappversiontodictionary(d);
    err = jpatchercontroller_pastefromdictionary(c, d, flags);
    jpatcher_setoffset(c->patcher, 0, 0);
    c->offsetdisabled = saved;
    object_free(d);
    jpatchercontroller_endtransaction(c);
    return err;
}

// Undo removes the replacing boxes (they carry the old ids) and then makes
// the old ones again with their cords; redo replaces again.
void record_replace(t_jpatchercontroller *c, t_atom_long flags, t_dictionary *d, long ac, t_atom *av)
{
    t_undoable_command *cmd = c->command;
    std::vector<t_atom> named = controller_monikers(c, ac, av);
    // The atoms follow the layout replace_imp parses: flags, dictionary, then the boxes, here as
    // monikers. Two boxes give four atoms. Redo can therefore send the same message back through
    // replace_imp.
    std::vector<t_atom> doatoms(named.size() + 2);
    atom_setlong(&doatoms[0], flags);
    atom_setobj(&doatoms[1], d);
    std::copy(named.begin(), named.end(), doatoms.begin() + 2);
    if (t_invocation *inv = invocation_new_cloned(&c->ob, sym("replace"), static_cast<long>(doatoms.size()),
                                                  doatoms.data()))
        undoable_command_add_invocation(cmd, cmd->dolist, 0, inv, nullptr, nullptr);
    // The undo list plays from its end, so the removal, added after the saved boxes, runs before
    // they are made again. In the other order the old boxes would return while the replacing ones
    // still held their ids.
    jpatchercontroller_saveboxes(c, cmd, cmd->undolist, flags, ac, av);
    std::vector<t_atom> removal(named.size() + 1);
    atom_setlong(&removal[0], 0);
    std::copy(named.begin(), named.end(), removal.begin() + 1);
    if (t_invocation *inv = invocation_new_cloned(&c->ob, sym("removeobjects"), static_cast<long>(removal.size()),
                                                  removal.data()))
        undoable_command_add_invocation(cmd, cmd->undolist, 0, inv, nullptr, nullptr);
    // The monikers are objects made for this function. They are freed only now because both
    // invocations are built from them.
    for (t_atom &m : named)
        object_free(atom_getobj(&m));
}

// Takes optional flags, the dictionary and then the boxes to replace. It runs for a fresh command
// and again when undo or redo replays the recorded message; a replay skips the transaction, the
// recording and the dissolving of groups, so no new step is written while an old one is being
// played.
t_kiv_err replace_imp(t_jpatchercontroller *c, t_symbol *, long ac, t_atom *av)
{
    t_atom_long flags = 0;
    if (ac > 0 && atom_gettype(av) == A_LONG) {
        flags = atom_getlong(av);
        ++av;
        --ac;
    }
    // Once the flags are stripped, av[0] is the dictionary and the boxes start at av[1], which is
    // why the loop below starts at 1 and record_replace gets ac - 1 atoms.
    if (ac < 1 || atom_gettype(av) != A_OBJ || !atom_getobj(av) ||
        object_classname(static_cast<t_object *>(atom_getobj(av))) != sym("dictionary"))
        return KIV_ERR_GENERIC;
    auto *d = static_cast<t_dictionary *>(atom_getobj(av));
    bool recording = !controller_replaying(c);
    // The replaced boxes' groups are dissolved first and made again once
    // the new boxes hold the old ids.
    std::vector<std::vector<t_atom>> dissolved;
    if (recording) {
        jpatchercontroller_begintransaction_command(c, sym("replace"));
        for (long i = 1; i < ac; ++i)
            if (t_object *box = controller_resolve(c, av + i)) {
                auto more = controller_dissolvegroups(c, box);
                dissolved.insert(dissolved.end(), more.begin(), more.end());
            }
        // Recorded before the patcher acts, because the undo list has to save the old boxes and
        // they are gone after "replace".
        record_replace(c, flags, d, ac - 1, av + 1);
    }
    jpatcher_beginlognewobjects(c->patcher);
    auto result = static_cast<t_kiv_err>(reinterpret_cast<t_atom_long>(typedmess(c->patcher, sym("replace"), ac, av)));
    // The step is already written by record_replace, so kNoRecord keeps the processing of new
    // objects from recording it a second time.
    jpatchercontroller_processnewobjects(c, c->view && !object_isnogood(c->view) ? c->view : nullptr,
                                         flags | kNoRecord);
    jpatcher_endlognewobjects(c->patcher);
    controller_regroup(c, dissolved);
    if (recording)
        jpatchercontroller_endtransaction(c);
    return result;
}

t_kiv_err pastereplace_imp(t_jpatchercontroller *c, t_symbol *, long ac, t_atom *av)
{
    // Works like a replace whose dictionary comes from the clipboard. The paste offset plays no
    // part and is not advanced, since replacing boxes is not one of the cascading pastes.
    jpatchercontroller_begintransaction_command(c, sym("pastereplace"));
    t_dictionary *d = nullptr;
    t_kiv_err result = clipboard_todictionary(&d);
    if (result == KIV_ERR_NONE && d) {
        result = jpatchercontroller_replaceboxes(c, d, ac, av, kPasteReplace);
        object_free(d);
    }
    jpatchercontroller_endtransaction(c);
    return result;
}

t_atom_long disableoffset_message(t_jpatchercontroller *c, t_atom_long on)
{
    return jpatchercontroller_disableoffset(c, on);
}

t_kiv_err pastedictobjat_message(t_jpatchercontroller *c, t_dictionary *d, double x, double y)
{
    return jpatchercontroller_pastedictobjat(c, d, x, y);
}

// The file name without its suffix.
std::string stem(const char *name)
{
    std::string s(name);
    size_t dot = s.rfind('.');
    // Only the last suffix goes: "a.b.txt" gives "a.b". A name whose only dot comes first, such as
    // ".abc", is kept whole, so the result is not empty.
    return dot == std::string::npos || dot == 0 ? s : s.substr(0, dot);
}

// The box record within a list element: {"box": {...}}, or the record.
t_dictionary *record_within(t_dictionary *element, t_symbol *key)
{
    t_object *inner = nullptr;
    if (dictionary_getdictionary(element, key, &inner) == 0 && inner)
        return reinterpret_cast<t_dictionary *>(inner);
    return element;
}

bool end_among(t_dictionary *cord, t_symbol *key, const std::vector<t_symbol *> &ids)
{
    long ac = 0;
    t_atom *av = nullptr;
    // Only the first atom of the end is compared, and it has to be a symbol, the box's id. A cord
    // without this entry, or with an empty one, counts as not among the ids.
    return dictionary_getatoms(cord, key, &ac, &av) == 0 && ac >= 1 && atom_gettype(av) == A_SYM &&
           std::find(ids.begin(), ids.end(), atom_getsym(av)) != ids.end();
}

// A file pasted brings its own boxes, and its cords join only those: a cord
// naming an id the file has no box of would join the document's own boxes
// under it, and the paste's undo would leave that cord behind.
void keep_own_cords(t_dictionary *patcher)
{
    std::vector<t_symbol *> ids;
    for (t_dictionary *box : dictionaries_of(patcher, sym("boxes")))
        if (t_symbol *id = symbol_entry(record_within(box, sym("box")), sym("id")))
            ids.push_back(id);
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(patcher, sym("lines"), &ac, &av) != 0 || ac == 0)
        return;
    std::vector<t_dictionary *> kept;
    bool dropped = false;
    for (long i = 0; i < ac; ++i) {
        auto *element = atom_gettype(av + i) == A_OBJ ? static_cast<t_object *>(atom_getobj(av + i)) : nullptr;
        t_dictionary *cord = element && object_classname(element) == psyms().dictionary
                                 ? record_within(reinterpret_cast<t_dictionary *>(element), sym("patchline"))
                                 : nullptr;
        // Both ends must be known. In a file with boxes "a" and "b", a cord from "a" to "b" stays
        // and one from "a" to "z" goes. Elements that are not dictionaries are dropped too.
        if (cord && end_among(cord, sym("source"), ids) && end_among(cord, sym("destination"), ids))
            kept.push_back(reinterpret_cast<t_dictionary *>(element));
        else
            dropped = true;
    }
    if (!dropped)
        return;
    t_atomarray *lines = atomarray_new(0, nullptr);
    if (!lines)
        return;
    atomarray_flags(lines, ATOMARRAY_FLAG_FREECHILDREN);
    for (t_dictionary *cord : kept) {
        t_atom a;
        // Clones, because the originals belong to the "lines" entry that is deleted next. The new
        // list is complete before the old one goes, and it is written even if no cord is left in
        // it.
        atom_setobj(&a, dictionary_clone(cord));
        atomarray_appendatom(lines, &a);
    }
    dictionary_deleteentry(patcher, sym("lines"));
    if (dictionary_appendatomarray(patcher, sym("lines"), reinterpret_cast<t_object *>(lines)) != 0)
        object_free(lines);
}

void paste_dictionary_file(t_jpatchercontroller *c, const char *name, short path, bool asgroup)
{
    t_dictionary *file = nullptr;
    if (dictionary_read(name, path, &file) != 0 || !file)
        return;
    t_dictionary *patcher = nullptr;
    // The patcher is borrowed from the file dictionary and goes away with it at the end, so it is
    // not freed separately.
    if (dictionary_getdictionary(file, sym("patcher"), reinterpret_cast<t_object **>(&patcher)) == 0 && patcher) {
        keep_own_cords(patcher);
        if (asgroup) {
            t_dictionary *outer = dictionary_new();
            t_dictionary *group = dictionary_new();
            if (outer && group) {
                dictionary_appendsym(group, sym("name"), gensym(stem(name).c_str()));
                // The group gets a clone because it will own what is appended to it, while the
                // original still belongs to the file dictionary. Without the clone, the same
                // patcher would be freed twice.
                dictionary_appenddictionary(group, sym("patcher"),
                                            reinterpret_cast<t_object *>(dictionary_clone(patcher)));
                dictionary_appenddictionary(outer, sym("group"), reinterpret_cast<t_object *>(group));
                // Once appended, the group belongs to outer. Clearing the pointer leaves the
                // cleanup below to free it only if it was never handed over.
                group = nullptr;
                jpatchercontroller_pastefromdictionary(c, outer, kPasteAt);
            }
            if (group)
                object_free(group);
            if (outer)
                object_free(outer);
        } else {
            jpatchercontroller_pastefromdictionary(c, patcher, kPasteAt);
        }
    }
    object_free(file);
}

void paste_text_file(t_jpatchercontroller *c, const char *name, short path, t_fourcc type)
{
    void *b = binbuf_new();
    if (!b)
        return;
    if (binbuf_read(b, name, path, type == fileformat_fourcc("kivb") ? 1 : 0) == 0)
        jpatchercontroller_pastefrombinbuf(c, b, 1, kPasteAt);
    object_free(b);
}

}  // namespace

// ---- Shared with the other files -------------------------------------------------------------

void controller_addclipboardmessages(t_kivclass *k)
{
    classbuild<t_jpatchercontroller> b(k);
    b.addmethod<copy_imp>("copy");
    b.addmethod<cut_imp>("cut");
    b.addmethod<paste_imp>("paste");
    b.addmethod<pastereplace_imp>("pastereplace");
    b.addmethod<replace_imp>("replace");
    b.addmethod<duplicate_imp>("duplicate");
    b.addmethod<disableoffset_message>("disableoffset");
}

void controller_addpastemessages(t_kivclass *k)
{
    classbuild<t_jpatchercontroller> b(k);
    b.addmethod<pastedictobjat_message, A_CANT>("pastedictobjat");
}

// ---- The exported calls -------------------------------------------------------------------------

extern "C" t_kiv_err jpatchercontroller_copytodictionary(t_jpatchercontroller *c, long count, t_atom *boxes,
                                                         t_dictionary **d) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // Cleared before the other checks, so a caller finds null after a failure. On success the
    // caller owns the dictionary and must free it. A count of zero is an error, not an empty
    // clipping.
    if (d)
        *d = nullptr;
    if (!controller_is(c) || count <= 0 || !boxes || !d)
        return KIV_ERR_GENERIC;
    t_dictionary *out = dictionary_new();
    if (!out)
        return KIV_ERR_OUT_OF_MEM;
    // The temporary marks tell the patcher which boxes to write, and other operations use them
    // too. The push keeps an outer level's marks intact, and the pop comes before the error test
    // so that it happens on both paths.
    jpatcher_box_pushtemp(c->patcher);
    // Only the boxes asked for: marks an earlier level left are cleared.
    jpatcher_box_cleartemp(c->patcher);
    jpatcher_box_marktemp(c->patcher, count, boxes);
    t_kiv_err err = jpatcher_doappendboxestodictionary(c->patcher, out, 1);
    jpatcher_box_poptemp(c->patcher);
    if (err != KIV_ERR_NONE) {
        object_free(out);
        return KIV_ERR_GENERIC;
    }
    append_lines(c, out, count, boxes);
    patcherview_appendgroupstodictionary(c->patcher, out, count, boxes);
    *d = out;
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err jpatchercontroller_copyboxes(t_jpatchercontroller *c, long count, t_atom *boxes,
                                                  long compressed) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!controller_is(c))
        return KIV_ERR_GENERIC;
    return copy_imp(c, sym(compressed ? "copycompressed" : "copy"), count, boxes);
}

extern "C" void jpatchercontroller_cutboxes(t_jpatchercontroller *c, long count, t_atom *boxes) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (controller_is(c))
        cut_imp(c, sym("cut"), count, boxes);
}

extern "C" void jpatchercontroller_paste(t_jpatchercontroller *c) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!controller_is(c))
        return;
    t_atom flags;
    atom_setlong(&flags, kPasteMenu);
    paste_imp(c, sym("paste"), 1, &flags);
}

extern "C" t_kiv_err jpatchercontroller_pasteat(t_jpatchercontroller *c, double x, double y) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!controller_is(c))
        return KIV_ERR_GENERIC;
    // The scope has to stay open across paste_imp: it holds the point as the patcher's offset
    // until the boxes are made.
    PointScope at(c, x, y);
    t_atom flags;
    atom_setlong(&flags, kPasteAt);
    return paste_imp(c, sym("paste"), 1, &flags);
}

extern "C" t_kiv_err jpatchercontroller_pastedictobjat(t_jpatchercontroller *c, t_dictionary *d, double x,
                                                       double y) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!controller_is(c) || !d)
        return KIV_ERR_NONE;
    PointScope at(c, x, y);
    jpatchercontroller_pastefromdictionary(c, d, kPasteAt);
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err jpatchercontroller_pastefromdictionary(t_jpatchercontroller *c, t_dictionary *d,
                                                            t_atom_long flags) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!controller_is(c) || !d)
        return KIV_ERR_GENERIC;
    jpatchercontroller_begintransaction(c, "pastefromdictionary");
    t_kiv_err result = KIV_ERR_NONE;
    {
        OffsetScope offset(c);
        if (flags & kAutoconnect)
            controller_saveselection(c);
        t_dictionary *group = nullptr;
        const bool asgroup =
            dictionary_getdictionary(d, sym("group"), reinterpret_cast<t_object **>(&group)) == 0 && group;
        // A dictionary with a "group" entry is pasted from that inner dictionary, and the new
        // boxes are gathered into a group afterwards. The dictionary passed in remains the
        // caller's to free in both cases.
        if (asgroup)
            d = group;
        jpatcher_beginlognewobjects(c->patcher);
        jboxgroup_beginlognewgroups();
        result = jpatcher_pastefromdictionary(c->patcher, d);
        t_object *view = c->view && !object_isnogood(c->view) ? c->view : nullptr;
        // Processing must happen while the new objects are still logged. Grouping the new boxes
        // also reads that log, so it comes before jpatcher_endlognewobjects. A view that is
        // missing or no longer valid is passed as null.
        jpatchercontroller_processnewobjects(c, view, flags);
        controller_processnewgroups(c);
        jboxgroup_endlognewgroups();
        if (asgroup)
            controller_newgroup_fromnewobjects(c, view);
        jpatcher_endlognewobjects(c->patcher);
        jpatchercontroller_endtransaction(c);
        controller_freeselection(c);
    }
    return result;
}

extern "C" t_kiv_err jpatchercontroller_pastefrombinbuf(t_jpatchercontroller *c, void *binbuf, long header,
                                                        t_atom_long flags) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!controller_is(c) || !binbuf)
        return KIV_ERR_NONE;
    jpatchercontroller_begintransaction(c, "pastefrombinbuf");
    {
        OffsetScope offset(c);
        jpatcher_beginlognewobjects(c->patcher);
        jpatcher_pastefrombinbuf(c->patcher, binbuf, header);
        jpatchercontroller_processnewobjects(c, c->view && !object_isnogood(c->view) ? c->view : nullptr, flags);
        jpatcher_endlognewobjects(c->patcher);
        jpatchercontroller_endtransaction(c);
    }
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err jpatchercontroller_duplicateboxes(t_jpatchercontroller *c, long count, t_atom *boxes) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!controller_is(c))
        return KIV_ERR_GENERIC;
    return duplicate_imp(c, sym("duplicate"), count, boxes);
}

extern "C" t_kiv_err jpatchercontroller_replaceboxes(t_jpatchercontroller *c, t_dictionary *d, long count,
                                                     t_atom *boxes, t_atom_long flags) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!controller_is(c) || count < 0)
        return KIV_ERR_GENERIC;
    // Packs the arguments as the "replace" message expects them, two atoms ahead of the boxes. A
    // negative count is refused above because it would spoil this size. A null dictionary is
    // caught in replace_imp, which returns an error before it opens a transaction.
    std::vector<t_atom> av(static_cast<size_t>(count) + 2);
    atom_setlong(&av[0], flags);
    atom_setobj(&av[1], d);
    for (long i = 0; i < count; ++i)
        av[static_cast<size_t>(i) + 2] = boxes[i];
    return replace_imp(c, sym("replace"), static_cast<long>(av.size()), av.data());
}

extern "C" t_atom_long jpatchercontroller_disableoffset(t_jpatchercontroller *c, t_atom_long flag) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!controller_is(c))
        return 0;
    // The old value is returned so that a caller can put it back afterwards instead of assuming
    // the offset was enabled.
    t_atom_long previous = c->offsetdisabled;
    c->offsetdisabled = flag;
    return previous;
}

extern "C" t_kiv_err jpatchercontroller_dopastefileat(t_jpatchercontroller *c, const char *name, void *,
                                                      long asgroup, double x, double y) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!controller_is(c) || !name)
        return KIV_ERR_NONE;
    PointScope at(c, x, y);
    t_fourcc types[32] = {};
    short ntypes = 0;
    typelist_make(types, TYPELIST_DOCUMENTS | TYPELIST_SNIPPETS, &ntypes);
    char found[KIV_PATH_CHARS] = {};
    // The buffer starts zeroed and the copy stops one short of its size, so the name is terminated
    // even when it is cut off. The lookup gets this writable copy, not the caller's string.
    std::strncpy(found, name, sizeof found - 1);
    short path = 0;
    t_fourcc type = 0;
    if (locatefile_extended(found, &path, &type, types, ntypes) != 0)
        return KIV_ERR_NONE;
    // The type found by the lookup picks the reader: JSON files and snippets are pasted as
    // dictionaries, anything else goes through a binbuf. asgroup matters only for the first kind.
    if (type == fileformat_fourcc("JSON") || type == fileformat_fourcc("mSnp"))
        paste_dictionary_file(c, found, path, asgroup != 0);
    else
        paste_text_file(c, found, path, type);
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err jpatchercontroller_pastefileat(t_jpatchercontroller *c, const char *name, double x,
                                                    double y) noexcept
{
    return jpatchercontroller_dopastefileat(c, name, nullptr, 0, x, y);
}

extern "C" t_kiv_err jpatchercontroller_pastefileintoobject(void *, t_object *o, const char *name) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!o || !name)
        return KIV_ERR_NONE;
    long index = 0;
    // The index carries the object's position between calls, so each round asks for the next
    // subpatcher until none is returned. The guard ends the loop after 4096 rounds if an object
    // keeps returning one. The file is looked up and read again for each subpatcher, and its boxes
    // keep their own positions, since the point is (0, 0).
    for (int guard = 0; guard < 4096; ++guard) {
        auto *sub = static_cast<t_object *>(object_subpatcher(o, &index, nullptr));
        if (!sub)
            break;
        auto *c = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(sub));
        jpatchercontroller_dopastefileat(c, name, nullptr, 0, 0, 0);
    }
    return KIV_ERR_NONE;
}
