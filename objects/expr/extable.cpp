// Named tables in expressions: reading one element (tab[i], $s1[i]) and the
// table functions size, sum, avg, Sum, Avg and store.
//
// Tables are the "tabledata" objects published under their names and are
// read and written without a lock, as the patch that owns them expects.
// Every index is brought into the table before use and every count is
// 64-bit, so no index or bound a patch can send reads or writes outside the
// table.
#include <cmath>
#include <cstdint>

#include "kiv/table.h"
#include "objects/expr/expr_internal.h"

namespace {

// The elements of the named table: false when no table has that name; an
// empty table gives a count of 0.
struct TableData {
    t_atom_long *elements = nullptr;
    t_atom_long count = 0;
};

bool table_data(t_symbol *name, TableData &t)
{
    t_atom_long **h = nullptr;
    long size = 0;
    if (table_get(name, &h, &size) != 0)
        return false;
    if (h && *h && size > 0) {
        t.elements = *h;
        t.count = size;
    }
    return true;
}

// Any index brought into 0..count-1 (count > 0), counting from the end for
// negative ones.
t_atom_long table_index(t_atom_long i, t_atom_long count)
{
    t_atom_long m = i % count;
    return m < 0 ? m + count : m;
}

// The sum of elements lo up to but not including end (both within the
// table), wrapping in 64 bits.
t_atom_long table_sum(const TableData &t, t_atom_long lo, t_atom_long end)
{
    t_atom_long sum = 0;
    for (t_atom_long i = lo; i < end; i++)
        sum = ex_wrapadd(sum, t.elements[i]);
    return sum;
}

// The table named by the first argument, or null after reporting that it
// is not a name ("size: need a table name").
t_symbol *table_name(t_expr *x, const t_ex_ex *argv, const char *fn)
{
    if (argv[0].type == EX_SYMBOL)
        return argv[0].w.s;
    run_err(x, "%s: need a table name", fn);
    return nullptr;
}

// Sum and Avg: the name and the integer bounds lo..end of the range, lo at
// least 0, end the table's size when hi is -1 or beyond it. False (result
// 0) after a report.
bool table_range(t_expr *x, const t_ex_ex *argv, const char *fn, TableData &t, t_atom_long &lo,
                 t_atom_long &end)
{
    if (argv[1].type != EX_INT || argv[2].type != EX_INT) {
        run_err(x, "%s: boundries have to be int values", fn);
        return false;
    }
    t_symbol *name = table_name(x, argv, fn);
    if (!name)
        return false;
    table_data(name, t);
    t_atom_long hi = argv[2].w.v;
    lo = argv[1].w.v < 0 ? 0 : argv[1].w.v;
    end = (hi == -1 || hi > t.count) ? t.count : hi;
    return true;
}

}  // namespace

int kiv_ex_tab(t_expr *x, t_symbol *name, const t_ex_ex *index, t_ex_ex *result)
{
    TableData t;
    if (!table_data(name, t)) {
        run_err(x, "no such table \"%s\"", name->s_name);
        ex_setint(result, 0);
        return 1;
    }
    if (t.count == 0) {
        ex_setint(result, 0);
        return 0;
    }
    if (index->type == EX_INT) {
        if (index->w.v == -1) {
            result->type = EX_SYMBOL;
            result->w.s = name;
        } else {
            ex_setint(result, t.elements[table_index(index->w.v, t.count)]);
        }
        return 0;
    }
    if (index->type != EX_FLOAT) {
        run_err(x, "bad argument for table \"%s\"", name->s_name);
        return 1;
    }
    // Between two elements the value is interpolated, the step taken in
    // single precision; the last element has nothing to interpolate to.
    double at = index->w.f;
    t_atom_long i = table_index(ex_truncate(at), t.count);
    t_atom_long v = t.elements[i];
    if (i < t.count - 1) {
        auto step = static_cast<float>(ex_wrapsub(t.elements[i + 1], v));
        v = ex_wrapadd(v, ex_truncate(step * (at - std::trunc(at))));
    }
    ex_setint(result, v);
    return 0;
}

void ex_size(t_expr *x, long, const t_ex_ex *argv, t_ex_ex *r)
{
    TableData t;
    t_symbol *name = table_name(x, argv, "size");
    ex_setint(r, name && table_data(name, t) ? t.count : 0);
}

void ex_sum(t_expr *x, long, const t_ex_ex *argv, t_ex_ex *r)
{
    TableData t;
    t_symbol *name = table_name(x, argv, "sum");
    ex_setint(r, name && table_data(name, t) ? table_sum(t, 0, t.count) : 0);
}

void ex_avg(t_expr *x, long, const t_ex_ex *argv, t_ex_ex *r)
{
    TableData t;
    t_symbol *name = table_name(x, argv, "avg");
    ex_setint(r, name && table_data(name, t) && t.count ? table_sum(t, 0, t.count) / t.count : 0);
}

void ex_Sum(t_expr *x, long, const t_ex_ex *argv, t_ex_ex *r)
{
    TableData t;
    t_atom_long lo = 0, end = 0;
    ex_setint(r, table_range(x, argv, "Sum", t, lo, end) ? table_sum(t, lo, end) : 0);
}

// The mean over the span as written in the call (hi - lo), whatever part of
// it lies in the table; nothing for an empty span.
void ex_Avg(t_expr *x, long, const t_ex_ex *argv, t_ex_ex *r)
{
    TableData t;
    t_atom_long lo = 0, end = 0;
    ex_setint(r, 0);
    if (!table_range(x, argv, "Avg", t, lo, end))
        return;
    __int128 span = static_cast<__int128>(argv[2].w.v) - argv[1].w.v;
    if (span > 0)
        ex_setint(r, static_cast<t_atom_long>(table_sum(t, lo, end) / span));
}

void ex_store(t_expr *x, long, const t_ex_ex *argv, t_ex_ex *r)
{
    ex_setint(r, 0);
    if (argv[1].type != EX_INT || argv[2].type != EX_INT) {
        run_err(x, "store: arguments have to be integer");
        return;
    }
    t_symbol *name = table_name(x, argv, "store");
    if (!name)
        return;
    TableData t;
    t_atom_long i = argv[1].w.v, v = argv[2].w.v;
    if (table_data(name, t) && t.count) {
        t.elements[i < 0 ? 0 : i % t.count] = v;
        table_dirty(name);
    }
    ex_setint(r, v);
}
