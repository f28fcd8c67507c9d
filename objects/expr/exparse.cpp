// The expression language's matcher and parser. The matcher pairs brackets,
// tells unary minus from subtraction and turns names into table references
// and function calls; the parser rewrites the infix tokens into a prefix
// node list by splitting each stretch at its rightmost weakest operator, so
// every binary operator is left-associative.
//
// While a part of a stretch is parsed, the token that ends it (the operator
// split at, a group's closing bracket) is made an end token for the time
// and restored afterwards.
#include <cstring>

#include "kiv/post.h"
#include "kiv/symbol.h"
#include "objects/expr/expr_internal.h"

namespace {

bool is_op(const t_ex_ex *t, t_atom_long code) { return t->type == EX_OP && t->w.v == code; }

// ---- Matching -------------------------------------------------------------------------

// A "-" is negation at the start of a stretch or after an operator other
// than a closing bracket.
void match_minus(t_ex_ex *t, const t_ex_ex *first)
{
    const t_ex_ex *before = t - 1;
    if (t == first || (before->type == EX_OP && before->w.v != EX_OP_RP && before->w.v != EX_OP_RB))
        t->w.v = EX_OP_NEG;
}

// A name followed by "[" names a table, followed by "(" a function.
bool match_name(t_expr *x, t_ex_ex *t)
{
    const char *name = t->w.name;
    int n = static_cast<int>(ex_namelength(name));
    if (is_op(t + 1, EX_OP_LB)) {
        t_symbol *s = ex_getsym(name);
        if (!s) {
            object_error(&x->ob, "problems with ex_getsym");
            return false;
        }
        t->type = EX_TABLE;
        t->w.s = s;
        return true;
    }
    if (is_op(t + 1, EX_OP_LP)) {
        for (const t_ex_func *f = g_ex_funcs; f->name; f++) {
            if (std::strlen(f->name) == static_cast<size_t>(n) && std::memcmp(f->name, name, n) == 0) {
                t->type = EX_FUNC;
                t->w.fn = f;
                return true;
            }
        }
        object_error(&x->ob, "function %.*s not found", n, name);
        return false;
    }
    object_error(&x->ob, "bad string \"%.*s\"", n, name);
    return false;
}

// The closing bracket of the group that t opens, or null after an error;
// the opener becomes the group.
t_ex_ex *match_group(t_expr *x, t_ex_ex *t)
{
    bool paren = t->w.v == EX_OP_LP;
    t_ex_ex *closer = ex_match(x, t + 1, paren ? EX_OP_RP : EX_OP_RB);
    if (!closer)
        return nullptr;
    t->type = paren ? EX_PARENS : EX_BRACKETS;
    t->w.match = closer;
    return closer;
}

}  // namespace

t_ex_ex *ex_match(t_expr *x, t_ex_ex *first, t_atom_long closer)
{
    for (t_ex_ex *t = first;; t++) {
        switch (t->type) {
        case EX_END:
            if (!closer)
                return t;
            object_error(&x->ob, "open %s not matched", closer == EX_OP_RP ? "parenthesis" : "bracket");
            return nullptr;
        case EX_INT:
        case EX_FLOAT:
        case EX_SYMBOL:
        case EX_SYMINLET:
        case EX_INLET_INT:
        case EX_INLET_FLOAT:
        case EX_INLET_SYM:
        case EX_INLET_SIGNAL:
            break;
        case EX_NAME:
            if (!match_name(x, t))
                return nullptr;
            break;
        case EX_OP:
            if (t->w.v == EX_OP_LP || t->w.v == EX_OP_LB) {
                t = match_group(x, t);
                if (!t)
                    return nullptr;
            } else if (t->w.v == EX_OP_RP || t->w.v == EX_OP_RB) {
                // A stray closer at the outermost level is the parser's to refuse.
                if (!closer)
                    break;
                if (t->w.v != closer) {
                    object_error(&x->ob, "parenthesis or brackets not matched");
                    return nullptr;
                }
                return t;
            } else if (t->w.v == EX_OP_SUB) {
                match_minus(t, first);
            }
            break;
        case EX_TABLE:
        case EX_FUNC:
        case EX_PARENS:
        case EX_BRACKETS:
            object_error(&x->ob, "ex_match: unexpected type, %ld", t->type);
            return nullptr;
        default:
            object_error(&x->ob, "ex_match: bad type\n");
            return nullptr;
        }
    }
}

namespace {

// ---- Parsing --------------------------------------------------------------------------

// Reports a parse error and lists the tokens of the stretch that failed.
t_ex_ex *parse_fail(const t_ex_ex *stretch)
{
    ex_print(stretch);
    return nullptr;
}

// The token behind the term at t.
t_ex_ex *term_end(t_ex_ex *t)
{
    switch (t->type) {
    case EX_PARENS:
    case EX_BRACKETS:
        return t->w.match + 1;
    case EX_TABLE:
    case EX_INLET_SYM:
    case EX_FUNC:
        return t[1].w.match + 1;
    default:
        return t + 1;
    }
}

// Parses the inside of the group at t (its closer made an end for the
// time) with the argument counter given.
t_ex_ex *parse_inside(t_expr *x, t_ex_ex *t, t_ex_ex *out, long *argc)
{
    t_ex_ex *closer = t->w.match;
    t_ex_ex saved = *closer;
    closer->type = EX_END;
    out = ex_parse(x, t + 1, out, argc);
    *closer = saved;
    return out;
}

// A function call: its node, then each argument's subtree.
t_ex_ex *parse_call(t_expr *x, t_ex_ex *t, t_ex_ex *out)
{
    const t_ex_func *f = t->w.fn;
    t_ex_ex *parens = t + 1;
    if (parens->w.match == parens + 1) {
        object_error(&x->ob, "missing argument");
        return parse_fail(t);
    }
    *out++ = *t;
    long commas = 0;
    out = parse_inside(x, parens, out, &commas);
    if (out && commas + 1 != f->nargs) {
        object_error(&x->ob, "function \"%s\" needs %ld arguments", f->name, f->nargs);
        return parse_fail(t);
    }
    return out;
}

// A stretch of one term.
t_ex_ex *parse_term(t_expr *x, t_ex_ex *t, t_ex_ex *out)
{
    switch (t->type) {
    case EX_PARENS:
    case EX_BRACKETS:
        if (t->w.match == t + 1) {
            object_error(&x->ob, "empty \"%s\"", t->type == EX_PARENS ? "()" : "[]");
            return parse_fail(t);
        }
        return parse_inside(x, t, out, nullptr);
    case EX_TABLE:
    case EX_INLET_SYM:
        if (t[1].w.match == t + 2) {
            object_error(&x->ob, "empty \"%s\"", "[]");
            return parse_fail(t);
        }
        *out++ = *t;
        return parse_inside(x, t + 1, out, nullptr);
    case EX_FUNC:
        return parse_call(x, t, out);
    default:
        *out++ = *t;
        return out;
    }
}

// What the scan of a stretch found: its terms and the operator to split at.
struct Scan {
    long terms = 0;
    t_ex_ex *weakest = nullptr;
};

// Checks one term of a stretch while scanning it: false after an error.
bool scan_term(t_expr *x, t_ex_ex *t, const t_ex_ex *first, long *argc)
{
    switch (t->type) {
    case EX_INT:
    case EX_FLOAT:
    case EX_INLET_INT:
    case EX_INLET_FLOAT:
    case EX_INLET_SIGNAL:
    case EX_PARENS:
    case EX_BRACKETS:
        return true;
    case EX_SYMBOL:
    case EX_SYMINLET:
        if (!argc)
            object_error(&x->ob, "symbols allowed for functions only");
        return argc != nullptr;
    case EX_TABLE:
    case EX_INLET_SYM:
        if (t[1].type != EX_BRACKETS)
            object_error(&x->ob, "tables need left bracket");
        return t[1].type == EX_BRACKETS;
    case EX_FUNC:
        if (t[1].type != EX_PARENS)
            object_error(&x->ob, "ex_parse: no parenthesis\n");
        return t[1].type == EX_PARENS;
    case EX_OP:
        // A closing bracket the matcher let pass has no opener.
        if (t->w.v == EX_OP_RP || t->w.v == EX_OP_RB) {
            object_error(&x->ob, "parenthesis or brackets not matched");
            return false;
        }
        if (t->w.v == EX_OP_COMMA) {
            if (!argc || t == first || t[1].type == EX_END) {
                object_error(&x->ob, "illegal comma");
                return false;
            }
        } else if (t[1].type == EX_END) {
            object_error(&x->ob, "missing operand");
            return false;
        }
        return true;
    default:
        object_error(&x->ob, "ex_parse: type = 0x%lx\n", static_cast<unsigned long>(t->type));
        return false;
    }
}

bool scan_stretch(t_expr *x, t_ex_ex *first, long *argc, Scan &scan)
{
    for (t_ex_ex *t = first; t->type != EX_END; t = term_end(t)) {
        if (!scan_term(x, t, first, argc))
            return false;
        scan.terms++;
        // Among equals the later one wins: operators associate to the left.
        if (t->type == EX_OP && (!scan.weakest || ex_priority(t->w.v) <= ex_priority(scan.weakest->w.v)))
            scan.weakest = t;
    }
    return true;
}

// A stretch split at its weakest operator: the operator's node (a comma
// counts an argument instead), the part before it, the part behind it.
t_ex_ex *parse_split(t_expr *x, t_ex_ex *first, t_ex_ex *op, t_ex_ex *out, long *argc)
{
    if (op == first) {
        object_error(&x->ob, "missing operand");
        return parse_fail(first);
    }
    if (op->w.v == EX_OP_COMMA)
        (*argc)++;
    else
        *out++ = *op;
    t_ex_ex saved = *op;
    op->type = EX_END;
    out = ex_parse(x, first, out, argc);
    *op = saved;
    if (!out)
        return nullptr;
    // A unary operator with an operand on its left ("a ! b") would leave
    // the right operand unread: refuse it rather than compute the wrong thing.
    if (ex_unary(op->w.v)) {
        object_error(&x->ob, "ex_parse: unary operator should be first");
        return parse_fail(first);
    }
    return ex_parse(x, op + 1, out, argc);
}

}  // namespace

t_ex_ex *ex_parse(t_expr *x, t_ex_ex *first, t_ex_ex *out, long *argc)
{
    Scan scan;
    if (!scan_stretch(x, first, argc, scan))
        return parse_fail(first);
    // An empty text compiles to nothing, silently.
    if (scan.terms == 0)
        return nullptr;
    if (scan.terms == 1)
        return parse_term(x, first, out);
    t_ex_ex *op = scan.weakest;
    if (!op) {
        object_error(&x->ob, "missing operation");
        return parse_fail(first);
    }
    if (scan.terms == 2) {
        if (op != first) {
            object_error(&x->ob, "ex_parse: unary operator should be first");
            return parse_fail(first);
        }
        if (!ex_unary(op->w.v)) {
            object_error(&x->ob, "not a unary operator");
            return parse_fail(first);
        }
        *out++ = *op;
        return ex_parse(x, op + 1, out, argc);
    }
    return parse_split(x, first, op, out, argc);
}

// ---- Listing ----------------------------------------------------------------------------

namespace {

const char *op_text(t_atom_long op)
{
    switch (op) {
    case EX_OP_SEMI: return ";";
    case EX_OP_COMMA: return ",";
    case EX_OP_LOR: return "||";
    case EX_OP_LAND: return "&&";
    case EX_OP_OR: return "|";
    case EX_OP_XOR: return "^";
    case EX_OP_AND: return "&";
    case EX_OP_NE: return "!=";
    case EX_OP_EQ: return "==";
    case EX_OP_GE: return ">=";
    case EX_OP_GT: return ">";
    case EX_OP_LE: return "<=";
    case EX_OP_LT: return "<";
    case EX_OP_SR: return ">>";
    case EX_OP_SL: return "<<";
    case EX_OP_SUB: return "-";
    case EX_OP_ADD: return "+";
    case EX_OP_MOD: return "%";
    case EX_OP_DIV: return "/";
    case EX_OP_MUL: return "*";
    case EX_OP_NEG: return "-";
    case EX_OP_NOT: return "~";
    case EX_OP_LNOT: return "!";
    case EX_OP_RB: return "]";
    case EX_OP_LB: return "[";
    case EX_OP_RP: return ")";
    case EX_OP_LP: return "(";
    default: return nullptr;
    }
}

void print_token(const t_ex_ex *t)
{
    switch (t->type) {
    case EX_INT: post("%lld ", static_cast<long long>(t->w.v)); break;
    case EX_FLOAT: post("%f ", t->w.f); break;
    case EX_OP:
        if (const char *text = op_text(t->w.v))
            post("%s", text);
        else
            post("ex_print: bad op 0x%lx", static_cast<unsigned long>(t->w.v));
        break;
    case EX_NAME: post("%.*s ", static_cast<int>(ex_namelength(t->w.name)), t->w.name); break;
    case EX_TABLE:
    case EX_SYMBOL:
        post(t->type == EX_TABLE ? "%s " : "\"%s\" ", t->w.s->s_name);
        break;
    case EX_FUNC: post("%s ", t->w.fn->name); break;
    case EX_INLET_INT: post("$i%lld ", static_cast<long long>(t->w.v)); break;
    case EX_INLET_FLOAT: post("$f%lld ", static_cast<long long>(t->w.v)); break;
    case EX_INLET_SYM: post("$s%lld ", static_cast<long long>(t->w.v)); break;
    case EX_INLET_SIGNAL: post("$~%lld ", static_cast<long long>(t->w.v)); break;
    case EX_SYMINLET: post("\"$s%lld\" ", static_cast<long long>(t->w.v)); break;
    case EX_PARENS: post("("); break;
    case EX_BRACKETS: post("["); break;
    default: post("ex_print: bad type 0x%lx", static_cast<unsigned long>(t->type)); break;
    }
}

}  // namespace

void ex_print(const t_ex_ex *first)
{
    const t_ex_ex *t = first;
    for (; t->type != EX_END; t++)
        print_token(t);
    post("%s", "");
}
