/*
 * expr.h: expressions for plug-ins.
 *
 * An expression is one line of the expression language that the "expr" box
 * speaks ("$i1 * 2 + sin($f2)", "tab[$i1] / size(\"tab\")"): integers,
 * floats and symbols, up to nine inlet values ($i1..$i9, $f1.., $s1..),
 * named tables and a fixed set of functions. expr_new compiles one from
 * atoms once; expr_eval evaluates it as often as needed.
 *
 * Threads: expr_new runs on the main thread (compiling shares one
 * process-wide cursor). expr_eval runs on any thread, allocates nothing and
 * takes no lock; one expression must not be evaluated on two threads at
 * once.
 */
#ifndef KIV_EXPR_H
#define KIV_EXPR_H

#include "kiv/atom.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct object;

/* Compiles the atoms (written out as text, at most 255 characters) into a
 * new expression object of the class "expr", without inlets or outlet. When
 * types is not null (nine atoms), the type code of types[i] tells how
 * position i (inlet i + 1) is read: 0 not at all, 1 integer ($iN), 2 float
 * ($fN), 3 symbol ($sN), 4 signal ($~N); their values are left alone. The
 * caller owns the object (freeobject). Null after a compile error, which is
 * posted, followed by the error "bad expression %s" with the text; an
 * empty text gives only the second. */
KIV_EXPORT struct object *expr_new(long argc, t_atom *argv, t_atom *types) KIV_NOEXCEPT;

/* Places argv[i] into position i for i below argc when its type suits the
 * position (an integer atom for an integer position, a float for a float
 * one, a symbol for a symbol one; others leave the position as it was);
 * positions from argc on are set to the integer 0 and take only integers
 * from then on. Evaluates and writes the result into *result: an integer,
 * float or symbol atom. 1 on success; 0 when the evaluation failed (its
 * error is posted; *result is untouched) or, with the error "invalid object
 * for expr_eval", when x is not an expression. */
KIV_EXPORT long expr_eval(struct object *x, long argc, t_atom *argv, t_atom *result) KIV_NOEXCEPT;

KIV_END_C

#endif
