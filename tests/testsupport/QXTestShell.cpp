/*
 * Runs shell commands through popen, quotes arguments for them, and reads key fingerprints from
 * ssh-keygen's output.
 */
#include "QXTestShell.h"

#include <cstdio>
#include <sstream>

#include <sys/wait.h>

namespace qxtest {

CommandOutput RunShell(const std::string& command) {
    CommandOutput r;
    FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::string Quote(const std::string& s) {
    std::string q = "'";
    // Each quote becomes '\'' (close, escaped quote, reopen), so it's gives 'it'\''s'.
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string KeygenFingerprint(const std::string& pubPath) {
    std::istringstream in(RunShell("ssh-keygen -lf " + Quote(pubPath)).out);
    std::string bits;
    std::string print;
    in >> bits >> print;
    // The second word of ssh-keygen -l output is the fingerprint; anything without the SHA256:
    // prefix yields "".
    return print.rfind("SHA256:", 0) == 0 ? print : "";
}

} // namespace qxtest
