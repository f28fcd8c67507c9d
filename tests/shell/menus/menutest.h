// A receiver of menu commands for the menu tests, and loading an interface
// text. The receiver records every message it gets (with the event context
// it came in) and answers "updatecommand" from a table.
#ifndef KIV_TESTS_SHELL_MENUS_MENUTEST_H
#define KIV_TESTS_SHELL_MENUS_MENUTEST_H

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "shell/menus/enumlists.h"
#include "shell/menus/jmenu_internal.h"
#include "shell/menus/jmenubar.h"
#include "shell/menus/keycommands.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/eventcontext.h"
#include "kiv/json.h"

namespace kivtest {
namespace menutest {

// A receiver of commands: records what it was sent and answers
// "updatecommand" from a table.
struct t_receiver {
    t_object ob;
};

struct Sent {
    std::string message;
    std::vector<std::string> args;
    long contextkind = 0;
    long contextvariant = 0;
};

struct ReceiverLog {
    std::vector<Sent> sent;
    std::map<t_symbol *, t_atom_long> answers;
    long updates = 0;
    std::function<void(const Sent &)> onmessage;  // run after recording
};
inline ReceiverLog s_log;

inline void receiver_anything(t_receiver *, t_symbol *s, long ac, t_atom *av)
{
    Sent sent;
    sent.message = s->s_name;
    for (long i = 0; i < ac; ++i)
        sent.args.push_back(atom_gettype(av + i) == A_SYM ? atom_getsym(av + i)->s_name
                                                           : std::to_string(atom_getlong(av + i)));
    if (t_eventcontext *c = eventcontext_get()) {
        sent.contextkind = static_cast<long>(c->kind);
        sent.contextvariant = static_cast<long>(c->variant);
    }
    s_log.sent.push_back(sent);
    if (s_log.onmessage)
        s_log.onmessage(sent);
}

inline void receiver_updatecommand(t_receiver *, t_symbol *name, t_atom_long *answer)
{
    ++s_log.updates;
    auto found = s_log.answers.find(name);
    if (found != s_log.answers.end())
        *answer = found->second;
}

// Fills a menu with names for the enumeration message "fill".
inline void receiver_fill(t_receiver *, t_jmenu *menu, t_jcommand *cmd)
{
    t_jmenuitem *item = nullptr;
    jmenu_addenum2(menu, cmd, gensym("one"), &item);
    item->data = reinterpret_cast<void *>(42);
    jmenu_addenum2(menu, cmd, gensym("-two"), nullptr);
}

inline t_object *receiver_getwind(t_receiver *x) { return &x->ob; }

inline t_object *make_receiver()
{
    static t_kivclass *c = nullptr;
    if (!c) {
        auto b = classbuild<t_receiver>::make<nullptr, nullptr>("jmenutest_receiver");
        b.addmethod<receiver_anything>("anything");
        b.addmethod<receiver_updatecommand, A_CANT>("updatecommand");
        b.addmethod<receiver_fill, A_CANT>("fill");
        b.addmethod<receiver_getwind, A_CANT>("getwind");
        b.addmethod<receiver_getwind, A_CANT>("getassoc");
        b.registerclass("nobox");
        c = b.klass();
    }
    return static_cast<t_object *>(object_alloc(c));
}

}  // namespace menutest

inline void reset_menus()
{
    jmenu_reset_for_tests();
    jmenubar_reset_for_tests();
    keycommands_reset_for_tests();
    enumlists_reset_for_tests();
}

// Builds what the interface text defines.
inline void load_interface(const std::string &json)
{
    t_dictionary *file = dictionary_fromjson(json.c_str());
    ASSERT_NE(file, nullptr) << json;
    t_object *interface_dict = nullptr;
    ASSERT_EQ(dictionary_getdictionary(file, gensym("interface"), &interface_dict), 0);
    jmenu_interface_fromdictionary(interface_dict);
    object_free(file);
}

}  // namespace kivtest

#endif
