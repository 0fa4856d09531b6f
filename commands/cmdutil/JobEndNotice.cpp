/*
 * Builds and checks the two texts of the job-end notification. A monitor argument carries host,
 * port, family and nonce out, and a notice is accepted only if it brings the same nonce back. Both
 * parsers fill their output only on success, so the caller's value survives a refused text.
 */
#include "commands/cmdutil/JobEndNotice.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t NONCE_BYTES = 16;

// Compares in time independent of where the texts differ.
bool sameSecret(const std::string &a, const char *b, size_t n) {
    // The length check returns early, so only the comparison of contents takes constant time; it
    // also keeps the loop inside the n bytes of b.
    if (a.size() != n) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < n; i++) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

bool decimal(const std::string &s, int &out) {
    // Nine digits at most keep the value, up to 999999999, within int for atoi; signs and blanks
    // are refused.
    if (s.empty() || s.size() > 9) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    out = std::atoi(s.c_str());
    return true;
}

}  // namespace

std::string formatMonitorArgument(const MonitorArgument &a) {
    return a.host + ":" + std::to_string(a.port) + ":" + std::to_string(a.family_digit) + ":" +
           a.nonce;
}

// Splits at the first three colons: "h:5000:4:ab" has them at 1, 6 and 8, which gives port "5000",
// family "4" and nonce "ab". Later colons stay in the nonce.
bool parseMonitorArgument(const char *text, MonitorArgument &out) {
    if (text == nullptr || std::strlen(text) > MONITOR_ARGUMENT_MAX) return false;
    std::string s(text);
    size_t c1 = s.find(':');
    if (c1 == std::string::npos) return false;
    size_t c2 = s.find(':', c1 + 1);
    if (c2 == std::string::npos) return false;
    size_t c3 = s.find(':', c2 + 1);
    if (c3 == std::string::npos) return false;
    MonitorArgument a;
    a.host = s.substr(0, c1);
    a.nonce = s.substr(c3 + 1);
    if (a.host.empty() || a.nonce.empty() || !decimal(s.substr(c1 + 1, c2 - c1 - 1), a.port) ||
        a.port > 65535 || !decimal(s.substr(c2 + 1, c3 - c2 - 1), a.family_digit))
        return false;
    out = a;
    return true;
}

std::string newNotificationNonce() {
    unsigned char bytes[NONCE_BYTES];
    size_t got = 0;
    // getrandom may be interrupted or return fewer bytes than asked, so the loop goes on until the
    // array is full.
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return "";
        got += static_cast<size_t>(n);
    }
    std::string hex;
    char two[3];
    for (unsigned char b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

std::string noticeText(const std::string &nonce, const std::string &step_id) {
    return nonce + " " + step_id + "\n";
}

bool readNotice(const char *bytes, size_t n, const std::string &nonce, std::string &step_id) {
    std::string s(bytes, n);
    // The shortest notice adds a space, one identifier character and the newline to the nonce,
    // hence 3. This test must come first, since the comparisons after it read that many bytes.
    if (nonce.empty() || s.size() < nonce.size() + 3 ||
        !sameSecret(nonce, s.data(), nonce.size()) || s[nonce.size()] != ' ' || s.back() != '\n')
        return false;
    // With a 32-character nonce and the step "h.1.0" the notice has 39 bytes, and 39 - 32 - 2
    // leaves the 5 of the identifier.
    std::string id = s.substr(nonce.size() + 1, s.size() - nonce.size() - 2);
    if (id.empty() || id.find_first_of(" \n") != std::string::npos) return false;
    step_id = id;
    return true;
}
