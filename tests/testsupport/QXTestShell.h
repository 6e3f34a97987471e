#pragma once
// Shell commands for tests (ssh-keygen, secret-tool, ...): their output and exit
// status, and quoting for their arguments. Any thread.

#include <string>

namespace qxtest {

// A shell command's exit status (-1 when it did not run or exit) and its output.
struct CommandOutput {
    int status = -1;
    std::string out;
};

// Runs `command` through the shell and collects its standard output (its standard
// error is dropped unless the command redirects it itself).
CommandOutput RunShell(const std::string& command);
// `s` in single quotes, safe as one shell word.
std::string Quote(const std::string& s);
// The SHA256 fingerprint ssh-keygen prints for a public key file ("SHA256:..."), or "".
std::string KeygenFingerprint(const std::string& pubPath);

} // namespace qxtest
