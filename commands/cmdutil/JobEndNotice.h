// The job-end notification between zvsubmit and zvstepnotify: the monitor
// argument zvsubmit hands the job-queue daemon, and the one line
// zvstepnotify sends back per ended step.
#pragma once

#include <cstddef>
#include <string>

// "HOST:PORT:FAMILY:NONCE": the submitting host, the listening port, 4 or 6
// for the address family, and the run's random nonce in hex.
struct MonitorArgument {
    std::string host;
    int port = 0;
    int family_digit = 0;
    std::string nonce;
};

// The longest monitor argument and the longest notice line.
constexpr size_t MONITOR_ARGUMENT_MAX = 1024;
constexpr size_t NOTICE_MAX = 256;

std::string formatMonitorArgument(const MonitorArgument &a);
// False when a field is missing or the port or family is not a number; a
// family other than 4 and 6 is kept (the caller leaves the family open).
bool parseMonitorArgument(const char *text, MonitorArgument &out);

// A new nonce of 16 random bytes in hex; empty when no randomness came.
std::string newNotificationNonce();

// "NONCE STEPID\n".
std::string noticeText(const std::string &nonce, const std::string &step_id);
// The step a received notice names, when it carries the nonce; else false.
bool readNotice(const char *bytes, size_t n, const std::string &nonce, std::string &step_id);
