// The application's services registered for a test, and standard output
// captured while it posts (the headless console writes there).
#ifndef KIV_TESTS_APP_REGISTERED_H
#define KIV_TESTS_APP_REGISTERED_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "app/app.h"
#include "kernel/services/interfaces.h"
#include "kernel/services/kivcore.h"

namespace apptest {

class StdoutCapture {
public:
    StdoutCapture()
    {
        std::fflush(stdout);
        file_ = std::tmpfile();
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(::fileno(file_), STDOUT_FILENO);
    }
    ~StdoutCapture() { restore(); }
    // Everything written since the capture began, with the console back.
    std::string text()
    {
        restore();
        std::string out;
        std::rewind(file_);
        char buffer[512];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;)
            out.append(buffer, n);
        return out;
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    std::FILE *file_ = nullptr;
    int saved_ = -1;
};

class RegisteredServices : public testing::Test {
protected:
    void SetUp() override { register_kivcore_interface(); }
    // Back to the services the program's start registered, whatever a
    // test stood in for meanwhile: the tests after it in the same process
    // find them as a test run alone does.
    void TearDown() override { register_kivcore_interface(); }
};

}  // namespace apptest

#endif
