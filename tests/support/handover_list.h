// The hand-over list as the tests read it from its data files
// (plugins/handover/): the names in hand-over order with their families,
// and the names not built yet with their owners. Header-only, so test
// programs over libkiv.so can use it too.
#ifndef KIV_TESTS_SUPPORT_HANDOVER_LIST_H
#define KIV_TESTS_SUPPORT_HANDOVER_LIST_H

#include <cctype>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace kivtest {

struct HandoverName {
    int family;  // from 1
    std::string name;
};

struct HandoverList {
    std::vector<std::string> links;      // the function of each family, in order
    std::vector<HandoverName> names;     // every name, in hand-over order
    std::map<std::string, std::string> unbuilt;  // name -> owning subsystem
};

inline bool handover_is_name(const std::string &line)
{
    if (line.empty() || !(std::isalpha(static_cast<unsigned char>(line[0])) || line[0] == '_'))
        return false;
    for (char c : line)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            return false;
    return true;
}

// Reads handover_names.txt and handover_unbuilt.txt of the folder.
inline HandoverList handover_list_read(const std::string &folder)
{
    HandoverList list;
    std::ifstream names(folder + "/handover_names.txt");
    std::string line;
    while (std::getline(names, line)) {
        if (line.rfind("family ", 0) == 0) {
            list.links.push_back(line.substr(line.find(' ', 7) + 1));
        } else if (handover_is_name(line)) {
            list.names.push_back({static_cast<int>(list.links.size()), line});
        }
    }
    std::ifstream unbuilt(folder + "/handover_unbuilt.txt");
    std::string owner;
    while (std::getline(unbuilt, line)) {
        if (line.size() > 2 && line.front() == '[' && line.back() == ']')
            owner = line.substr(1, line.size() - 2);
        else if (handover_is_name(line))
            list.unbuilt[line] = owner;
    }
    return list;
}

// The names that the program hands over, in order: every name not marked
// unbuilt.
inline std::vector<std::string> handover_built(const HandoverList &list)
{
    std::vector<std::string> built;
    for (const HandoverName &n : list.names)
        if (!list.unbuilt.count(n.name))
            built.push_back(n.name);
    return built;
}

}  // namespace kivtest

#endif
