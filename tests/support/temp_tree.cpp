/*
 * Gives a test its own folder tree and undoes its changes to the environment. saved_ holds what
 * each variable was before its first change: the constructor saves the folder variables, and
 * setenv and unsetenv save any other they touch. The environment belongs to the whole process, so
 * trees that overlap must go in the reverse order of their making.
 */
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace kivtest {

namespace {

const char *const kFolderVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS",
                                        "TMPDIR"};

}  // namespace

TempTree::TempTree(const std::string &prefix)
{
    // Saved before the folder is made, so the destructor can restore them even when mkdtemp fails.
    for (const char *name : kFolderVariables)
        save(name);
    std::string base = fs::temp_directory_path().string() + "/" + prefix + ".XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with its own
    // terminating zero.
    std::vector<char> pattern(base.begin(), base.end());
    pattern.push_back(0);
    if (!mkdtemp(pattern.data())) {
        ADD_FAILURE() << "cannot make a temporary folder from " << base;
        return;
    }
    root_ = fs::canonical(pattern.data()).string();
}

TempTree::~TempTree()
{
    // A variable that was not set is removed again, not left as an empty string.
    for (const auto &[name, value] : saved_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    if (ok()) {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
}

std::string TempTree::path(const std::string &relative) const
{
    return root_ + "/" + relative;
}

std::string TempTree::make(const std::string &relative) const
{
    fs::create_directories(path(relative));
    return path(relative);
}

std::string TempTree::write(const std::string &relative, const std::string &text) const
{
    // The stream is a temporary, closed at the end of this statement, so the text is written out
    // before the pathname is returned. The folder above must exist already.
    std::ofstream(path(relative), std::ios::binary | std::ios::trunc) << text;
    return path(relative);
}

bool TempTree::link(const std::string &target, const std::string &relative) const
{
    return ::symlink(target.c_str(), path(relative).c_str()) == 0;
}

void TempTree::save(const char *name)
{
    // Only the first value counts: if HOME was /a and a test sets /b and then /c, /a comes back.
    if (saved_.count(name))
        return;
    const char *value = std::getenv(name);
    saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
}

void TempTree::setenv(const char *name, const std::string &value)
{
    save(name);
    ::setenv(name, value.c_str(), 1);
}

void TempTree::unsetenv(const char *name)
{
    save(name);
    ::unsetenv(name);
}

void console_off_at_startup(const std::string &home)
{
    const std::filesystem::path folder = std::filesystem::path(home) / ".local/share/Vantrel/Kiv 8/Settings";
    const std::filesystem::path file = folder / "kivpreferences.kivpref";
    std::error_code ignored;
    // An existing file is left as it is, whatever it says.
    if (std::filesystem::exists(file, ignored))
        return;
    std::filesystem::create_directories(folder, ignored);
    std::ofstream(file) << "{\n\t\"preferences\" : \t{\n\t\t\"kivatstartup\" : 0\n\t}\n}\n";
}

void TempTree::isolate_for_program()
{
    isolate();
    console_off_at_startup(root() + "/home");
}

void TempTree::isolate()
{
    setenv("HOME", make("home"));
    setenv("TMPDIR", make("tmp"));
    setenv("XDG_DATA_DIRS", make("shared"));
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
}

}  // namespace kivtest
