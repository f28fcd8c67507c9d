// Registration of the expression objects "expr" and "if": run once at
// start-up on the main thread, by the built-in objects' registration.
#ifndef KIV_OBJECTS_EXPR_EXPR_H
#define KIV_OBJECTS_EXPR_EXPR_H

// Makes and registers the "expr" box class.
void expr_initclass();
// Makes and registers the "if" box class.
void ifthen_initclass();

#endif
