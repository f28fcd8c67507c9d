// Long preferences answered for a test, through the patcher layer's
// application hooks: what the application answers in the program, a test
// of the parts above the patcher sets here (one at a time, main thread).
#pragma once

#include <map>
#include <string>
#include <utility>

#include "patcher/jpatcher_internal.h"

namespace kivtest {

class PatcherPreferences {
public:
    explicit PatcherPreferences(std::map<std::string, t_atom_long> answers)
    {
        values() = std::move(answers);
        patcher_app_hooks hooks{};
        hooks.preference_long = answer;
        patcher_set_app_hooks(&hooks);
    }
    ~PatcherPreferences()
    {
        patcher_set_app_hooks(nullptr);
        values().clear();
    }
    PatcherPreferences(const PatcherPreferences &) = delete;
    PatcherPreferences &operator=(const PatcherPreferences &) = delete;

private:
    static std::map<std::string, t_atom_long> &values()
    {
        static std::map<std::string, t_atom_long> v;
        return v;
    }
    static t_atom_long answer(const char *name)
    {
        auto it = values().find(name ? name : "");
        return it == values().end() ? 0 : it->second;
    }
};

}  // namespace kivtest
