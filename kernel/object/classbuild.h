// Typed class building: how a class written in C++ declares its new, free
// and message methods. Every method is stored as the variadic `method` type
// beside a list of argument codes that tells dispatch how to call it; when
// the codes and the function disagree, a message sent to the object calls
// the function with arguments it does not expect. Here the codes are derived
// from the function's own C++ type while the program compiles, and codes
// that are given explicitly are checked against that type, so a method can
// never be registered with codes that disagree with its signature. A
// mismatch is a compile error naming the rule it breaks.
//
// The exported C calls (class_new, class_addmethod, ...) stay for plug-ins;
// the kernel and every part above it build their classes here and never
// cast a method pointer by hand.
//
// Usage (the functions are passed as template arguments, so they are known
// while compiling):
//
//     struct t_foo { t_object ob; t_atom_long n; };
//     void *foo_new(t_symbol *s, long ac, t_atom *av);     // A_GIMME creation
//     void foo_free(t_foo *x);
//     void foo_int(t_foo *x, t_atom_long n);               // "int": A_LONG
//     void foo_set(t_foo *x, t_symbol *s, double f);       // A_SYM, A_FLOAT
//     void foo_reset(t_foo *x, double ms);                 // wanted: A_DEFFLOAT
//     void foo_list(t_foo *x, t_symbol *s, long ac, t_atom *av);            // A_GIMME
//     t_kiv_err foo_ask(t_foo *x, t_symbol *s, long ac, t_atom *av, t_atom *rv);  // A_GIMMEBACK
//     t_atom_long foo_getsize(t_foo *x, long *flags);      // direct call only: A_CANT
//     t_kiv_err foo_n_get(t_foo *x, t_object *attr, long *ac, t_atom **av);
//
//     auto b = classbuild<t_foo>::make<foo_new, foo_free>("foo");
//     b.addmethod<foo_int>("int");
//     b.addmethod<foo_set>("set");
//     b.addmethod<foo_reset, A_DEFFLOAT>("reset");   // a default is asked for by name
//     b.addmethod<foo_list>("list");
//     b.addmethod<foo_ask>("ask");
//     b.addmethod<foo_getsize, A_CANT>("getsize");
//     class_addattr(b.klass(), attr_offset_new("n", gensym("long"), 0,
//                                              classbuild<t_foo>::getter<foo_n_get>(), nullptr, 0));
//     b.registerclass("box");
//
// Also: classbuild<T> b(c) adds to a class made elsewhere (T is then the
// type its methods take); make<New, Free, A_CANT> for a new method called
// with words (object_new); entry<F, Codes...>() and newentry<...>() give the
// checked method and codes for the other ways of adding one (per-object
// methods, static entries); c_new, c_addmess and c_addcreator serve the
// older record-by-record calls (c_setup ... c_install) and the object
// maker; addforeign is the one unchecked door, for a function deliberately
// called with the object where it expects something else.
//
// The rules:
// - The first parameter of a method is the object: a pointer to the class's
//   instance type T, or t_object * or void *.
// - Typed arguments: a signed 64-bit integer (t_atom_long, long) is A_LONG,
//   double is A_FLOAT, t_symbol * is A_SYM, t_object * is A_OBJ. Nothing
//   else can be typed (float, int, char: dispatch passes 64-bit words and
//   doubles). The default codes A_DEFLONG, A_DEFFLOAT, A_DEFSYM cannot be
//   told from the type, so they are given explicitly: then the whole list is
//   given, one code per argument, and each must suit its argument (A_OBJ
//   also takes void *). At most 7 codes (6 for a new method); a float among
//   five or more arguments is refused (dispatch cannot call that mix).
// - (t_symbol *, count, t_atom *) after the object is A_GIMME, and with one
//   more t_atom * (the returned atom) and a t_kiv_err result, A_GIMMEBACK.
//   The count is best declared long; a narrower count is narrowed from the
//   long that dispatch passes. Codes 65 to 68 may be given for a gimme
//   function.
// - A_CANT (direct calls only, object_method and friends) takes any
//   signature after the object, variadic included, and must be given; the
//   function is stored as it is, since its caller calls it at its own type.
//   A method without A_CANT is typed, so messages from patches reach it:
//   a method meant for code alone says A_CANT.
// - A typed or gimme method returns void, a pointer or an integer. Its
//   result is the word that typedmess and object_method hand back: a void
//   method answers null, a narrow integer is widened. Floating results
//   cannot be handed back and are refused.
// - A new method has no object parameter; its codes are derived the same way
//   (typed creation arguments, A_GIMME, or A_CANT when asked for) and it
//   returns the new object (a pointer). nullptr stands for no new or no free
//   method. A free method takes the object alone.
// - Attribute accessors: getter t_kiv_err (T *, t_object * or void *, long *,
//   t_atom **), setter t_kiv_err (T *, t_object * or void *, long, t_atom *).
//
// A function that needs no adapting is stored itself, so class_method and
// method objects give back the very function registered. A void result or a
// narrow count or result goes through a small adapter generated per function
// that has the exact type dispatch calls.
#ifndef KIV_KERNEL_OBJECT_CLASSBUILD_H
#define KIV_KERNEL_OBJECT_CLASSBUILD_H

#include <array>
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kernel/object/class_seams.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/clock.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/oldclass.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/types.h"

// A method and its argument codes (0-terminated), ready for a message list.
struct classbuild_method {
    method fn;
    char codes[8];
};

namespace classbuild_detail {

template <typename... P>
struct types {
    static constexpr std::size_t size = sizeof...(P);
};

// ---- Function types ------------------------------------------------------------

template <typename F>
struct fn {
    static constexpr bool is_function = false;
    static constexpr bool variadic = false;
    static constexpr std::size_t arity = 0;
    using ret = void;
    using params = types<>;
};
template <typename R, typename... P>
struct fn<R (*)(P...)> {
    static constexpr bool is_function = true;
    static constexpr bool variadic = false;
    static constexpr std::size_t arity = sizeof...(P);
    using ret = R;
    using params = types<P...>;
};
template <typename R, typename... P>
struct fn<R (*)(P..., ...)> : fn<R (*)(P...)> {
    static constexpr bool variadic = true;
};
template <typename R, typename... P>
struct fn<R (*)(P...) noexcept> : fn<R (*)(P...)> {};
template <typename R, typename... P>
struct fn<R (*)(P..., ...) noexcept> : fn<R (*)(P..., ...)> {};

template <typename L>
struct split {
    using head = void;
    using rest = types<>;
};
template <typename H, typename... T>
struct split<types<H, T...>> {
    using head = H;
    using rest = types<T...>;
};

// Any function as the variadic `method` type it is stored as; dispatch
// converts it back to the exact type of each call. Through void (*)() so the
// compiler sees a deliberate change of type.
template <typename F>
inline method to_method(F f)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

// ---- Argument codes ----------------------------------------------------------------

template <typename T, typename P>
inline constexpr bool is_object_param =
    std::is_same_v<P, T *> || std::is_same_v<P, t_object *> || std::is_same_v<P, void *>;

template <typename A>
inline constexpr bool is_word_long = std::is_integral_v<A> && std::is_signed_v<A> && sizeof(A) == 8;

// The code a type gives by itself; 0 when it gives none.
template <typename A>
constexpr int derived_code()
{
    if constexpr (std::is_same_v<A, double>)
        return A_FLOAT;
    else if constexpr (is_word_long<A>)
        return A_LONG;
    else if constexpr (std::is_same_v<A, t_symbol *>)
        return A_SYM;
    else if constexpr (std::is_same_v<A, t_object *>)
        return A_OBJ;
    else
        return 0;
}

template <typename A>
constexpr bool code_fits(int code)
{
    switch (code) {
    case A_LONG:
    case A_DEFLONG:
        return is_word_long<A>;
    case A_FLOAT:
    case A_DEFFLOAT:
        return std::is_same_v<A, double>;
    case A_SYM:
    case A_DEFSYM:
        return std::is_same_v<A, t_symbol *>;
    case A_OBJ:
        return std::is_same_v<A, t_object *> || std::is_same_v<A, void *>;
    default:
        return false;
    }
}

constexpr bool is_float_code(int code) { return code == A_FLOAT || code == A_DEFFLOAT; }
constexpr bool is_gimme_code(int code) { return code == A_GIMME || (code >= 65 && code <= 68); }

template <typename L>
struct gimme_shape {
    static constexpr bool gimme = false;
    static constexpr bool gimmeback = false;
    using count = long;
};
template <typename C>
struct gimme_shape<types<t_symbol *, C, t_atom *>> {
    static constexpr bool gimme = std::is_integral_v<C>;
    static constexpr bool gimmeback = false;
    using count = C;
};
template <typename C>
struct gimme_shape<types<t_symbol *, C, t_atom *, t_atom *>> {
    static constexpr bool gimme = false;
    static constexpr bool gimmeback = std::is_integral_v<C>;
    using count = C;
};

// What is wrong with a method, or ok. One verdict per rule, so the compile
// error names the rule.
enum class verdict {
    ok,
    not_function,
    no_object,
    variadic,
    cannot_derive,
    code_count,
    code_mismatch,
    lone_code,
    gimme_shape,
    gimmeback_shape,
    too_many,
    float_mix,
    result,
    gimmeback_result,
    new_result,
    free_shape,
    accessor_shape
};

enum class kind { typed, gimme, gimmeback, cant };

template <typename L, int... Codes>
struct analysis;

// The codes and kind of a message method's arguments (after the object) or
// a new method's (all of them).
template <typename... A, int... Codes>
struct analysis<types<A...>, Codes...> {
    // A std::array: some compilers refuse to read a static array of
    // deduced bound in a constant expression.
    static constexpr std::array<int, sizeof...(Codes) + 1> given{Codes..., 0};
    static constexpr std::size_t ngiven = sizeof...(Codes);
    using shape = gimme_shape<types<A...>>;

    static constexpr kind which()
    {
        if (ngiven == 1 && given[0] == A_CANT)
            return kind::cant;
        if (ngiven == 0)
            return shape::gimme ? kind::gimme : shape::gimmeback ? kind::gimmeback : kind::typed;
        if (ngiven == 1 && is_gimme_code(given[0]))
            return kind::gimme;
        if (ngiven == 1 && given[0] == A_GIMMEBACK)
            return kind::gimmeback;
        return kind::typed;
    }

    static constexpr bool lone_codes_alone()
    {
        if (ngiven < 2)
            return true;
        for (std::size_t i = 0; i < ngiven; ++i)
            if (given[i] < A_LONG || given[i] > A_DEFSYM)
                return false;
        return true;
    }

    static constexpr bool explicit_fits()
    {
        if constexpr (sizeof...(A) == ngiven) {
            std::size_t i = 0;
            return (code_fits<A>(given[i++]) && ... && true);
        } else {
            return false;
        }
    }

    // The typed codes in argument order.
    static constexpr void typed_codes(int *out)
    {
        if (ngiven == 0) {
            std::size_t i = 0;
            ((out[i++] = derived_code<A>()), ...);
        } else {
            for (std::size_t i = 0; i < ngiven; ++i)
                out[i] = given[i];
        }
    }

    static constexpr verdict check(std::size_t maxcodes)
    {
        switch (which()) {
        case kind::cant:
            return verdict::ok;
        case kind::gimme:
            return shape::gimme ? verdict::ok : verdict::gimme_shape;
        case kind::gimmeback:
            return shape::gimmeback ? verdict::ok : verdict::gimmeback_shape;
        case kind::typed:
            break;
        }
        if (!lone_codes_alone())
            return verdict::lone_code;
        if (ngiven == 0 && ((derived_code<A>() == 0) || ... || false))
            return verdict::cannot_derive;
        if (ngiven != 0 && ngiven != sizeof...(A))
            return verdict::code_count;
        if (ngiven != 0 && !explicit_fits())
            return verdict::code_mismatch;
        if (sizeof...(A) > maxcodes)
            return verdict::too_many;
        int codes[sizeof...(A) + 1] = {};
        typed_codes(codes);
        bool has_float = false;
        for (std::size_t i = 0; i < sizeof...(A); ++i)
            has_float = has_float || is_float_code(codes[i]);
        if (sizeof...(A) > 4 && has_float)
            return verdict::float_mix;
        return verdict::ok;
    }

    static classbuild_method entry(method m)
    {
        classbuild_method e = {m, {0}};
        switch (which()) {
        case kind::cant:
            e.codes[0] = A_CANT;
            break;
        case kind::gimme:
            e.codes[0] = static_cast<char>(ngiven ? given[0] : A_GIMME);
            break;
        case kind::gimmeback:
            e.codes[0] = A_GIMMEBACK;
            break;
        case kind::typed: {
            int codes[sizeof...(A) + 1] = {};
            typed_codes(codes);
            for (std::size_t i = 0; i < sizeof...(A) && i < 7; ++i)
                e.codes[i] = static_cast<char>(codes[i]);
            break;
        }
        }
        return e;
    }
};

// ---- Results and adapters ---------------------------------------------------------------

// A result dispatch can hand back as one word.
template <typename R>
inline constexpr bool is_word_result =
    std::is_void_v<R> || std::is_pointer_v<R> || std::is_integral_v<R> || std::is_enum_v<R>;

// The type dispatch passes for a parameter: counts travel as long.
template <typename P>
using wire_t = std::conditional_t<std::is_integral_v<P> && (sizeof(P) < sizeof(long)), long, P>;

template <typename P>
inline constexpr bool is_narrow = !std::is_same_v<wire_t<P>, P>;

// A result that is not one whole word: void (answered as null) or a
// narrow integer (widened).
template <typename R>
constexpr bool needs_word_adapter()
{
    if constexpr (std::is_void_v<R>)
        return true;
    else if constexpr (std::is_integral_v<R> || std::is_enum_v<R>)
        return sizeof(R) < sizeof(void *);
    else
        return false;
}

// Calls F with the parameters dispatch passes and gives back W.
template <auto F, typename W, typename R, typename... P>
struct adapter {
    static W call(wire_t<P>... a)
    {
        if constexpr (std::is_void_v<R>) {
            F(static_cast<P>(a)...);
            return W{};
        } else if constexpr (std::is_pointer_v<W> && !std::is_pointer_v<R>) {
            return reinterpret_cast<W>(static_cast<t_ptr_int>(F(static_cast<P>(a)...)));
        } else {
            return static_cast<W>(F(static_cast<P>(a)...));
        }
    }
};

template <auto F, typename W, typename R, typename L>
struct adapter_of;
template <auto F, typename W, typename R, typename... P>
struct adapter_of<F, W, R, types<P...>> {
    using type = adapter<F, W, R, P...>;
    static constexpr bool narrow = (is_narrow<P> || ... || false);
};

// F itself when dispatch can call it as it is, else its adapter.
template <auto F, typename W, bool AdaptResult>
method stored()
{
    using Fn = fn<decltype(F)>;
    using A = adapter_of<F, W, typename Fn::ret, typename Fn::params>;
    if constexpr (AdaptResult || A::narrow)
        return to_method(&A::type::call);
    else
        return to_method(F);
}

// ---- Entries ------------------------------------------------------------------------

template <typename T, auto F, int... Codes>
constexpr verdict method_verdict()
{
    using Fn = fn<decltype(F)>;
    if constexpr (!Fn::is_function) {
        return verdict::not_function;
    } else if constexpr (Fn::arity == 0 || !is_object_param<T, typename split<typename Fn::params>::head>) {
        return verdict::no_object;
    } else {
        using An = analysis<typename split<typename Fn::params>::rest, Codes...>;
        using R = typename Fn::ret;
        if (An::which() == kind::cant)
            return verdict::ok;
        if (Fn::variadic)
            return verdict::variadic;
        verdict v = An::check(7);
        if (v != verdict::ok)
            return v;
        if (An::which() == kind::gimmeback)
            return std::is_same_v<R, t_kiv_err> ? verdict::ok : verdict::gimmeback_result;
        return is_word_result<R> ? verdict::ok : verdict::result;
    }
}

template <auto F, int... Codes>
constexpr verdict new_verdict()
{
    using Fn = fn<decltype(F)>;
    if constexpr (std::is_null_pointer_v<decltype(F)>) {
        return sizeof...(Codes) == 0 ? verdict::ok : verdict::code_count;
    } else if constexpr (!Fn::is_function) {
        return verdict::not_function;
    } else {
        using An = analysis<typename Fn::params, Codes...>;
        if (!std::is_pointer_v<typename Fn::ret>)
            return verdict::new_result;
        if (An::which() == kind::cant)
            return verdict::ok;
        if (Fn::variadic)
            return verdict::variadic;
        if (An::which() == kind::gimmeback)
            return verdict::gimmeback_shape;
        return An::check(6);
    }
}

template <typename T, auto F>
constexpr verdict free_verdict()
{
    using Fn = fn<decltype(F)>;
    if constexpr (std::is_null_pointer_v<decltype(F)>)
        return verdict::ok;
    else if constexpr (!Fn::is_function)
        return verdict::not_function;
    else if constexpr (Fn::arity != 1 || Fn::variadic)
        return verdict::free_shape;
    else
        return is_object_param<T, typename split<typename Fn::params>::head> ? verdict::ok : verdict::no_object;
}

template <typename L, bool Get>
struct accessor_shape : std::false_type {};
template <typename O, typename A, typename C, typename V, bool Get>
struct accessor_shape<types<O, A, C, V>, Get>
    : std::bool_constant<(std::is_same_v<A, t_object *> || std::is_same_v<A, void *>) &&
                         std::is_same_v<C, std::conditional_t<Get, long *, long>> &&
                         std::is_same_v<V, std::conditional_t<Get, t_atom **, t_atom *>>> {};

template <typename T, auto F, bool Get>
constexpr verdict accessor_verdict()
{
    using Fn = fn<decltype(F)>;
    if constexpr (!Fn::is_function)
        return verdict::not_function;
    else if constexpr (Fn::arity != 4 || Fn::variadic)
        return verdict::accessor_shape;
    else if constexpr (!is_object_param<T, typename split<typename Fn::params>::head>)
        return verdict::no_object;
    else
        return accessor_shape<typename Fn::params, Get>::value && std::is_same_v<typename Fn::ret, t_kiv_err>
                   ? verdict::ok
                   : verdict::accessor_shape;
}

// One static_assert per rule: the compiler names the one that failed.
template <verdict V>
constexpr bool accept()
{
    static_assert(V != verdict::not_function, "classbuild: a method must be a function");
    static_assert(V != verdict::no_object,
                  "classbuild: the first parameter must be the object (T *, t_object * or void *)");
    static_assert(V != verdict::variadic, "classbuild: a variadic function can only be registered A_CANT");
    static_assert(V != verdict::cannot_derive,
                  "classbuild: no argument code for a parameter type (typed arguments are t_atom_long, "
                  "double, t_symbol * and t_object *); declare the method A_CANT for direct calls");
    static_assert(V != verdict::code_count, "classbuild: give one argument code per parameter");
    static_assert(V != verdict::code_mismatch, "classbuild: an argument code disagrees with its parameter type");
    static_assert(V != verdict::lone_code, "classbuild: A_CANT, A_GIMME and A_GIMMEBACK stand alone");
    static_assert(V != verdict::gimme_shape,
                  "classbuild: an A_GIMME method takes (object, t_symbol *, long, t_atom *)");
    static_assert(V != verdict::gimmeback_shape,
                  "classbuild: an A_GIMMEBACK method takes (object, t_symbol *, long, t_atom *, t_atom *)");
    static_assert(V != verdict::too_many,
                  "classbuild: too many typed arguments (7 for a method, 6 for a new method)");
    static_assert(V != verdict::float_mix,
                  "classbuild: dispatch cannot call a float among five or more typed arguments");
    static_assert(V != verdict::result,
                  "classbuild: a typed or gimme method returns void, a pointer or an integer");
    static_assert(V != verdict::gimmeback_result, "classbuild: an A_GIMMEBACK method returns t_kiv_err");
    static_assert(V != verdict::new_result, "classbuild: a new method returns the new object (a pointer)");
    static_assert(V != verdict::free_shape, "classbuild: a free method takes the object alone");
    static_assert(V != verdict::accessor_shape,
                  "classbuild: an attribute getter is t_kiv_err (object, t_object *, long *, t_atom **), "
                  "a setter t_kiv_err (object, t_object *, long, t_atom *)");
    return V == verdict::ok;
}

template <typename T, auto F, int... Codes>
classbuild_method method_entry()
{
    constexpr verdict v = method_verdict<T, F, Codes...>();
    if constexpr (accept<v>()) {
        using Fn = fn<decltype(F)>;
        using An = analysis<typename split<typename Fn::params>::rest, Codes...>;
        if constexpr (An::which() == kind::cant)
            return An::entry(to_method(F));
        else if constexpr (An::which() == kind::gimmeback)
            return An::entry(stored<F, t_kiv_err, false>());
        else
            return An::entry(stored<F, void *, needs_word_adapter<typename Fn::ret>()>());
    } else {
        return classbuild_method{nullptr, {0}};
    }
}

template <auto F, int... Codes>
classbuild_method new_entry()
{
    constexpr verdict v = new_verdict<F, Codes...>();
    if constexpr (!accept<v>() || std::is_null_pointer_v<decltype(F)>) {
        return classbuild_method{nullptr, {0}};
    } else {
        using Fn = fn<decltype(F)>;
        using An = analysis<typename Fn::params, Codes...>;
        if constexpr (An::which() == kind::cant)
            return An::entry(to_method(F));
        else
            return An::entry(stored<F, void *, false>());
    }
}

template <typename T, auto F>
method free_entry()
{
    constexpr verdict v = free_verdict<T, F>();
    if constexpr (!accept<v>() || std::is_null_pointer_v<decltype(F)>)
        return nullptr;
    else
        return to_method(F);
}

}  // namespace classbuild_detail

// ---- The builder -----------------------------------------------------------------------------

// Builds one class whose instances are T (its first member the t_object
// header, or a record that stands for the object). A builder made from a
// null class (class_new failed) adds nothing and registers nothing. Classes
// are built on the main thread at start-up or while a plug-in loads, before
// any other thread sends to their instances.
template <typename T>
class classbuild {
public:
    explicit classbuild(t_kivclass *c) : c_(c) {}

    // class_new with the new method's codes derived from New (or given after
    // the free method), the free method checked, and T's size unless given.
    // Null class on failure (class_new posted why).
    template <auto New, auto Free, int... NewCodes>
    static classbuild make(const char *name, long size = static_cast<long>(sizeof(T)))
    {
        const classbuild_method n = classbuild_detail::new_entry<New, NewCodes...>();
        const method f = classbuild_detail::free_entry<T, Free>();
        const char *k = n.codes;
        return classbuild(class_new(name, n.fn, f, size, nullptr, k[0], k[1], k[2], k[3], k[4], k[5], 0));
    }

    t_kivclass *klass() const { return c_; }

    // Sets flag bits (KIV_CLASS_FLAG_*) in the class record.
    void setflags(long bits) const
    {
        if (c_)
            c_->c_flags |= bits;
    }

    // class_addmethod with the codes derived from F, or Codes checked
    // against it. Its result (-2 without a class).
    template <auto F, int... Codes>
    t_kiv_err addmethod(const char *name) const
    {
        const classbuild_method m = entry<F, Codes...>();
        return class_addmethod_internal(c_, m.fn, gensym(name), m.codes);
    }

    // A function that is not written as a method of the class but is
    // called as one on purpose, the object landing in a parameter meant for
    // something else (the attribute classes answer "register" with the
    // registry's own function this way). Stored A_CANT as it is; only its
    // being a function is checked. Use it for nothing else.
    template <auto F>
    t_kiv_err addforeign(const char *name) const
    {
        using Fn = classbuild_detail::fn<decltype(F)>;
        static_assert(Fn::is_function, "classbuild: a method must be a function");
        const char codes[8] = {A_CANT};
        return class_addmethod_internal(c_, classbuild_detail::to_method(F), gensym(name), codes);
    }

    // class_addtypedwrapper: the typed (or gimme) stand-in that typed
    // sending calls for an A_CANT message.
    template <auto F, int... Codes>
    t_kiv_err addtypedwrapper(const char *name) const
    {
        static_assert(!(sizeof...(Codes) == 1 && ((Codes == A_CANT) && ...)),
                      "classbuild: a typed wrapper stands in for typed sending: it cannot be A_CANT");
        const classbuild_method m = entry<F, Codes...>();
        const char *k = m.codes;
        return class_addtypedwrapper(c_, m.fn, name, k[0], k[1], k[2], k[3], k[4], k[5], k[6], 0);
    }

    // class_register in the named name space ("box" or "nobox").
    t_kiv_err registerclass(const char *name_space) const
    {
        return class_register(gensym(name_space), c_);
    }

    // A method and its codes for the other ways of adding one (per-object
    // methods, method objects, the older class-building calls).
    template <auto F, int... Codes>
    static classbuild_method entry()
    {
        return classbuild_detail::method_entry<T, F, Codes...>();
    }

    // A creator and its codes, checked as a new method is: the object
    // maker's messages take no object and answer the new object.
    template <auto F, int... Codes>
    static classbuild_method newentry()
    {
        return classbuild_detail::new_entry<F, Codes...>();
    }

    // The free method, checked, for the older class-building calls.
    template <auto Free>
    static method freemethod()
    {
        return classbuild_detail::free_entry<T, Free>();
    }

    // Attribute accessors for attr_offset_new and friends.
    template <auto Get>
    static method getter()
    {
        return accessor<Get, true>();
    }
    template <auto Set>
    static method setter()
    {
        return accessor<Set, false>();
    }

    // The older, record-by-record way the kernel builds a few classes
    // (c_setup ... c_install): c_new with T's size, and c_addmess.
    template <auto Free>
    static void c_new(t_symbol *name, long tiny, long noinlet)
    {
        ::c_new(name, freemethod<Free>(), static_cast<long>(sizeof(T)), tiny, noinlet);
    }
    template <auto F, int... Codes>
    static void c_addmess(t_symbol *s)
    {
        c_addentry(s, entry<F, Codes...>());
    }
    // c_addmess of a creator (see newentry).
    template <auto F, int... Codes>
    static void c_addcreator(t_symbol *s)
    {
        c_addentry(s, newentry<F, Codes...>());
    }

private:
    template <auto F, bool Get>
    static method accessor()
    {
        constexpr auto v = classbuild_detail::accessor_verdict<T, F, Get>();
        if constexpr (classbuild_detail::accept<v>())
            return classbuild_detail::to_method(F);
        else
            return nullptr;
    }

    static void c_addentry(t_symbol *s, const classbuild_method &m)
    {
        const char *k = m.codes;
        ::c_addmess(m.fn, s, k[0], k[1], k[2], k[3], k[4], k[5], k[6], 0);
    }
    t_kivclass *c_;
};

// ---- Typed callbacks --------------------------------------------------------------------------
//
// Callbacks that are not messages of a class (queue elements, clocks,
// deferred calls, quit tasks, walks over containers, the older definers of
// a class) are stored as the variadic `method` type too, and the kernel
// calls each kind at one fixed type. classbuild_callback<F, R, A...>()
// gives F as the `method` that a caller calling R (*)(A...) may call,
// checked while compiling as method registration is, parameter by
// parameter:
// - a parameter of F has the caller's type; where the caller hands back an
//   owner or argument as void *, F may take it as any object pointer;
//   where the caller passes an integer (an argument count), F may take a
//   narrower one; F may leave out the arguments after those it uses;
// - a result the caller ignores (void) may be anything; a pointer result
//   (the one word a walk answers) may come from a void F (answered as
//   null), any pointer or an integer (widened into the word); an integer
//   result from a narrower one.
// F itself is stored when its type is the caller's; otherwise a small
// adapter generated for F, of exactly the caller's type, calls it. Both
// are the same for every use of the same F and call type, so a callback
// can be compared or removed by the one it was stored with.
//
// The typed forms below (qelem_new_typed, clock_new_typed, defer_typed,
// quittask_install_typed, the walks) derive the call type from what they
// call, and check that the owner given fits F's first parameter.

namespace classbuild_detail {

template <typename P, typename A>
constexpr bool callback_param_fits()
{
    if constexpr (std::is_same_v<P, A>)
        return true;
    else if constexpr (std::is_same_v<A, void *>)
        return std::is_pointer_v<P> && !std::is_function_v<std::remove_pointer_t<P>>;
    else if constexpr (std::is_integral_v<A> && std::is_integral_v<P>)
        return sizeof(P) <= sizeof(A) && std::is_signed_v<P> == std::is_signed_v<A>;
    else
        return false;
}

template <typename R, typename FR>
constexpr bool callback_result_fits()
{
    if constexpr (std::is_void_v<R> || std::is_same_v<R, FR>)
        return true;
    else if constexpr (std::is_pointer_v<R> && (std::is_void_v<FR> || std::is_pointer_v<FR>))
        return true;
    else if constexpr (std::is_pointer_v<R> && std::is_integral_v<FR>)
        return sizeof(FR) <= sizeof(R);
    else if constexpr (std::is_integral_v<R> && std::is_integral_v<FR>)
        return sizeof(FR) <= sizeof(R);
    else
        return false;
}

// F's parameters fit the first arguments of the call; the arguments after
// them are left out.
template <typename L, typename M>
struct callback_params_fit : std::false_type {};
template <typename... A>
struct callback_params_fit<types<>, types<A...>> : std::true_type {};
template <typename P, typename... Ps, typename A, typename... As>
struct callback_params_fit<types<P, Ps...>, types<A, As...>>
    : std::bool_constant<callback_param_fits<P, A>() && callback_params_fit<types<Ps...>, types<As...>>::value> {};

template <auto F, typename R, typename L, typename... A>
struct callback_adapter;
template <auto F, typename R, typename... P, typename... A>
struct callback_adapter<F, R, types<P...>, A...> {
    static R call(A... a) { return invoke(std::forward_as_tuple(a...), std::index_sequence_for<P...>()); }

    template <std::size_t... I>
    static R invoke(std::tuple<A &...> args, std::index_sequence<I...>)
    {
        using FR = typename fn<decltype(F)>::ret;
        if constexpr (std::is_void_v<R>) {
            F(static_cast<P>(std::get<I>(args))...);
        } else if constexpr (std::is_void_v<FR>) {
            F(static_cast<P>(std::get<I>(args))...);
            return R{};
        } else if constexpr (std::is_pointer_v<R> && std::is_integral_v<FR>) {
            return reinterpret_cast<R>(static_cast<t_ptr_int>(F(static_cast<P>(std::get<I>(args))...)));
        } else if constexpr (std::is_pointer_v<R>) {
            return static_cast<R>(static_cast<void *>(F(static_cast<P>(std::get<I>(args))...)));
        } else {
            return static_cast<R>(F(static_cast<P>(std::get<I>(args))...));
        }
    }
};

template <auto F, typename R, typename... A>
constexpr bool callback_exact()
{
    using Fn = fn<decltype(F)>;
    return std::is_same_v<typename Fn::ret, R> && std::is_same_v<typename Fn::params, types<A...>>;
}

// The owner handed to a typed form fits F's first parameter: its own
// pointer type (or one it converts to), or F takes void * or t_object *,
// or the owner is given as void * or t_object * (the caller knows its
// object).
template <typename P0, typename O>
constexpr bool owner_fits()
{
    if constexpr (std::is_null_pointer_v<O>)
        return true;
    else
        return std::is_convertible_v<O, P0> || std::is_same_v<P0, void *> || std::is_same_v<P0, t_object *> ||
               std::is_same_v<O, void *> || std::is_same_v<O, t_object *>;
}

template <auto F, typename O>
constexpr void check_owner()
{
    using Fn = fn<decltype(F)>;
    static_assert(Fn::is_function && Fn::arity >= 1, "classbuild: a callback takes its owner first");
    static_assert(owner_fits<typename split<typename Fn::params>::head, O>(),
                  "classbuild: the owner given does not fit the callback's first parameter");
}

}  // namespace classbuild_detail

template <auto F, typename R, typename... A>
method classbuild_callback()
{
    using Fn = classbuild_detail::fn<decltype(F)>;
    static_assert(Fn::is_function, "classbuild: a callback must be a function");
    static_assert(!Fn::variadic, "classbuild: a variadic function cannot be a typed callback");
    static_assert(classbuild_detail::callback_params_fit<typename Fn::params, classbuild_detail::types<A...>>::value,
                  "classbuild: the callback's parameters do not fit the call it is made for");
    static_assert(classbuild_detail::callback_result_fits<R, typename Fn::ret>(),
                  "classbuild: the callback's result does not fit the call it is made for");
    if constexpr (classbuild_detail::callback_exact<F, R, A...>())
        return classbuild_detail::to_method(F);
    else
        return classbuild_detail::to_method(
            &classbuild_detail::callback_adapter<F, R, typename Fn::params, A...>::call);
}

// A callback held at run time (a table of them) whose type is already the
// one its caller calls it at: the field's own type is the check. Null
// stays null.
template <typename R, typename... A>
method classbuild_exact(R (*f)(A...))
{
    return f ? classbuild_detail::to_method(f) : nullptr;
}

// A queue element, clock, deferred call or quit task calling F with the
// owner (or argument) given; the call types are the queue's, the clock's,
// the deferral's and the quit tasks' own.
template <auto F>
inline method qelem_callback()
{
    return classbuild_callback<F, void, void *>();
}
template <auto F>
inline method defer_callback()
{
    return classbuild_callback<F, void, void *, t_symbol *, long, t_atom *>();
}

template <auto F, typename O>
t_qelem *qelem_new_typed(O owner)
{
    classbuild_detail::check_owner<F, O>();
    return qelem_new(owner, qelem_callback<F>());
}
template <auto F, typename O>
t_clock *clock_new_typed(O owner)
{
    classbuild_detail::check_owner<F, O>();
    return clock_new(owner, qelem_callback<F>());
}
template <auto F, typename O>
void *defer_typed(O target, t_symbol *s, short argc, t_atom *argv)
{
    classbuild_detail::check_owner<F, O>();
    return defer(target, defer_callback<F>(), s, argc, argv);
}
template <auto F, typename O>
void *defer_low_typed(O target, t_symbol *s, short argc, t_atom *argv)
{
    classbuild_detail::check_owner<F, O>();
    return defer_low(target, defer_callback<F>(), s, argc, argv);
}
template <auto F, typename O>
void *defer_medium_typed(O target, t_symbol *s, short argc, t_atom *argv)
{
    classbuild_detail::check_owner<F, O>();
    return defer_medium(target, defer_callback<F>(), s, argc, argv);
}
template <auto F, typename O>
void *defer_sys_low_typed(O target, t_symbol *s, short argc, t_atom *argv)
{
    classbuild_detail::check_owner<F, O>();
    return defer_sys_low(target, defer_callback<F>(), s, argc, argv);
}
template <auto F, typename O>
void quittask_install_typed(O arg)
{
    classbuild_detail::check_owner<F, O>();
    quittask_install(qelem_callback<F>(), arg);
}
template <auto F>
void quittask_remove_typed()
{
    quittask_remove(qelem_callback<F>());
}

// Walks: F(element, arg) for each element of a list, each entry of a hash
// table or of a dictionary.
template <auto F, typename A>
t_kiv_err linklist_funall_typed(t_linklist *x, A arg)
{
    return linklist_funall(x, classbuild_callback<F, void *, void *, void *>(), arg);
}
template <auto F, typename A>
t_kiv_err hashtab_funall_typed(t_hashtab *x, A arg)
{
    return hashtab_funall(x, classbuild_callback<F, void *, void *, void *>(), arg);
}
template <auto F, typename A>
void dictionary_funall_typed(t_dictionary *x, A arg)
{
    dictionary_funall(x, classbuild_callback<F, void *, t_dictionary_entry *, void *>(), arg);
}

// Attribute accessors (attribute_new, attr_offset_new and friends): a
// getter t_kiv_err F(object, t_object *attr, long *ac, t_atom **av), a
// setter t_kiv_err F(object, t_object *attr, long ac, t_atom *av). The
// object is F's own first parameter, a pointer to whatever type it
// takes, so the accessor needs neither a cast of its own nor the class's
// builder; the rest is checked as classbuild<T>::getter and setter check it.
namespace classbuild_detail {
template <auto F>
using accessor_object =
    std::remove_pointer_t<typename split<typename fn<std::remove_cv_t<decltype(F)>>::params>::head>;
}  // namespace classbuild_detail

template <auto F>
method attr_getter_typed()
{
    return classbuild<classbuild_detail::accessor_object<F>>::template getter<F>();
}
template <auto F>
method attr_setter_typed()
{
    return classbuild<classbuild_detail::accessor_object<F>>::template setter<F>();
}

// ---- Built-in families -----------------------------------------------------------------------
//
// A family of built-in classes registers beside its code, with a static
// registration that nothing else names (the build links every part whole):
// its name and place in the built-in table (ascending; one family per
// place and per name, in steps of 10 to leave room), its set-up, and, when
// it is left until one of its names is first asked for (class_defer_build),
// every (name space, name) its set-up registers and what of it must stay
// at start-up:
//
//     void gate_initclass();
//     constexpr class_deferred_name kGateNames[] = {{"box", "gate"}};
//     KIV_BUILTIN_FAMILY("gate", 120, gate_initclass, kGateNames);
//     KIV_BUILTIN_FAMILY("through", 280, through_initclass);        // at start-up
//
// The built-in objects' start-up step sets up (or defers) every family in
// place order; no central list names them.
struct classbuild_family {
    const char *name;
    long place;
    void (*setup)();
    const class_deferred_name *names;  // null: set up at start-up
    long count;
    void (*eager)();                   // null: nothing stays at start-up
};

constexpr classbuild_family classbuild_family_of(const char *name, long place, void (*setup)())
{
    return {name, place, setup, nullptr, 0, nullptr};
}
template <std::size_t N>
constexpr classbuild_family classbuild_family_of(const char *name, long place, void (*setup)(),
                                                 const class_deferred_name (&names)[N], void (*eager)() = nullptr)
{
    return {name, place, setup, names, static_cast<long>(N), eager};
}

// Adds the family (static initialisation): 0; -1 when its place or name is
// taken or it has no name or set-up (the built-in step then posts
// "builtin family %s refused (place %ld)" and sets it up nowhere).
long classbuild_addfamily(const classbuild_family *family) noexcept;
// The families added, in place order, and those refused; *count gets their
// number. The records live for the run. Any thread after static
// initialisation.
const classbuild_family *const *classbuild_families(long *count) noexcept;
const classbuild_family *const *classbuild_refusedfamilies(long *count) noexcept;

#define KIV_CLASSBUILD_JOIN2(a, b) a##b
#define KIV_CLASSBUILD_JOIN(a, b) KIV_CLASSBUILD_JOIN2(a, b)
#define KIV_BUILTIN_FAMILY(...)                                                               \
    static constexpr classbuild_family KIV_CLASSBUILD_JOIN(kiv_builtin_family_, __LINE__) =    \
        classbuild_family_of(__VA_ARGS__);                                                    \
    [[maybe_unused]] static const long KIV_CLASSBUILD_JOIN(kiv_builtin_added_, __LINE__) =     \
        classbuild_addfamily(&KIV_CLASSBUILD_JOIN(kiv_builtin_family_, __LINE__))

// ---- Seams --------------------------------------------------------------------------------
//
// A family's seams are a record of function pointers with safe defaults; a
// later family installs some of them and leaves the rest null. The merge
// keeps the default of every member not given; null restores all defaults.
// Every member is listed, and a record with a member left out of the list
// does not compile.
template <auto... Members, typename Seams>
Seams seams_merge(const Seams &defaults, const Seams *given)
{
    static_assert(sizeof(Seams) == sizeof...(Members) * sizeof(void (*)()),
                  "seams_merge: list every member of the seams record");
    Seams next = defaults;
    if (given)
        ((next.*Members = given->*Members ? given->*Members : defaults.*Members), ...);
    return next;
}

#endif
