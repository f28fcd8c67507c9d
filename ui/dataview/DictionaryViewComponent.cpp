/*
 * Turns a cloned dictionary into a tree of juce rows, paints them, and opens or closes branches by
 * depth or by key. regenerateTree clears the root, clones the bound dictionary and hands it to
 * addDictionaryToItem, which recurses with addAtomArrayToItem to hang branches and leaves under
 * their parents. The rows copy what they show, so the clone is freed as soon as the build ends.
 * The rows, like the component, keep a plain pointer to one source and ask it for colours while
 * painting. The component owns the root apart from the view, so the view can be replaced without
 * rebuilding rows.
 */
#include "ui/dataview/DictionaryViewComponent.h"
#include "graphics/text/jfont_internal.h"

#include <cstring>
#include <string>

#include "kernel/base/kiv_assert.h"
#include "kiv/atomtext.h"
#include "kiv/dictobj.h"
#include "kiv/kivstring.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "ui/dataview/jdataview_internal.h"

namespace {

// Texts made from an object inside a list are cut to this many characters.
constexpr size_t kMaxObjectText = 255;
// The longest part of a key path kept.
constexpr size_t kMaxKeyPart = 2048;

// The system font in its installed family: the scripting name of it is
// quoted and names no face, and every character would go to the fallback
// search (and be measured in another face than it is drawn in).
juce::Font rowFont(bool bold)
{
    return jfont_systemfont(13.0f, bold ? juce::Font::bold : juce::Font::plain);
}

juce::String cut(const char *text)
{
    // The limit counts UTF-8 bytes: a text of 400 bytes keeps its first 255. Null gives an empty
    // string.
    const size_t n = text ? strnlen(text, kMaxObjectText) : 0;
    return juce::String::fromUTF8(text ? text : "", static_cast<int>(n));
}

// Wraps a made-up text as a symbol atom, so it can be shown by a LeafItem like a real value and
// leaves no object for the leaf to free.
t_atom symbolAtom(const juce::String &text)
{
    t_atom a;
    atom_setsym(&a, gensym(text.toRawUTF8()));
    return a;
}

bool isPlain(const t_atom &a)
{
    const long t = atom_gettype(&a);
    return t == A_LONG || t == A_FLOAT || t == A_SYM;
}

juce::String atomText(t_atom a)
{
    long size = 0;
    char *text = nullptr;
    if (atom_gettext(1, &a, &size, &text, 0) != 0 || !text)
        return {};
    // The text is copied before its buffer, which atom_gettext allocated, is released here.
    juce::String out = juce::String::fromUTF8(text);
    sysmem_freeptr(text);
    return out;
}

// The parent takes ownership of the child, so rows are made with plain new and go away with
// clearSubItems or with their parent.
void addChild(juce::TreeViewItem *parent, juce::TreeViewItem *child) { parent->addSubItem(child); }

}  // namespace

int dictionaryview_depth(const juce::TreeViewItem *item)
{
    int depth = 0;
    for (const juce::TreeViewItem *p = item ? item->getParentItem() : nullptr; p; p = p->getParentItem())
        ++depth;
    return depth;
}

// ---- Rows ---------------------------------------------------------------------------------

int DictionaryViewItem::x0() const
{
    // Indentation is computed here because the view's own indent is set to 0. Depth 1 gives 0,
    // depth 2 gives 24 and depth 3 gives 48 pixels; the hidden root also gives 0.
    const int depth = dictionaryview_depth(this);
    return depth >= 1 ? 24 * (depth - 1) : 0;
}

void DictionaryViewItem::paintRowBackground(juce::Graphics &g, int width, int height)
{
    if (!source)
        return;
    g.setColour(getRowNumberInTree() % 2 == 0 ? source->stripeColour() : source->backgroundColour());
    // A negative start cancels the item's own offset in the tree. With left = -10 and width = 200
    // the fill is 210 wide and still ends at 200.
    const int left = getOwnerView() ? -getItemPosition(false).getX() - getOwnerView()->getIndentSize() : 0;
    g.fillRect(left, 0, width - left, height);
}

BranchItem::BranchItem(DictionaryViewSource *s, const juce::String &key, long count)
    : DictionaryViewItem(s), name(count ? key + " (" + juce::String(static_cast<juce::int64>(count)) + ")" : key)
{
    // Without this flag the drawing left of the item's start, which paintRowBackground relies on,
    // would be clipped.
    setDrawsInLeftMargin(true);
    setLinesDrawnForSubItems(false);
}

void BranchItem::paintItem(juce::Graphics &g, int width, int height)
{
    paintRowBackground(g, width, height);
    if (!source)
        return;
    // Leaves room for the triangle, which spans x0() + 9 to x0() + 18.
    const int x = x0() + 30;
    g.setColour(source->textColour());
    g.setFont(rowFont(false));
    g.drawText(name, x, 0, juce::jmax(0, width - x), height, juce::Justification::centredLeft, true);
}

void BranchItem::paintOpenCloseButton(juce::Graphics &g, const juce::Rectangle<float> &area,
                                      juce::Colour background, bool)
{
    if (!source)
        return;
    g.setColour(background);
    g.fillRect(area);
    // Covers the view's background with the row's own colour, so the stripe continues behind the
    // triangle.
    paintRowBackground(g, static_cast<int>(area.getWidth()), static_cast<int>(area.getHeight()));
    const float x = static_cast<float>(x0());
    const float m = area.getHeight() * 0.5f;
    juce::Path p;
    if (isOpen())
        p.addTriangle(x + 9.0f, m - 4.0f, x + 13.5f, m + 4.0f, x + 18.0f, m - 4.0f);
    else
        p.addTriangle(x + 10.0f, m - 4.5f, x + 17.0f, m, x + 10.0f, m + 4.5f);
    g.setColour(source->textColour());
    g.fillPath(p);
}

bool BranchItem::togglesAt(int x) const
{
    // At depth 2 x0() is 24, so clicks from 25 to 43 toggle the branch; this zone has to move
    // along with the triangle drawn in paintOpenCloseButton.
    const int left = x0();
    return x > left && x < left + 20;
}

void BranchItem::itemClicked(const juce::MouseEvent &e)
{
    if (togglesAt(e.x))
        setOpen(!isOpen());
}

void BranchItem::expandToLevel(long level)
{
    const int depth = dictionaryview_depth(this);
    for (int i = 0; i < getNumSubItems(); ++i)
        if (auto *child = dynamic_cast<BranchItem *>(getSubItem(i))) {
            // The child sits at depth + 1, so depth < level means that the child's depth is at
            // most level. This item's own state is left to the caller.
            child->setOpen(depth < level);
            child->expandToLevel(level);
        }
}

// Depth here counts from 0 for rows under the hidden root, one less than dictionaryview_depth.
// Without path, the first key is compared with branches at any depth; with path, keys[depth] must
// match at each step, so {"a", "b"} acts on "b" directly under a top-level "a". The comparison
// uses the displayed name, including a list's count, as in "items (3)".
bool BranchItem::expandKey(int depth, const std::vector<juce::String> &keys, bool open, bool path)
{
    const juce::String *match = nullptr;
    bool last = false;
    if (depth >= 0 && !keys.empty()) {
        if (!path) {
            match = &keys.front();
            last = true;
        } else if (static_cast<size_t>(depth) < keys.size()) {
            match = &keys[static_cast<size_t>(depth)];
            last = static_cast<size_t>(depth) == keys.size() - 1;
        }
    }
    if (match && *match == name && last) {
        setOpen(open);
        // A match at depth 0 has no visible ancestors to change and does not end the search, so
        // without path, deeper branches of the same name can still be reached.
        if (depth != 0) {
            // Every ancestor below the hidden root follows.
            for (juce::TreeViewItem *p = getParentItem(); p && p->getParentItem(); p = p->getParentItem())
                p->setOpen(open);
            return true;
        }
    } else if (match && *match != name && path) {
        // A wrong name on the path rules out the whole subtree, but the caller goes on with the
        // next sibling.
        return false;
    }
    for (int i = 0; i < getNumSubItems(); ++i)
        if (auto *child = dynamic_cast<BranchItem *>(getSubItem(i)))
            if (child->expandKey(depth + 1, keys, open, path))
                return true;
    return false;
}

// An object value must be an atomarray: valueText casts it to one, and the destructor frees
// whatever object the atom holds. Plain atoms are simply copied.
LeafItem::LeafItem(DictionaryViewSource *s, const juce::String &key, const t_atom &v)
    : DictionaryViewItem(s), name(key), value(v)
{
    setDrawsInLeftMargin(true);
    if (atom_gettype(&value) == A_OBJ && atom_getobj(&value) &&
        object_classname_compare(atom_getobj(&value), gensym("atomarray")))
        atom_setobj(&value, atomarray_duplicate(static_cast<t_atomarray *>(atom_getobj(&value))));
}

LeafItem::~LeafItem()
{
    if (atom_gettype(&value) == A_OBJ && atom_getobj(&value))
        object_free(atom_getobj(&value));
}

juce::String LeafItem::valueText() const
{
    if (atom_gettype(&value) == A_OBJ) {
        auto *array = static_cast<t_atomarray *>(atom_getobj(&value));
        long ac = 0;
        t_atom *av = nullptr;
        if (!array || atomarray_getatoms(array, &ac, &av) != 0)
            return {};
        juce::StringArray parts;
        for (long i = 0; i < ac; ++i)
            parts.add(atomText(av[i]));
        return parts.joinIntoString(" ");
    }
    return atomText(value);
}

void LeafItem::paintItem(juce::Graphics &g, int width, int height)
{
    paintRowBackground(g, width, height);
    if (!source)
        return;
    const int x = x0() + 5;
    const juce::String label = name + ": ";
    const juce::Font plain = rowFont(false);
    g.setColour(source->textColour());
    g.setFont(plain);
    g.drawText(label, x, 0, juce::jmax(0, width - x), height, juce::Justification::centredLeft, true);
    // The bold value starts where the plain label ends, so the label must be measured in the same
    // font it was drawn with.
    const int vx = x + juce::roundToInt(plain.getStringWidthFloat(label));
    g.setFont(rowFont(true));
    g.drawText(valueText(), vx, 0, juce::jmax(0, width - vx), height, juce::Justification::centredLeft, true);
}

// ---- The component ------------------------------------------------------------------------

DictionaryViewComponent::DictionaryViewComponent(DictionaryViewSource *s)
    : source(s), root(std::make_unique<BranchItem>(s, "root", 0))
{
    showTreeView();
    // The root itself is never shown, but its children appear only while it is open.
    root->setOpen(true);
    regenerateTree();
}

DictionaryViewComponent::~DictionaryViewComponent()
{
    // The tree view lets go of the root before the root and its rows go.
    if (tree)
        tree->setRootItem(nullptr);
    tree.reset();
    root.reset();
}

void DictionaryViewComponent::showTreeView()
{
    if (tree) {
        // A root item can belong to one view at a time, so the old view must release it before the
        // new one takes it. The rows survive the swap.
        tree->setRootItem(nullptr);
        removeChildComponent(tree.get());
    }
    tree = std::make_unique<juce::TreeView>(juce::String());
    tree->setIndentSize(0);
    // Newly built branches start open, so a rebuild does not keep what was folded before.
    tree->setDefaultOpenness(true);
    tree->setRootItem(root.get());
    tree->setRootItemVisible(false);
    tree->setMultiSelectEnabled(false);
    addAndMakeVisible(*tree);
    resized();
}

void DictionaryViewComponent::regenerateTree()
{
    KIV_ASSERT_MAIN_THREAD();
    root->clearSubItems();
    t_symbol *name = source ? source->boundName() : nullptr;
    // A null or empty name, or one with no registered dictionary, leaves the tree empty.
    if (name && name->s_name[0]) {
        if (t_dictionary *copy = dictobj_findregistered_clone(name)) {
            addDictionaryToItem(copy, root.get());
            // Safe to release at this point since names were copied into strings and leaves
            // duplicated their arrays.
            object_free(copy);
        }
    }
    root->treeHasChanged();
    if (tree)
        if (auto *viewport = tree->getViewport())
            viewport->setViewPosition(0, 0);
}

void DictionaryViewComponent::addDictionaryToItem(t_dictionary *d, juce::TreeViewItem *parent)
{
    long count = 0;
    t_symbol **keys = nullptr;
    if (!d || dictionary_getkeys_ordered(d, &count, &keys) != 0)
        return;
    for (long i = 0; i < count; ++i) {
        t_atom a;
        // A key that can't be read is skipped and the remaining keys still get rows.
        if (!keys[i] || dictionary_getatom(d, keys[i], &a) != 0)
            continue;
        const juce::String key = juce::String::fromUTF8(keys[i]->s_name);
        if (isPlain(a)) {
            addChild(parent, new LeafItem(source, key, a));
        } else if (atom_gettype(&a) == A_OBJ && atom_getobj(&a)) {
            auto *o = static_cast<t_object *>(atom_getobj(&a));
            if (object_classname_compare(o, gensym("dictionary"))) {
                auto *branch = new BranchItem(source, key, 0);
                addChild(parent, branch);
                addDictionaryToItem(reinterpret_cast<t_dictionary *>(o), branch);
            } else if (object_classname_compare(o, gensym("atomarray"))) {
                addAtomArrayToItem(reinterpret_cast<t_atomarray *>(o), key, parent);
            } else {
                // An object of another class gets a warning and no row here, whereas inside a list
                // addAtomArrayToItem shows it as text.
                t_symbol *cls = object_classname(o);
                warn("unknown dictionary element type %s", cls ? cls->s_name : "");
            }
        }
    }
    if (keys)
        dictionary_freekeys(d, count, keys);
}

void DictionaryViewComponent::addAtomArrayToItem(t_atomarray *array, const juce::String &key,
                                                 juce::TreeViewItem *parent)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (!array || atomarray_getatoms(array, &ac, &av) != 0)
        return;
    // One object among the atoms decides the form. The list 1 2 3 becomes a single leaf "key: 1 2
    // 3", and an empty list a leaf with no value text; a list of 5, a dictionary and 7 becomes the
    // branch "key (3)" with rows 1, 2 and 3.
    bool objects = false;
    for (long i = 0; i < ac && !objects; ++i)
        objects = atom_gettype(av + i) == A_OBJ;
    if (!objects) {
        t_atom whole;
        // The atom only borrows the array; the leaf makes its own duplicate.
        atom_setobj(&whole, array);
        addChild(parent, new LeafItem(source, key, whole));
        return;
    }
    auto *branch = new BranchItem(source, key, ac);
    addChild(parent, branch);
    for (long i = 0; i < ac; ++i) {
        // Positions start at 1 and follow the index in the list, so a skipped atom leaves a gap
        // instead of renumbering the rows after it.
        const juce::String position(static_cast<juce::int64>(i + 1));
        const t_atom &a = av[i];
        if (isPlain(a)) {
            addChild(branch, new LeafItem(source, position, a));
            continue;
        }
        if (atom_gettype(&a) != A_OBJ)
            continue;
        auto *o = static_cast<t_object *>(atom_getobj(&a));
        if (!o) {
            addChild(branch, new LeafItem(source, position, symbolAtom("<empty>")));
        } else if (object_classname_compare(o, gensym("dictionary"))) {
            auto *inner = new BranchItem(source, position, 0);
            addChild(branch, inner);
            addDictionaryToItem(reinterpret_cast<t_dictionary *>(o), inner);
        } else if (object_classname_compare(o, gensym("atomarray"))) {
            // The position serves as the key, so a nested list of 4 and 5 in second place reads
            // "2: 4 5".
            addAtomArrayToItem(reinterpret_cast<t_atomarray *>(o), position, branch);
        } else if (object_classname_compare(o, gensym("string"))) {
            addChild(branch, new LeafItem(source, position,
                                          symbolAtom(cut(string_getptr(reinterpret_cast<t_string *>(o))))));
        } else {
            t_symbol *cls = object_classname(o);
            const std::string text = std::string("<") + (cls ? cls->s_name : "") + ">";
            addChild(branch, new LeafItem(source, position, symbolAtom(cut(text.c_str()))));
        }
    }
}

std::vector<juce::String> DictionaryViewComponent::splitKeyPath(const char *text)
{
    // The result has at least one part: null or "" gives one empty string, "a::b" gives "a" and
    // "b", and "a::" gives "a" and an empty string.
    std::vector<juce::String> parts;
    const std::string all(text ? text : "");
    size_t start = 0;
    for (;;) {
        const size_t at = all.find("::", start);
        const std::string part = all.substr(start, at == std::string::npos ? std::string::npos : at - start);
        parts.push_back(juce::String::fromUTF8(part.substr(0, kMaxKeyPart).c_str()));
        if (at == std::string::npos)
            break;
        start = at + 2;
    }
    return parts;
}

void DictionaryViewComponent::expandLevel(long level)
{
    for (int i = 0; i < root->getNumSubItems(); ++i)
        if (auto *branch = dynamic_cast<BranchItem *>(root->getSubItem(i))) {
            // Top-level branches have depth 1, so level 1 opens just these, level 2 also their
            // child branches, and 0 or less closes them all. Calling expandToLevel on the root
            // alone would do the same.
            branch->setOpen(level > 0);
            branch->expandToLevel(level);
        }
}

void DictionaryViewComponent::expandKeys(const std::vector<juce::String> &keys, bool open, bool path)
{
    // Starting at -1 keeps the root from being matched and puts its children at depth 0, the index
    // of the first key.
    root->expandKey(-1, keys, open, path);
}

void DictionaryViewComponent::resized()
{
    if (tree)
        tree->setBounds(getLocalBounds());
}

void DictionaryViewComponent::paint(juce::Graphics &g)
{
    // Fills the area that no row covers, such as the space below the last one.
    if (source)
        g.fillAll(source->backgroundColour());
}
