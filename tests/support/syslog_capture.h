// Captures every line written to the system log (cpost, and the memory
// family's failure texts) while it lives.
#ifndef KIV_TESTS_SUPPORT_SYSLOG_CAPTURE_H
#define KIV_TESTS_SUPPORT_SYSLOG_CAPTURE_H

#include <mutex>
#include <string>
#include <vector>

namespace kivtest {

class SyslogCapture {
public:
    SyslogCapture();
    ~SyslogCapture();
    SyslogCapture(const SyslogCapture &) = delete;
    SyslogCapture &operator=(const SyslogCapture &) = delete;

    std::vector<std::string> lines() const;
    bool contains(const std::string &line) const;
    void clear();

private:
    static void capture(const char *text, void *context);
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

}  // namespace kivtest

#endif
