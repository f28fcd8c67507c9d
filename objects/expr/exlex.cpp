// The expression language's lexer: cutting one line of text into tokens
// (numbers, operators, inlet references, quoted symbols and names), and the
// compiler's driver that runs the lexer, the matcher and the parser for one
// holder.
//
// The lexer reads from one process-wide cursor, set for the length of one
// compile: compiling happens when an object is made, on the main thread, so
// only one text is ever being lexed.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernel/base/kiv_assert.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "objects/expr/expr_internal.h"

namespace {

// s_ex_str: where the lexer reads next; null outside a compile.
const char *s_ex_str = nullptr;

// The token list starts with room for this many tokens and grows by as many.
constexpr long kTokenStep = 200;

bool ex_isdigit(char c) { return c >= '0' && c <= '9'; }
bool ex_ishexletter(char c) { return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool ex_isnamechar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || ex_isdigit(c) || c == '_' || c == '#';
}

// ---- Numbers ------------------------------------------------------------------------

// Hexadecimal digits after "0x"; a value beyond 64 bits saturates (all bits
// set), as the kernel's own text reader does.
const char *atoif_hex(const char *text, t_ex_ex *tok)
{
    uint64_t value = 0;
    const char *p = text + 2;
    for (;; p++) {
        char c = *p;
        int digit;
        if (ex_isdigit(c))
            digit = c - '0';
        else if (ex_ishexletter(c))
            digit = (c | 0x20) - 'a' + 10;
        else
            break;
        value = value > (UINT64_MAX >> 4) ? UINT64_MAX : (value << 4) | static_cast<uint64_t>(digit);
    }
    if (*p == '.') {
        error("expr: syntax error %s", text);
        return nullptr;
    }
    tok->type = EX_INT;
    tok->w.v = static_cast<t_atom_long>(value);
    return p;
}

// The decimal float of digits and one point, read in the C locale. A value
// beyond the double range is infinite, one below it zero, as "%lf" reads
// them.
double atoif_float(const char *text, const char *end)
{
    double value = 0.0;
    auto result = std::from_chars(text, end, value);
    if (result.ec == std::errc::result_out_of_range) {
        bool whole = false;
        for (const char *p = text; p < end && *p != '.'; p++)
            whole = whole || *p != '0';
        value = whole ? HUGE_VAL : 0.0;
    }
    return value;
}

// Reads one number at the text into the token: the position behind it, or
// null after reporting a syntax error (through the general error report:
// the holder is not known here). Decimal integers beyond 64 bits saturate.
const char *atoif(const char *text, t_ex_ex *tok)
{
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return atoif_hex(text, tok);
    uint64_t value = 0;
    bool point = false;
    const char *p = text;
    for (;; p++) {
        if (ex_isdigit(*p)) {
            uint64_t digit = static_cast<uint64_t>(*p - '0');
            constexpr uint64_t limit = INT64_MAX;
            value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
        } else if (*p == '.') {
            if (point) {
                error("expr: syntax error %s", text);
                return nullptr;
            }
            point = true;
        } else {
            break;
        }
    }
    if (ex_ishexletter(*p)) {
        error("expr: syntax error %s", text);
        return nullptr;
    }
    if (point) {
        tok->type = EX_FLOAT;
        tok->w.f = atoif_float(text, p);
    } else {
        tok->type = EX_INT;
        tok->w.v = static_cast<t_atom_long>(value);
    }
    return p;
}

int getoken(t_expr *x, t_ex_ex *tok);

// ---- Operators --------------------------------------------------------------------------

struct OpText {
    char first;
    char second;          // 0: a one-character operator
    t_atom_long code;
};

// Two-character forms first, so the longest operator wins.
constexpr OpText kOperators[] = {
    {'!', '=', EX_OP_NE},  {'&', '&', EX_OP_LAND}, {'<', '=', EX_OP_LE}, {'<', '<', EX_OP_SL},
    {'=', '=', EX_OP_EQ},  {'>', '=', EX_OP_GE},   {'>', '>', EX_OP_SR}, {'|', '|', EX_OP_LOR},
    {'!', 0, EX_OP_LNOT},  {'%', 0, EX_OP_MOD},    {'&', 0, EX_OP_AND},  {'(', 0, EX_OP_LP},
    {')', 0, EX_OP_RP},    {'*', 0, EX_OP_MUL},    {'+', 0, EX_OP_ADD},  {',', 0, EX_OP_COMMA},
    {'-', 0, EX_OP_SUB},   {'/', 0, EX_OP_DIV},    {'<', 0, EX_OP_LT},   {'>', 0, EX_OP_GT},
    {'[', 0, EX_OP_LB},    {']', 0, EX_OP_RB},     {'^', 0, EX_OP_XOR},  {'|', 0, EX_OP_OR},
    {'~', 0, EX_OP_NOT},
};

// An operator at p: 1 and the token when there is one, 0 when p holds no
// operator, -1 after an error.
int getoken_operator(t_expr *x, const char *p, t_ex_ex *tok)
{
    if (*p == ';') {
        object_error(&x->ob, "expr: ';' not implemented\n");
        return -1;
    }
    for (const OpText &op : kOperators) {
        if (op.first != *p || (op.second && op.second != p[1]))
            continue;
        tok->type = EX_OP;
        tok->w.v = op.code;
        s_ex_str = p + (op.second ? 2 : 1);
        return 1;
    }
    if (*p == '=') {
        object_error(&x->ob, " =");
        return -1;
    }
    return 0;
}

// ---- Inlet references -------------------------------------------------------------------

long inlet_kind(char c)
{
    switch (c) {
    case 'i':
    case 'I':
        return EX_INLET_INT;
    case 'f':
    case 'F':
        return EX_INLET_FLOAT;
    case 's':
    case 'S':
        return EX_INLET_SYM;
    case '~':
        return EX_INLET_SIGNAL;
    default:
        return EX_END;
    }
}

// "$i3" and its kin at p (the "$"): the token, with the holder's inlet
// record taking the kind of the first reference to its position.
int getoken_inlet(t_expr *x, const char *p, t_ex_ex *tok)
{
    long kind = inlet_kind(p[1]);
    if (kind == EX_END || !ex_isdigit(p[2])) {
        object_error(&x->ob, "syntax error %s", p);
        return 1;
    }
    t_ex_ex number;
    const char *end = atoif(p + 2, &number);
    if (!end)
        return 1;
    if (number.type != EX_INT) {
        object_error(&x->ob, "syntax error %s", p);
        return 1;
    }
    if (number.w.v < 1 || number.w.v > EX_INLETS) {
        object_error(&x->ob, "inlet out of range: %s", p + 2);
        return 1;
    }
    t_ex_ex &record = x->inlets[number.w.v - 1];
    if (record.type == EX_END) {
        record.type = kind;
    } else if (record.type != kind) {
        object_error(&x->ob, "inlets can only have one type: %s", p);
        return 1;
    }
    tok->type = kind;
    tok->w.v = number.w.v - 1;
    s_ex_str = end;
    return 0;
}

// ---- Quoted symbols ---------------------------------------------------------------------

// A quoted symbol at p (the opening quote): exactly one name or "$sN"
// between two quotes.
int getoken_quoted(t_expr *x, const char *p, t_ex_ex *tok)
{
    if (p[1] == '"' || p[1] == 0) {
        object_error(&x->ob, "empty symbol: %s", p);
        return 1;
    }
    s_ex_str = p + 1;
    t_ex_ex inner;
    if (getoken(x, &inner))
        return 1;
    if (inner.type == EX_INLET_SYM) {
        tok->type = EX_SYMINLET;
        tok->w.v = inner.w.v;
    } else if (inner.type == EX_NAME) {
        t_symbol *s = ex_getsym(inner.w.name);
        if (!s) {
            object_error(&x->ob, "getoken: problms with ex_getsym");
            return 1;
        }
        tok->type = EX_SYMBOL;
        tok->w.s = s;
    } else {
        object_error(&x->ob, "bad symbol name: %s", p + 1);
        return 1;
    }
    if (*s_ex_str != '"') {
        object_error(&x->ob, "missing '\"'");
        return 1;
    }
    s_ex_str++;
    return 0;
}

// Reads one token at the cursor and moves the cursor behind it: 0, or 1
// after reporting an error.
int getoken(t_expr *x, t_ex_ex *tok)
{
    const char *p = s_ex_str;
    if (!p) {
        object_error(&x->ob, "getoken: expression string not set\n");
        return 1;
    }
    while (*p == ' ' || *p == '\t')
        p++;
    tok->w.v = 0;
    if (!*p) {
        tok->type = EX_END;
        s_ex_str = p;
        return 0;
    }
    int op = getoken_operator(x, p, tok);
    if (op)
        return op < 0 ? 1 : 0;
    if (ex_isdigit(*p) || *p == '.') {
        s_ex_str = atoif(p, tok);
        return s_ex_str ? 0 : 1;
    }
    if (*p == '$')
        return getoken_inlet(x, p, tok);
    if (*p == '"')
        return getoken_quoted(x, p, tok);
    if (!ex_isnamechar(*p)) {
        object_error(&x->ob, "syntax error %s", p);
        return 1;
    }
    tok->type = EX_NAME;
    tok->w.name = p;
    s_ex_str = p + ex_namelength(p);
    return 0;
}

}  // namespace

long ex_namelength(const char *text)
{
    long n = 0;
    while (ex_isnamechar(text[n]))
        n++;
    return n;
}

t_symbol *ex_getsym(const char *name)
{
    // Names come from texts of at most 255 characters; a longer one (from a
    // direct call) takes a block of its own.
    char local[256];
    size_t n = static_cast<size_t>(ex_namelength(name));
    char *text = n < sizeof local ? local : sysmem_newptr(n + 1);
    if (!text)
        return nullptr;
    std::memcpy(text, name, n);
    text[n] = 0;
    t_symbol *s = gensym(text);
    if (text != local)
        sysmem_freeptr(text);
    return s;
}

t_ex_ex *ex_lex(t_expr *x, long *count)
{
    long cap = kTokenStep;
    auto *list = reinterpret_cast<t_ex_ex *>(sysmem_newptr(static_cast<t_ptr_size>(cap) * sizeof(t_ex_ex)));
    if (!list) {
        object_error(&x->ob, "out of memory");
        return nullptr;
    }
    for (long n = 0;; n++) {
        if (n == cap) {
            cap += kTokenStep;
            list = reinterpret_cast<t_ex_ex *>(
                sysmem_resizeptr(list, static_cast<t_ptr_size>(cap) * sizeof(t_ex_ex)));
            if (!list) {
                object_error(&x->ob, "out of memory");
                return nullptr;
            }
        }
        if (getoken(x, &list[n])) {
            sysmem_freeptr(list);
            return nullptr;
        }
        if (list[n].type == EX_END) {
            *count = n + 1;
            return list;
        }
    }
}

int ex_new(t_expr *x, const char *text)
{
    KIV_ASSERT_MAIN_THREAD();
    x->nodes = nullptr;
    if (!text)
        return 1;
    s_ex_str = text;
    long count = 0;
    t_ex_ex *tokens = ex_lex(x, &count);
    s_ex_str = nullptr;
    if (!tokens)
        return 1;
    // One node per token always suffices: brackets and commas make none.
    auto *nodes = reinterpret_cast<t_ex_ex *>(sysmem_newptr(static_cast<t_ptr_size>(count) * sizeof(t_ex_ex)));
    t_ex_ex *end = nullptr;
    if (!nodes)
        object_error(&x->ob, "out of memory");
    else if (ex_match(x, tokens, 0))
        end = ex_parse(x, tokens, nodes, nullptr);
    sysmem_freeptr(tokens);
    if (!end) {
        sysmem_freeptr(nodes);
        return 1;
    }
    end->type = EX_END;
    end->w.v = 0;
    x->nodes = nodes;
    return 0;
}
