// The canvas's keyboard: editing keys first (a pending connection, walking
// over boxes and cords, nudging, deleting, typing into a box, Tab), then
// the key commands of patchers, the view's key delegate, and last the key
// input the "key" objects hear, with one list of held keys for the whole
// program so that each key-down gets one key-up. In parameter-mapping
// mode the keys serve the mapping instead.
#include <algorithm>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/boxquery.h"
#include "kiv/hittest.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatchline.h"
#include "kiv/keyboard.h"
#include "kiv/message.h"
#include "kiv/msgstack.h"
#include "kiv/parameter.h"
#include "kiv/preferences.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "shell/menus/keycommands.h"
#include "ui/canvas/CanvasOverlays.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherContentComponent.h"
#include "ui/canvas/PatchlineComponent.h"
#include "ui/canvas/ZoomController.h"
#include "ui/view/BoxComponent.h"
#include "ui/view/boxkeys.h"

namespace {

// One list serves every canvas, because a key pressed over one canvas may be released over
// another. As a function-local static it is built on first use, so no other static's
// initialisation order matters.
juce::Array<juce::KeyPress> &keysHeld()
{
    static juce::Array<juce::KeyPress> keys;
    return keys;
}

// The hook is shared by all canvases in the same way as the list of held keys. An unset hook tests
// false, and runKeyCommand checks for that before calling it.
PatcherComponent::KeyCommandHook &keyCommandHook()
{
    static PatcherComponent::KeyCommandHook hook;
    return hook;
}

// Atoms the patcher's queries allocate, freed on leaving.
struct HeldAtoms {
    long count = 0;
    // Stays null when a query hands nothing back, and the destructor then frees nothing. Atoms
    // needed after the holder goes out of scope must be copied out, as the cord walk does.
    t_atom *atoms = nullptr;
    ~HeldAtoms()
    {
        if (atoms)
            sysmem_freeptr(atoms);
    }
};

// Up 1, down 2, left 3, right 4; 0 for any other key.
long directionOf(int code)
{
    if (code == juce::KeyPress::upKey)
        return JPATCHER_NEXT_UP;
    if (code == juce::KeyPress::downKey)
        return JPATCHER_NEXT_DOWN;
    if (code == juce::KeyPress::leftKey)
        return JPATCHER_NEXT_LEFT;
    if (code == juce::KeyPress::rightKey)
        return JPATCHER_NEXT_RIGHT;
    // Zero doubles as "not an arrow", so callers test the result as a truth value before comparing
    // it with a direction.
    return 0;
}

// H and Z (undo and hand tools) pass a pending connection and a gesture.
bool passesGesture(juce::juce_wchar c) { return c == 'H' || c == 'Z' || c == 'h' || c == 'z'; }

// While this holds, keyUsedForEditing neither deletes nor opens a box for typing, and feedKeyInput
// passes nothing on.
bool debuggerStepping() { return msg_debug_canstep() != 0; }

// The key's values for the key input and the key messages.
struct KeyValues {
    // The order matches the arguments of kiv_unicodekeydown and kiv_unicodekeyup, and valuesOf
    // fills the fields by position. Reordering them would silently swap values of the same type.
    long character, native, modifiers, code;
};

// Auto-repeat travels inside the modifiers: the second argument of the conversion is 1 for a
// repeated press and 0 for a first one.
KeyValues valuesOf(const juce::KeyPress &key)
{
    return {kiv_character_from_juce_keypress(key), key.getNativeKeyCode(),
            kiv_modifiers_from_juce_modifier_keys(key.getModifiers(), key.isRepeat() ? 1 : 0),
            kiv_keycode_from_juce_keycode(key.getKeyCode())};
}

t_symbol *oneCharacterSymbol(juce::juce_wchar c)
{
    return gensym(juce::String::charToString(c).toRawUTF8());
}

// The command record "lookupcommand" answers for the context and key, or
// null.
const t_atom *lookUpCommand(t_symbol *key)
{
    // The application object is found through the symbol's binding. With nothing bound there are
    // no commands to look up, and the key goes on as if it had none.
    t_object *app = static_cast<t_object *>(gensym("kiv")->s_thing);
    if (!app)
        return nullptr;
    t_atom av[2], rv;
    atom_setsym(av, gensym("patcher"));
    atom_setsym(av + 1, key);
    // The answer starts out as an empty symbol, so a method that succeeds without writing to it
    // fails the A_OBJ test below and counts as no command. The record returned is borrowed:
    // nothing here or in runKeyCommand frees it.
    atom_setsym(&rv, gensym(""));
    if (object_method_typed(app, gensym("lookupcommand"), 2, av, &rv) != 0 || atom_gettype(&rv) != A_OBJ)
        return nullptr;
    return static_cast<const t_atom *>(atom_getobj(&rv));
}

}  // namespace

const juce::Array<juce::KeyPress> &PatcherComponent::getKeysHeld() { return keysHeld(); }

// Sends a key-up for each key still held and leaves the list empty. Each entry is taken off before
// its key-up goes out, and the size is read afresh each round, so a handler that changes the list
// cannot make an entry be released twice. The key delegate is not told.
void PatcherComponent::releaseAllKeysHeld()
{
    auto &keys = keysHeld();
    while (!keys.isEmpty()) {
        const juce::KeyPress k = keys.removeAndReturn(keys.size() - 1);
        const KeyValues kv = valuesOf(k);
        kiv_unicodekeyup(kv.character, kv.native, kv.modifiers, kv.code);
    }
}

void PatcherComponent::setKeyCommandHook(KeyCommandHook hook) { keyCommandHook() = std::move(hook); }

// Answers whether the object used the key: false without any notification when the object is null
// or lacks the method, otherwise whether the method returned nonzero. The method receives the
// view, key code, modifiers and character, in that order; the native code is left out.
bool PatcherComponent::sendKeyMessageToObject(t_object *object, const juce::KeyPress &key, t_symbol *message)
{
    if (!object || !BoxComponent::objectHasMethod(object, message))
        return false;
    const KeyValues kv = valuesOf(key);
    object_notify(view, gensym("keymessage_begin"), object);
    const t_atom_long answer = reinterpret_cast<t_atom_long>(
        object_method(object, message, view, reinterpret_cast<void *>(kv.code), reinterpret_cast<void *>(kv.modifiers),
                      reinterpret_cast<void *>(kv.character)));
    object_notify(view, gensym("keymessage_end"), object);
    return answer != 0;
}

// Reading order by the rectangles the boxes have in this view: top to bottom, then left to right.
// A box at (10, 20) comes before one at (30, 20), and both come before one at (0, 50). Two boxes
// at the same place each answer true against the other, so this is not a strict order and must not
// be handed to a standard sort directly.
bool PatcherComponent::sortBoxes(t_object *v, t_object *a, t_object *b)
{
    t_rect ra{}, rb{};
    jbox_get_rect_for_view(a, v, &ra);
    jbox_get_rect_for_view(b, v, &rb);
    if (ra.y != rb.y)
        return ra.y < rb.y;
    return ra.x <= rb.x;
}

void PatcherComponent::setLearningFocusBox(BoxComponent *component, bool repaintIt)
{
    // The old box is read before the assignment, since it too needs a repaint to lose its mark.
    // The mapping overlay is repainted whatever repaintIt says.
    BoxComponent *old = learningFocusBox.getComponent();
    learningFocusBox = component;
    if (repaintIt) {
        if (old)
            old->repaint();
        if (component)
            component->repaint();
    }
    repaintMappingOverlay();
}

// ---- Parameter-mapping mode ----------------------------------------------------------------

bool PatcherComponent::keyPressedInMappingMode(const juce::KeyPress &key)
{
    const juce::ModifierKeys mods = key.getModifiers();
    // Command keys are left unused, so they can still reach whatever handles them outside the
    // canvas.
    if (mods.isCommandDown())
        return false;
    if (key.getKeyCode() == juce::KeyPress::escapeKey) {
        parameter_map_mappingenabled(patcher, gensym(""), 0);
        return true;
    }
    // Tab moves the learning focus to the next parameter box and Shift-Tab to the previous one,
    // and either is used up even when there is nothing to move to.
    if (key.getKeyCode() == juce::KeyPress::tabKey) {
        std::vector<BoxComponent *> params;
        for (BoxComponent *c : boxComponents)
            if (parameter_api_objectisparameter(patcher, c->getBox()))
                params.push_back(c);
        if (params.empty())
            return true;
        // Reading order; equal places keep the components' order.
        std::stable_sort(params.begin(), params.end(), [this](BoxComponent *a, BoxComponent *b) {
            // Asking sortBoxes both ways makes the order strict: at equal places both calls answer
            // true, the result is false, and the sort sees the two as equivalent. std::stable_sort
            // requires this.
            return sortBoxes(view, a->getBox(), b->getBox()) && !sortBoxes(view, b->getBox(), a->getBox());
        });
        const bool back = mods.isShiftDown();
        BoxComponent *focus = learningFocusBox.getComponent();
        BoxComponent *chosen = nullptr;
        if (focus) {
            const auto at = std::find(params.begin(), params.end(), focus);
            if (at == params.end())
                return true;
            // A step past either end leaves chosen null, and the fallback below wraps round. With
            // three parameters and the focus on index 2, Tab gives t = 3 and goes to the front;
            // Shift-Tab from index 0 gives -1 and goes to the back. With no focus at all the same
            // fallback picks the starting box.
            const long t = static_cast<long>(at - params.begin()) + (back ? -1 : 1);
            if (t >= 0 && t < static_cast<long>(params.size()))
                chosen = params[static_cast<size_t>(t)];
        }
        if (!chosen)
            chosen = back ? params.back() : params.front();
        setLearningFocusBox(chosen, true);
        return true;
    }
    const KeyValues kv = valuesOf(key);
    kiv_unicodekeydown_flags(kv.character, kv.native, kv.modifiers, kv.code, 1);
    return true;
}

// ---- Editing keys --------------------------------------------------------------------------

// Steps 3 to 9 of a key in the unlocked view: answers whether the key was
// used; finished is set when the key's processing ends here (the answer
// then is the key press's answer, nothing further hears it).
bool PatcherComponent::keyUsedForEditing(const juce::KeyPress &key, bool &finished)
{
    // Cleared first, so a false answer with finished still false means the key goes on to the
    // inspector button, the key commands and the delegate.
    finished = false;
    const int code = key.getKeyCode();
    const juce::ModifierKeys mods = key.getModifiers();
    const long direction = directionOf(code);

    // Command: walk to the nearest box in the arrow's direction.
    if (mods.isCommandDown()) {
        // Set before the arrow test, so Command with any other key ends here unused: no key
        // command, key delegate or "key" object hears it.
        finished = true;
        if (!direction)
            return false;
        HeldAtoms selected;
        getSelectedBoxes(&selected.count, &selected.atoms);
        t_object *found = nullptr;
        // The walk starts from the first selected box when several are selected. With none
        // selected it begins at the patcher's first object.
        if (selected.count > 0)
            jpatcher_findnextbox(patcher, view, static_cast<t_object *>(atom_getobj(selected.atoms)), direction, 0,
                                 nullptr, &found);
        else
            found = jpatcher_get_firstobject(patcher);
        if (!found)
            return false;
        t_atom a;
        atom_setobj(&a, found);
        setSelectedBoxes(1, &a);
        scrollSelectedObjectsIntoView(true);
        return true;
    }

    // Option: walk over cords.
    if (mods.isAltDown() && !getPresentation() && direction) {
        if (selectedBoxes.getNumSelected() == 1) {
            finished = true;
            if (direction == JPATCHER_NEXT_UP || direction == JPATCHER_NEXT_DOWN) {
                t_atom boxAtom;
                atom_setobj(&boxAtom, selectedBoxes.getSelectedItem(0)->getObject());
                HeldAtoms lines;
                if (direction == JPATCHER_NEXT_UP)
                    jpatcher_getinletlines(patcher, 1, &boxAtom, &lines.count, &lines.atoms);
                else
                    jpatcher_getoutletlines(patcher, 1, &boxAtom, &lines.count, &lines.atoms);
                // Up takes the first sorted cord entering the box, Down the first one leaving it.
                // The box is deselected only once a cord is found, so a box without cords on that
                // side stays selected. Left and right change nothing here but are still used up.
                if (lines.count > 0 && lines.atoms) {
                    jpatcher_sortlines(patcher, lines.count, lines.atoms);
                    selectedBoxes.deselectAll();
                    groupIndividualSelection = nullptr;
                    setSelectedLines(1, lines.atoms);
                }
            }
            return true;
        }
        if (selectedLines.getNumSelected() == 1) {
            finished = true;
            t_object *line = selectedLines.getSelectedItem(0)->getObject();
            if (direction == JPATCHER_NEXT_UP || direction == JPATCHER_NEXT_DOWN) {
                // Up goes to the box at the cord's source and Down to the one at its destination,
                // the reverse of the step from a box to its cords.
                t_object *box = direction == JPATCHER_NEXT_UP ? jpatchline_get_box1(line) : jpatchline_get_box2(line);
                if (box) {
                    t_atom a;
                    atom_setobj(&a, box);
                    selectedLines.deselectAll();
                    setSelectedBoxes(1, &a);
                }
                return true;
            }
            // The cords leaving the source, then those entering the
            // destination not yet listed, sorted.
            std::vector<t_atom> list;
            // Copies the atoms into list, because got frees its own at the end of each call. The
            // duplicate test is needed since the selected cord both leaves the source and enters
            // the destination, and would otherwise appear twice.
            auto addLines = [&](t_object *box, bool leaving) {
                if (!box)
                    return;
                t_atom a;
                atom_setobj(&a, box);
                HeldAtoms got;
                if (leaving)
                    jpatcher_getoutletlines(patcher, 1, &a, &got.count, &got.atoms);
                else
                    jpatcher_getinletlines(patcher, 1, &a, &got.count, &got.atoms);
                for (long i = 0; i < got.count && got.atoms; ++i) {
                    const bool listed = std::any_of(list.begin(), list.end(), [&](const t_atom &l) {
                        return atom_getobj(&l) == atom_getobj(got.atoms + i);
                    });
                    if (!listed)
                        list.push_back(got.atoms[i]);
                }
            };
            addLines(jpatchline_get_box1(line), true);
            addLines(jpatchline_get_box2(line), false);
            if (!list.empty()) {
                jpatcher_sortlines(patcher, static_cast<long>(list.size()), list.data());
                long at = 0;
                for (size_t i = 0; i < list.size(); ++i)
                    if (atom_getobj(&list[i]) == line)
                        at = static_cast<long>(i);
                // The walk stops at the ends instead of wrapping. With three cords and the last
                // selected, at = 2 and Right gives 3, which is limited back to 2.
                at = juce::jlimit(0L, static_cast<long>(list.size()) - 1, at + (direction == JPATCHER_NEXT_LEFT ? -1 : 1));
                setSelectedLines(1, &list[static_cast<size_t>(at)]);
            }
            return true;
        }
    }

    if (code == juce::KeyPress::tabKey) {
        // Tab ends here, so neither the key delegate nor the key input hears it while the view is
        // unlocked.
        finished = true;
        deselectAll();
        grabKeyboardFocus();
        return true;
    }

    // The nudge: the grid size when exactly one of "gridsnap" and Shift is
    // on, else one unit.
    double stepX = 1, stepY = 1;
    if ((object_attr_getlong(view, gensym("gridsnap")) != 0) != mods.isShiftDown())
        jpatcher_get_gridsize(patcher, &stepX, &stepY);

    const int boxes = selectedBoxes.getNumSelected(), lines = selectedLines.getNumSelected();
    // With nothing selected the key is unused and not finished, which lets a plain letter go on to
    // runKeyCommand.
    if (boxes == 0 && lines == 0)
        return false;
    // An arrow does not nudge while a move is already under way, so one move is not begun inside
    // another. Canvas y grows downward, hence the negative step for up.
    if (direction && boxes > 0 && !isMovingBoxes()) {
        const double dx = direction == JPATCHER_NEXT_LEFT ? -stepX : direction == JPATCHER_NEXT_RIGHT ? stepX : 0;
        const double dy = direction == JPATCHER_NEXT_UP ? -stepY : direction == JPATCHER_NEXT_DOWN ? stepY : 0;
        // What the move changes is repainted once, at its end.
        struct Gathering {
            // Ends the gathering in its destructor, after endMoveBoxes has run and on whatever
            // path the block is left. Copying is forbidden because a copy would end it a second
            // time.
            PatcherContentComponent &c;
            explicit Gathering(PatcherContentComponent &content) : c(content) { c.beginGatheringRepaints(); }
            ~Gathering() { c.endGatheringRepaints(); }
            Gathering(const Gathering &) = delete;
            Gathering &operator=(const Gathering &) = delete;
        } gathering(*content);
        // Stays set from before the move begins until after it ends, so code reached from any of
        // the three calls can tell a nudge from a drag.
        movedInOneStep = true;
        beginMoveSelectedBoxes(false);
        moveBoxes(dx, dy);
        endMoveBoxes();
        movedInOneStep = false;
        return true;
    }
    if (code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey) {
        // While the debugger can step, the key is still used up but nothing is deleted.
        if (!debuggerStepping())
            deleteSelection();
        return true;
    }
    // Typing into the one selected box.
    if (boxes == 1 && lines == 0 && code != juce::KeyPress::escapeKey) {
        const bool autoEdit = preferences_getlong("autoboxedit_patching") != 0;
        // Return opens the box whatever the preference says; other keys need
        // "autoboxedit_patching". Escape is kept out above so that it can go on to close the
        // inspector button. If beginEdit refuses, the selection stays and the key is tried as a
        // command.
        if ((autoEdit || code == juce::KeyPress::returnKey) && !mods.isAltDown() && !mods.isCommandDown() &&
            !debuggerStepping()) {
            auto *component = dynamic_cast<BoxComponent *>(selectedBoxes.getSelectedItem(0));
            if (component && component->beginEdit(&key)) {
                selectedBoxes.deselectAll();
                groupIndividualSelection = nullptr;
                return true;
            }
        }
    }
    return false;
}

// Looks the typed character up as a key command and runs it on the view, answering whether the key
// was used. In the record, atom 0 holds the argument count, atom 2 the message and the atoms from
// 3 on the arguments.
bool PatcherComponent::runKeyCommand(const juce::KeyPress &key)
{
    const juce::juce_wchar c = key.getTextCharacter();
    if (c == 0)
        return false;
    const t_atom *record = lookUpCommand(oneCharacterSymbol(c));
    if (!record || atom_getsym(record + 2) == gensym("")) {
        // The other letter case is tried when the first lookup finds no record or an empty
        // message, so a binding for "n" also answers "N". A character without case, such as "5",
        // gives other == c and ends with no record.
        juce::juce_wchar other = juce::CharacterFunctions::toLowerCase(c);
        if (other == c)
            other = juce::CharacterFunctions::toUpperCase(c);
        record = other != c ? lookUpCommand(oneCharacterSymbol(other)) : nullptr;
    }
    if (!record)
        return false;
    t_symbol *message = atom_getsym(record + 2);
    // A key bound to "nothing" is not used up, so it still reaches the key delegate.
    if (message == gensym("") || message == gensym("nothing"))
        return false;
    if (!interface_keycommand_enabled(record, object_attr_getsym(patcher, gensym("classnamespace"))))
        return false;
    // The mouse point in canvas units, on the grid with "gridsnap".
    juce::Point<double> at;
    if (content) {
        const juce::Point<int> mouse = content->getMouseXYRelative();
        at = worldToCanvas(mouse.x, mouse.y);
    }
    double x = at.x, y = at.y;
    if (object_attr_getlong(view, gensym("gridsnap")))
        jpatcher_snappointtogrid(patcher, &x, &y);
    // The hook gets the same snapped point as the command and runs before it, even when the view
    // turns out to have no method for the message.
    if (keyCommandHook())
        keyCommandHook()(message, x, y);
    // A view's command is called directly at its own type; a message the
    // view lacks finds a function that does nothing.
    method fn = object_method_direct_getmethod(view, message);
    void *target = object_method_direct_getobject(view, message);
    if (fn && fn != reinterpret_cast<method>(nullfn) && target) {
        using command_fn = void *(*)(void *, long, t_atom *, double, double);
        // The two doubles must be passed as real floating-point arguments, so the call needs this
        // exact signature. A view method bound to a key has to take the count, the atoms, x and y
        // in that order.
        auto call = reinterpret_cast<command_fn>(reinterpret_cast<void (*)()>(fn));
        call(target, atom_getlong(record), const_cast<t_atom *>(record + 3), x, y);
    }
    return true;
}

void PatcherComponent::feedKeyInput(const juce::KeyPress &key)
{
    if (debuggerStepping())
        return;
    auto &keys = keysHeld();
    // Held keys are matched by key code alone, so a key pressed with Shift and then without is the
    // same key. A repeat of a held key sends nothing. A fresh press of one still listed means its
    // release was not seen, so the old key-up goes out before the new key-down.
    for (int i = keys.size(); --i >= 0;) {
        if (keys.getReference(i).getKeyCode() != key.getKeyCode())
            continue;
        if (key.isRepeat())
            return;
        const KeyValues old = valuesOf(keys.getReference(i));
        keys.remove(i);
        kiv_unicodekeyup(old.character, old.native, old.modifiers, old.code);
        break;
    }
    // Only the outermost canvas feeds the key input.
    if (getOutermostPatcherComponent() != this)
        return;
    const KeyValues kv = valuesOf(key);
    // Listed before the key-down is sent, so a handler that calls releaseAllKeysHeld already finds
    // this key.
    keys.add(key);
    kiv_unicodekeydown(kv.character, kv.native, kv.modifiers, kv.code);
}

// Takes a key through the stages in order: mapping mode, a pending connection, editing, the
// inspector button, key commands, the delegate and last the key input. Any stage may run code that
// closes the patcher, so self is tested after the calls out and members are not touched once it is
// null.
bool PatcherComponent::keyPressedFromContentComponent(const juce::KeyPress &key)
{
    if (object_attr_getlong(view, gensym("ismappingenabled")))
        return keyPressedInMappingMode(key);

    juce::Component::SafePointer<PatcherComponent> self(this);
    const int code = key.getKeyCode();
    const juce::juce_wchar c = key.getTextCharacter();
    if (!pendingLines.isEmpty()) {
        if (code == juce::KeyPress::escapeKey) {
            abandonPendingLine(true);
            return true;
        }
        // While a connection is pending the other keys are swallowed, so a stray Delete or arrow
        // cannot alter the patcher under it.
        if (!passesGesture(c))
            return true;
    }

    bool used = false;
    // A locked view skips editing and commands altogether, and so does an unlocked one while the
    // mouse is pressed, except for the H and Z keys.
    bool toDelegate = getLocked() || (gesture.pressInProgress && !passesGesture(c));
    if (!toDelegate) {
        bool finished = false;
        used = keyUsedForEditing(key, finished);
        if (!self)
            return used;
        if (finished)
            return used;
        if (!used && code == juce::KeyPress::escapeKey && inspectorButton) {
            deleteInspectorButton();
            used = true;
        }
        // Repeats do not run commands, so holding a key down runs its command once.
        if (!used && !key.isRepeat()) {
            used = runKeyCommand(key);
            if (!self)
                return used;
        }
        toDelegate = !used;
    }
    if (toDelegate) {
        t_object *delegate = object_attr_getobj(view, gensym("keydelegate"));
        used = delegate && sendKeyMessageToObject(delegate, key, gensym("key"));
        if (!self)
            return used;
    }
    // Reached for keys that a nudge, a command or the delegate has used as well; "used" decides
    // only the answer, not whether "key" objects hear the key.
    feedKeyInput(key);
    if (!used && code == juce::KeyPress::escapeKey)
        object_method(view, gensym("finddoneclicked"));
    return used;
}

// Compares the held list with the keyboard and sends a key-up for each key no longer down, first
// to the key input and then to the delegate. It answers false throughout, so the state change is
// not consumed.
bool PatcherComponent::keyStateChangedFromContentComponent(bool)
{
    auto &keys = keysHeld();
    juce::Component::SafePointer<PatcherComponent> self(this);
    for (int i = keys.size(); --i >= 0;) {
        // The calls below can shorten the list, for instance through releaseAllKeysHeld, so the
        // index is checked again on each round. The entry is copied and removed before anything is
        // sent, for the same reason.
        if (i >= keys.size())
            continue;
        const juce::KeyPress entry = keys.getReference(i);
        if (juce::KeyPress::isKeyCurrentlyDown(entry.getKeyCode()) || entry.isCurrentlyDown())
            continue;
        keys.remove(i);
        const KeyValues kv = valuesOf(entry);
        kiv_unicodekeyup(kv.character, kv.native, kv.modifiers, kv.code);
        if (!self)
            return false;
        if (t_object *delegate = object_attr_getobj(view, gensym("keydelegate")))
            sendKeyMessageToObject(delegate, entry, gensym("keyup"));
        if (!self)
            return false;
    }
    return false;
}

// ---- Snapping settings ---------------------------------------------------------------------

void PatcherComponent::getEffectiveSnapSettings(bool &snapToGrid, bool &snapToObjects)
{
    const bool grid = object_attr_getlong(view, gensym("gridsnap")) != 0;
    const bool objects = object_attr_getlong(view, gensym("snaptoobjects")) != 0;
    const juce::ModifierKeys mods = juce::ModifierKeys::currentModifiers;
    // The latch makes a held Option key count for nothing until it has been let go once; it is
    // cleared here on the first call that finds the key up.
    if (!mods.isAltDown())
        optionLatch = false;
    const bool option = mods.isAltDown() && !optionLatch;
    if (mods.isShiftDown() && isMovingBoxes() && selectedBoxes.getNumSelected() == 1) {
        snapToGrid = snapToObjects = false;
    } else if (!grid && !objects) {
        // With both settings off the modifiers turn snapping on, Option for the grid and Command
        // for objects, and the two together give both. With either setting on, Command turns all
        // snapping off and wins over Option.
        snapToGrid = option;
        snapToObjects = mods.isCommandDown();
    } else if (mods.isCommandDown()) {
        snapToGrid = snapToObjects = false;
    } else if (option) {
        // Option inverts each setting on its own: grid on and objects off becomes grid off and
        // objects on.
        snapToGrid = !grid;
        snapToObjects = !objects;
    } else {
        snapToGrid = grid;
        snapToObjects = objects;
    }
}

