// The class finder: a list of category nodes sorted by name without regard
// to letter case, each with its class names sorted the same way. Both kinds
// of list are read-only lists (no locking): the finder is filled and read
// on the main thread. Nodes and lists last for the run.
#include "plugins/classfinder.h"

#include <strings.h>

#include "kiv/linklist.h"
#include "kiv/post.h"
#include "kiv/sysmem.h"

namespace {

struct finder_node {
    t_symbol *category;
    t_linklist *classes;  // of class-name symbols
};

struct FinderState {
    // Made on the first addition; main thread only.
    t_linklist *nodes = nullptr;
};

FinderState s_finder;

t_linklist *readonly_list(long flags)
{
    t_linklist *list = linklist_new();
    if (list) {
        linklist_readonly(list, 1);
        linklist_flags(list, flags);
    }
    return list;
}

// Sorting: a name goes in front of the first one it sorts before, so equal
// names keep the order they came in.
long symbol_before(void *a, void *b)
{
    return strcasecmp(static_cast<t_symbol *>(a)->s_name, static_cast<t_symbol *>(b)->s_name) < 0;
}

long node_before(void *a, void *b)
{
    return symbol_before(static_cast<finder_node *>(a)->category, static_cast<finder_node *>(b)->category);
}

long node_is(void *node, void *category) { return static_cast<finder_node *>(node)->category == category; }

finder_node *node_find(t_symbol *category)
{
    void *node = nullptr;
    if (!s_finder.nodes || linklist_findfirst(s_finder.nodes, &node, node_is, category) < 0)
        return nullptr;
    return static_cast<finder_node *>(node);
}

finder_node *node_make(t_symbol *category)
{
    if (!s_finder.nodes && !(s_finder.nodes = readonly_list(LINKLIST_FLAG_KEEP)))
        return nullptr;
    auto *node = reinterpret_cast<finder_node *>(sysmem_newptr(sizeof(finder_node)));
    if (!node)
        return nullptr;
    *node = {category, readonly_list(LINKLIST_FLAG_DATA)};
    if (!node->classes || linklist_insert_sorted(s_finder.nodes, node, node_before) < 0) {
        if (node->classes)
            linklist_free(node->classes);
        sysmem_freeptr(node);
        return nullptr;
    }
    return node;
}

}  // namespace

void finder_symaddclass(t_object *, t_symbol *category, t_symbol *classname)
{
    if (!category || !classname)
        return;
    finder_node *node = node_find(category);
    if (!node && !(node = node_make(category)))
        return;
    linklist_insert_sorted(node->classes, classname, symbol_before);
}

void finder_getclasses(t_symbol *category, long *count, t_symbol ***classes)
{
    finder_node *node = node_find(category);
    long n = node ? static_cast<long>(linklist_getsize(node->classes)) : 0;
    t_symbol **block = nullptr;
    if (n && classes) {
        block = reinterpret_cast<t_symbol **>(sysmem_newptr(static_cast<t_ptr_size>(n) * sizeof(t_symbol *)));
        n = block ? static_cast<long>(linklist_makearray(node->classes, reinterpret_cast<void **>(block), n)) : 0;
    }
    if (count)
        *count = n;
    if (classes)
        *classes = block;
}

void finder_test()
{
    for (long i = 0; s_finder.nodes && i < linklist_getsize(s_finder.nodes); ++i) {
        auto *node = static_cast<finder_node *>(linklist_getindex(s_finder.nodes, i));
        post("cat: %s", node->category->s_name);
        for (long k = 0; k < linklist_getsize(node->classes); ++k)
            post(" %s", static_cast<t_symbol *>(linklist_getindex(node->classes, k))->s_name);
    }
}
