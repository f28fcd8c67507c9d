// Fuzz target for the dictionary view's tree: any bytes read as JSON into
// a dictionary, registered under a name and built into the tree from a
// copy, then opened and closed by random levels and key paths. The rows
// must follow the dictionary: each dictionary's keys in insertion order
// with a row each, a list holding objects a branch "key (n)" of n rows, any
// other list one leaf; after a request by level a branch at depth k is open
// exactly when k is at most the level.
#include <fuzzer/FuzzedDataProvider.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/dictobj.h"
#include "kiv/json.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "tests/fuzz/fuzz_support.h"
#include "ui/dataview/DictionaryViewComponent.h"

namespace {

// The checks lean on this never returning: after a test such as "!b || ..." they go on to use the
// pointer without another test, and a failure skips every cleanup below it.
[[noreturn]] void fail(const char *what, const std::string &text = "")
{
    kivfuzz::fail("dictview_tree_fuzz", what, text);
}

// The view gets only this source, never the dictionary itself, so boundName must give the same
// name the entry function registers the dictionary under. Change both strings together.
class Source : public DictionaryViewSource {
public:
    t_symbol *boundName() override { return gensym("dictview_tree_fuzz"); }
    juce::Colour backgroundColour() override { return juce::Colours::white; }
    juce::Colour stripeColour() override { return juce::Colours::lightgrey; }
    juce::Colour textColour() override { return juce::Colours::black; }
};

// An A_OBJ atom holding a null pointer answers false for any class, so the class comparison never
// sees null.
bool is_object(const t_atom &a, const char *cls)
{
    return atom_gettype(&a) == A_OBJ && atom_getobj(&a) &&
           object_classname_compare(atom_getobj(&a), gensym(cls));
}

// check_dictionary and check_array call each other, as dictionaries and lists may nest, so one of
// them has to be declared ahead.
void check_array(t_atomarray *array, juce::TreeViewItem *branch);

// The rows under the item follow the dictionary's keys.
void check_dictionary(t_dictionary *d, juce::TreeViewItem *item)
{
    long count = 0;
    t_symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(d, &count, &keys) != 0)
        fail("no keys");
    // Counts rows apart from the key index i, since keys that get no row must not shift the rows
    // expected after them.
    int row = 0;
    for (long i = 0; i < count; ++i) {
        t_atom a;
        if (dictionary_getatom(d, keys[i], &a) != 0)
            continue;
        const juce::String key = juce::String::fromUTF8(keys[i]->s_name);
        const long type = atom_gettype(&a);
        if (type != A_LONG && type != A_FLOAT && type != A_SYM && type != A_OBJ)
            continue;
        if (row >= item->getNumSubItems())
            fail("a key without its row", key.toStdString());
        juce::TreeViewItem *child = item->getSubItem(row++);
        if (is_object(a, "dictionary")) {
            auto *b = dynamic_cast<BranchItem *>(child);
            if (!b || b->getName() != key)
                fail("a dictionary not shown as its branch", key.toStdString());
            check_dictionary(static_cast<t_dictionary *>(atom_getobj(&a)), b);
        } else if (is_object(a, "atomarray")) {
            auto *array = static_cast<t_atomarray *>(atom_getobj(&a));
            long ac = 0;
            t_atom *av = nullptr;
            atomarray_getatoms(array, &ac, &av);
            // A single object anywhere turns the whole list into a branch: [1, 2, {}] is expected
            // as "key (3)" with three rows, while [1, 2] and an empty list are each one leaf.
            bool objects = false;
            for (long k = 0; k < ac; ++k)
                objects = objects || atom_gettype(av + k) == A_OBJ;
            if (!objects) {
                auto *leaf = dynamic_cast<LeafItem *>(child);
                if (!leaf || leaf->getName() != key)
                    fail("a plain list not shown as one leaf", key.toStdString());
            } else {
                auto *b = dynamic_cast<BranchItem *>(child);
                if (!b || b->getName() != key + " (" + juce::String(static_cast<juce::int64>(ac)) + ")")
                    fail("a list of objects not shown as its branch", key.toStdString());
                check_array(array, b);
            }
        } else if (type == A_OBJ) {
            --row;  // another kind of object: no row
        } else if (!dynamic_cast<LeafItem *>(child) || dynamic_cast<LeafItem *>(child)->getName() != key) {
            fail("a value not shown as its leaf", key.toStdString());
        }
    }
    dictionary_freekeys(d, count, keys);
    // The test inside the loop catches missing rows and this one catches surplus rows, so together
    // they fix the exact number.
    if (row != item->getNumSubItems())
        fail("rows beyond the keys");
}

// Rows here are named by place in the list, counted from 1: the entry at k = 2 must be called "3".
// The name comes from k and not from row, so a skipped entry leaves a gap in the numbers. A list
// directly inside a list takes up a row, but that row's kind, name and contents are not checked.
void check_array(t_atomarray *array, juce::TreeViewItem *branch)
{
    long ac = 0;
    t_atom *av = nullptr;
    atomarray_getatoms(array, &ac, &av);
    int row = 0;
    for (long k = 0; k < ac; ++k) {
        const long type = atom_gettype(av + k);
        if (type != A_LONG && type != A_FLOAT && type != A_SYM && type != A_OBJ)
            continue;
        if (row >= branch->getNumSubItems())
            fail("a list entry without its row");
        juce::TreeViewItem *child = branch->getSubItem(row++);
        const juce::String position(static_cast<juce::int64>(k + 1));
        if (is_object(av[k], "dictionary")) {
            auto *b = dynamic_cast<BranchItem *>(child);
            if (!b || b->getName() != position)
                fail("a dictionary in a list not shown as its branch");
            check_dictionary(static_cast<t_dictionary *>(atom_getobj(av + k)), b);
        } else if (!is_object(av[k], "atomarray")) {
            auto *leaf = dynamic_cast<LeafItem *>(child);
            if (!leaf || leaf->getName() != position)
                fail("a list entry not shown as its leaf");
        }
    }
    if (row != branch->getNumSubItems())
        fail("rows beyond the list");
}

// depth is that of item itself, so its child branches are at depth + 1. With the root at 0 and
// level 1, the root's branches must be open and the branches inside those closed; at level 0 or
// below every branch must be closed. Closed branches are walked too, so their contents must also
// obey the level.
void check_levels(juce::TreeViewItem *item, int depth, long level)
{
    for (int i = 0; i < item->getNumSubItems(); ++i)
        if (auto *b = dynamic_cast<BranchItem *>(item->getSubItem(i))) {
            if (b->isOpen() != (depth + 1 <= level))
                fail("a branch open or closed against its level");
            check_levels(b, depth + 1, level);
        }
}

void start()
{
    // The fuzzer calls the entry function many times in one process, and this setup must happen
    // once only.
    static bool started = false;
    if (started)
        return;
    started = true;
    juce::MessageManager::getInstance();
    kivfuzz::start_quietly();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    start();
    FuzzedDataProvider in(data, size);
    // The text takes the front of the input and what is left drives the operations below. Passing
    // c_str() on means that the JSON ends at the first zero byte.
    const std::string json = in.ConsumeRandomLengthString(1 << 16);
    t_dictionary *d = dictionary_fromjson(json.c_str());
    if (!d)
        return 0;
    t_symbol *name = gensym("dictview_tree_fuzz");
    t_dictionary *registered = dictobj_register(d, &name);
    if (!registered)
        return 0;
    Source source;
    {
        // The inner block destroys the view before the name is given up and the dictionary freed,
        // while source, declared outside, outlives it.
        DictionaryViewComponent view(&source);
        check_dictionary(registered, view.getRoot());
        // Each pass takes at least one byte for its choice, so the loop ends.
        while (in.remaining_bytes() > 0) {
            if (in.ConsumeBool()) {
                const long level = in.ConsumeIntegralInRange<long>(-2, 12);
                view.expandLevel(level);
                check_levels(view.getRoot(), 0, level);
            } else {
                const std::string path = in.ConsumeRandomLengthString(64);
                const std::vector<juce::String> keys = DictionaryViewComponent::splitKeyPath(path.c_str());
                // Nothing is asserted about what a key path opens. Its effect is tested
                // indirectly: the next request by level must bring every branch into line whatever
                // the paths left open.
                view.expandKeys(keys, in.ConsumeBool(), keys.size() > 1);
            }
        }
        view.regenerateTree();
        // The root is fetched again rather than kept from before, since the tree has just been
        // rebuilt. The rows must match whatever was open or closed.
        check_dictionary(registered, view.getRoot());
    }
    // Giving up the name leaves the dictionary the run's own.
    dictobj_unregister(registered);
    object_free(registered);
    return 0;
}
