// The core service interface: the kernel's road into the application for
// console output (and, as the application grows, class prototypes,
// parameters, dynamic colours and plug-in loading). The application
// registers one static implementation at the start of early start-up; until
// then, and in headless programs and tests, a default implementation writes
// each post as one line to standard output.
#ifndef KIV_KERNEL_SERVICES_KIVCORE_H
#define KIV_KERNEL_SERVICES_KIVCORE_H

#include <cstdarg>
#include <cstdio>

#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

class kivcore_interface {
public:
    // Hands one posted line to the console: object (or null), kind (0 info,
    // 1 error, 2 warning, 3 internal fault), row flags, text.
    virtual void object_poststring(t_object *x, long kind, long flags, const char *text) = 0;

    // Non-zero when the object is an object box (class "newobj"); 0 for any
    // other object and for null. Default: no object is a box.
    virtual short isnewex(t_object *x)
    {
        (void)x;
        return 0;
    }

    // The object an object box holds, null for none. Default: null.
    virtual t_object *jbox_get_object(t_object *box)
    {
        (void)box;
        return nullptr;
    }

    // Class and object services of the object layer. Each default does
    // nothing (or answers 0), so a headless kernel runs without them.

    // Adds the parameter attributes to a box class that has "getvalueof"
    // and "setvalueof".
    virtual void class_parameter_init(t_kivclass *) {}
    // Builds the class's prototype (its dictionary of default attribute
    // values).
    virtual void class_buildprototype(t_kivclass *) {}
    // Non-zero when the attribute is a style attribute.
    virtual long attribute_isstyleattr(t_object *) { return 0; }
    // Lets the class's colour attribute of that name follow the theme.
    virtual void class_attr_dynamiccolor_init(t_kivclass *, t_symbol *, long) {}
    // Makes the parameter record of an instance of a parameter class.
    virtual void object_parameter_alloc(t_object *) {}
    // Removes the object's rows from the console.
    virtual void object_consolepurge(t_object *) {}
    // Asks for the class's reference-page information.
    virtual void object_refpage_get_class_info_fromclassname(t_symbol *, long, long) {}

    // Shows the text as an alert with an OK button, moved to the main thread
    // when needed. Default: without a user interface the text goes to the
    // console as a warning, so it is not lost.
    virtual void ouchstring_va(const char *fmt, va_list args)
    {
        char text[2048];
        std::vsnprintf(text, sizeof text, fmt ? fmt : "", args);
        object_poststring(nullptr, 2, 0, text);
    }

protected:
    ~kivcore_interface() = default;
};

extern "C" {
// Registers the application's core service object (null restores the
// default). The kernel never owns or frees it. Main thread, before use.
KIV_EXPORT void kivcore_set_interface(kivcore_interface *core);

// Forwards, arguments unchanged, to the registered core service object.
KIV_EXPORT void kivcore_object_poststring(t_object *x, long kind, long flags, const char *text);
KIV_EXPORT short kivcore_isnewex(t_object *x);
KIV_EXPORT t_object *kivcore_jbox_get_object(t_object *box);
KIV_EXPORT void kivcore_class_parameter_init(t_kivclass *c);
KIV_EXPORT void kivcore_class_buildprototype(t_kivclass *c);
KIV_EXPORT long kivcore_attribute_isstyleattr(t_object *attr);
KIV_EXPORT void kivcore_class_attr_dynamiccolor_init(t_kivclass *c, t_symbol *attrname, long flags);
KIV_EXPORT void kivcore_object_parameter_alloc(t_object *x);
KIV_EXPORT void kivcore_object_consolepurge(t_object *x);
KIV_EXPORT void kivcore_object_refpage_get_class_info_fromclassname(t_symbol *classname, long arg,
                                                                     long flags);
// Gathers the values into an argument list for the alert operation.
KIV_EXPORT void kivcore_ouchstring(const char *fmt, ...) KIV_PRINTF(1, 2);
}

#endif
