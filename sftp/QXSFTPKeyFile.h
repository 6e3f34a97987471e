#pragma once
// QXSFTPKeyFile: what can be told about a private key file without its passphrase,
// read from the file itself: whether it is encrypted (so that the login asks for the
// passphrase before it tries the key) and whether it holds an RSA key. OpenSSH's own
// format ("BEGIN OPENSSH PRIVATE KEY": its cipher and key type are not encrypted) and
// the PEM formats are read. Any thread.

#include <string>

class QXSFTPKeyFile {
public:
    // Whether the key is encrypted (OpenSSH format: its cipher is not "none"; PEM:
    // "Proc-Type: 4,ENCRYPTED" or an encrypted PKCS#8 key). False with `readable`
    // false when the file cannot be read or holds no private key.
    static bool IsEncrypted(const std::string& path, bool& readable);
    // Whether the file holds an RSA private key.
    static bool IsRsa(const std::string& path);
};
