// A fresh folder tree for one test, and the environment variables the
// folder layer reads, put back as they were when the tree goes.
//
// The tree is made with mkdtemp under the system's temporary folder and
// named by its canonical pathname (links on the way resolved), so pathnames
// the path layer gives back compare equal to the ones the test builds. The
// destructor restores HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_DATA_DIRS,
// TMPDIR (and any other variable set through it) and removes the tree with
// everything in it. Tests that start the file layer call isolate() so that
// nothing reaches the real home folder or the system's shared folders.
#ifndef KIV_TESTS_SUPPORT_TEMP_TREE_H
#define KIV_TESTS_SUPPORT_TEMP_TREE_H

#include <map>
#include <optional>
#include <string>

namespace kivtest {

class TempTree {
public:
    // prefix names the tree's folder ("<prefix>.XXXXXX"). A failure to make
    // it is a test failure; ok() then answers false.
    explicit TempTree(const std::string &prefix = "kivtest");
    ~TempTree();
    TempTree(const TempTree &) = delete;
    TempTree &operator=(const TempTree &) = delete;

    bool ok() const { return !root_.empty(); }
    const std::string &root() const { return root_; }
    // root + "/" + relative.
    std::string path(const std::string &relative) const;
    // Makes the folder and the folders above it; its pathname.
    std::string make(const std::string &relative) const;
    // Writes the file (replacing it); its pathname.
    std::string write(const std::string &relative, const std::string &text) const;
    // A symbolic link at relative pointing at target (as given); true when
    // it was made.
    bool link(const std::string &target, const std::string &relative) const;

    // Sets or removes an environment variable until the tree goes.
    void setenv(const char *name, const std::string &value);
    void unsetenv(const char *name);
    // HOME, TMPDIR and XDG_DATA_DIRS point at the made folders "home",
    // "tmp" and "shared" of the tree; XDG_CONFIG_HOME and XDG_DATA_HOME are
    // removed (so they follow HOME).
    void isolate();
    // The same for a test that starts the program on a display: its home
    // also starts with the console window off at start-up.
    void isolate_for_program();

private:
    void save(const char *name);

    std::string root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

// The console window: a home made for a test starts with "kivatstartup"
// off in its preferences (unless a preferences file is there already), so
// the program opens only the windows a test asks for; a test of the
// console's start-up turns it on itself.
void console_off_at_startup(const std::string &home);

}  // namespace kivtest

#endif
