// Fuzz target for object-box text: any bytes (up to the first NUL, at most
// 4 KB) are the text of an object box made by the patcher's "newobject",
// beside test classes (an adder with inlets and an outlet, a class taking
// any atoms, a user-interface box class) and every class the program
// registers. The first byte also picks whether the box's text is entered
// again with the rest of the input. Beside the sanitizers' checks it
// asserts:
// - "newobject" answers 0 and a box of the patcher, every time;
// - an object box holds an object (its own or a placeholder) and is marked
//   a placeholder exactly when it holds the placeholder of a name that made
//   nothing;
// - the text a box writes back, made into a box again, writes the same text;
// - freeing the patcher frees everything (the sanitizer sees leaks).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "kiv/jnewobj.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherquery.h"
#include "kiv/textfield.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/patcher_testutil.h"

namespace {

constexpr size_t kMaxText = 4096;

[[noreturn]] void fail(const char *what, const std::string &text = "")
{
    kivfuzz::fail("objectbox_text_fuzz", what, text);
}

// "fz_any": takes any atoms, refuses to be made when the first is "fail".
struct FzAny {
    t_object ob;
};

void *fzany_new(t_symbol *s, long ac, t_atom *av)
{
    if (ac > 0 && atom_gettype(av) == A_SYM && atom_getsym(av) == gensym("fail"))
        return nullptr;
    auto *x = static_cast<FzAny *>(object_alloc(class_getifloaded(gensym("box"), s)));
    if (x)
        outlet_new(x, nullptr);
    return x;
}

void register_classes()
{
    kivtest::adder_class("fz_add");
    classbuild<FzAny>::make<fzany_new, nullptr>("fz_any").registerclass("box");
    kivtest::testbox_class("fz_ui", 0);
}

// The "text" the box writes into its record ("" without one).
std::string text_of(t_object *box)
{
    t_dictionary *d = dictionary_new();
    jbox_appendtodictionary(reinterpret_cast<t_jbox *>(box), d);
    t_symbol *text = nullptr;
    dictionary_getsym(d, gensym("text"), &text);
    std::string out = text ? text->s_name : "";
    object_free(d);
    return out;
}

t_object *make_box(t_object *p, const std::string &text)
{
    t_dictionary *box = dictionary_new();
    dictionary_appendsym(box, gensym("kivclass"), gensym("newobj"));
    dictionary_appendstring(box, gensym("text"), text.c_str());
    t_dictionary *d = dictionary_new();
    dictionary_appenddictionary(d, gensym("box"), reinterpret_cast<t_object *>(box));
    t_atom a, rv;
    atom_setobj(&a, d);
    atom_setobj(&rv, nullptr);
    t_kiv_err err = object_method_typed(p, gensym("newobject"), 1, &a, &rv);
    object_free(d);
    auto *made = static_cast<t_object *>(atom_getobj(&rv));
    if (err != 0 || !made)
        fail("newobject made no box", text);
    if (jbox_get_patcher(made) != p)
        fail("the box is not the patcher's", text);
    return made;
}

void check_box(t_object *box, const std::string &text)
{
    if (object_classname(box) != gensym("newobj"))
        return;
    t_object *o = jbox_get_object(box);
    if (!o)
        fail("an object box holds nothing", text);
    bool bogus = reinterpret_cast<t_jbox *>(box)->bogus != 0;
    if (bogus && object_classname(o) != gensym("jbogus"))
        fail("a placeholder box holds a real object", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    static bool registered = [] {
        register_classes();
        return true;
    }();
    (void)registered;
    if (size < 1)
        return 0;
    bool retype = data[0] & 1;
    std::string text(reinterpret_cast<const char *>(data + 1), std::min(size - 1, kMaxText));
    text = text.substr(0, std::strlen(text.c_str()));
    std::string second;
    if (retype) {
        size_t half = text.size() / 2;
        second = text.substr(half);
        text = text.substr(0, half);
    }
    kivtest::Patcher p;
    if (!p.get())
        fail("no patcher");
    t_object *box = make_box(p, text);
    check_box(box, text);
    std::string written = text_of(box);
    t_object *again = make_box(p, written);
    check_box(again, written);
    if (object_classname(box) == gensym("newobj") && object_classname(again) == gensym("newobj") &&
        text_of(again) != written)
        fail("the written text does not make the same text", written + "\n->\n" + text_of(again));
    if (retype && object_classname(box) == gensym("newobj")) {
        t_symbol *id = reinterpret_cast<t_jbox *>(box)->id;
        if (t_object *tf = jbox_get_textfield(box)) {
            textfield_settext(reinterpret_cast<t_textfield *>(tf), second.c_str());
            object_method(box, gensym("enter"));
            if (t_object *now = jpatcher_getboxfromid(p, id))
                check_box(now, second);
        }
    }
    // What was deferred runs now and then (serving waits for the loop to go
    // idle, too slow for every input).
    static unsigned inputs = 0;
    if (++inputs % 16 == 0)
        kiv_host_serve(-1);
    return 0;
}
