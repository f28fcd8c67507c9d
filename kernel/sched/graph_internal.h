// Cross-file internals of the dependency graph: the class set-up steps that
// obex_init runs.
#ifndef KIV_KERNEL_SCHED_GRAPH_INTERNAL_H
#define KIV_KERNEL_SCHED_GRAPH_INTERNAL_H

// Registers the "multinode", "multiedge" and "multigraph_scheduler" classes
// (nobox). obex_init, main thread; later calls do nothing. The constructors
// call it too, so the classes exist even before obex_init.
void multinode_init();
// Registers the "graph" class (nobox); the same rules.
void multigraph_initclass();

#endif
