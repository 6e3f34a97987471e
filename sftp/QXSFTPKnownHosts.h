#pragma once
// QXSFTPKnownHosts: tells whether an SSH server's host key is the one we know for
// its host and port, as OpenSSH users know it. Two files in OpenSSH's known_hosts
// format are consulted: the user's own (~/.ssh/known_hosts, only ever read) and the
// program's known-hosts file (read, and written by Remember and Forget). Plain and
// hashed ("|1|salt|hash") host names are understood; a port other than 22 is looked
// up as "[host]:port" only, port 22 as the bare host, as ssh(1) does.
//
// A key that matches any entry wins (OpenSSH's rule); otherwise an entry with
// another key of the same type means the key changed; otherwise the host is
// unknown (an entry with a key of another type does not count). A missing file has
// no entries; a file that cannot be read is an error. Unparsable lines and marker
// lines (@cert-authority, @revoked) are skipped.
//
// Engine class, no Qt. Used on the worker that owns the session, after the
// handshake and before any authentication; one instance per check.

#include <libssh2.h>

#include <string>
#include <vector>

// An entry of a known-hosts file that holds a key for the host.
struct QXKnownHostEntry {
    std::string file;        // the file's path
    int line = 0;            // its line there, from 1
    std::string keyType;     // as OpenSSH names it: "ssh-ed25519"
    std::string fingerprint; // "SHA256:..." ("" when the stored key is not valid base64)
};

class QXSFTPKnownHosts {
public:
    enum class Result { Match, Unknown, Changed, Error };

    // `session` has finished its handshake: its host key is copied here and the
    // session is not used afterwards (it may be freed before Remember or Forget).
    // `host` is the name or address the user gave (compared without regard to
    // ASCII case). `userFile` may be "" (none).
    QXSFTPKnownHosts(LIBSSH2_SESSION* session, const std::string& host, int port,
                     const std::string& userFile, const std::string& ownFile);
    virtual ~QXSFTPKnownHosts();
    QXSFTPKnownHosts(const QXSFTPKnownHosts&) = delete;
    QXSFTPKnownHosts& operator=(const QXSFTPKnownHosts&) = delete;

    // Compares the server's key with both files.
    Result Check();

    // The server's key ("" when the session had none).
    const std::string& KeyType() const { return m_keyType; }         // "ssh-ed25519"
    const std::string& Fingerprint() const { return m_fingerprint; } // "SHA256:..."
    // Match: the entry that holds the key. Changed: every entry that holds another
    // key of the same type, the user's file first, in file order.
    const std::vector<QXKnownHostEntry>& Entries() const { return m_entries; }
    // Why the last call failed (Error, or false from Remember or Forget).
    const std::string& ErrorText() const { return m_error; }

    // Appends the server's key for host and port to the program's file, created
    // 0600 when missing (its folder must exist). The user's file is never touched.
    bool Remember();
    // Removes every line for host and port (any key type) from the program's file,
    // keeping the other lines byte for byte; `removed` (may be null) gets how many.
    // A missing file has nothing to remove. Needs no server key (session may be null).
    bool Forget(int* removed = nullptr);

    // The user's OpenSSH known_hosts: $HOME/.ssh/known_hosts ("" without HOME).
    static std::string UserKnownHostsPath();
    // How OpenSSH writes host and port in known_hosts: "host" for port 22,
    // "[host]:port" otherwise; ASCII letters lowered.
    static std::string HostPattern(const std::string& host, int port);
    // OpenSSH's fingerprint of a key blob: "SHA256:" and the unpadded base64 of
    // the blob's SHA-256.
    static std::string FingerprintOf(const std::string& blob);

private:
    struct Line {
        std::string text; // without its line end
        std::string end;  // "\n", "\r\n" or "" (last line without one)
    };
    void LoadServerKey(LIBSSH2_SESSION* session);
    // False (with m_error) without a key to work with.
    bool HaveKey();
    // Reads a file into lines; a missing file gives none. False (with m_error) when
    // it exists but cannot be read.
    bool ReadLines(const std::string& path, std::vector<Line>& lines);
    // libssh2's verdict on one line for our host (LIBSSH2_KNOWNHOST_CHECK_*);
    // `anyType` matches entries of every key type. `stored` gets the entry's key.
    int CheckLine(const std::string& text, bool anyType, QXKnownHostEntry* stored);
    bool ScanFile(const std::string& path, bool& matched, std::vector<QXKnownHostEntry>& changed);

    // libssh2's known-hosts collections need a session, if only for its memory
    // functions: an unconnected one of our own, so that the connection's session
    // may go and its last error is left alone.
    LIBSSH2_SESSION* m_helper = nullptr;
    std::string m_pattern;
    std::string m_userFile;
    std::string m_ownFile;
    std::string m_blob;
    int m_knownHostKeyMask = 0; // LIBSSH2_KNOWNHOST_KEY_* of the server's key
    std::string m_keyType;
    std::string m_fingerprint;
    std::vector<QXKnownHostEntry> m_entries;
    std::string m_error;
    std::string m_keyError; // why there is no key
};
