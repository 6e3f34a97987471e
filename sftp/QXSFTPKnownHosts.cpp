#include "QXSFTPKnownHosts.h"

#include "QXPlatform.h"
#include "QXPlatformFile.h"
#include "QXPlatformFs.h"

#include <openssl/evp.h>

#include <cstdio>

namespace {

// A known_hosts file this large is not one: refuse it rather than read it all.
constexpr uint64_t kMaxFileBytes = 64ull << 20;
constexpr int kSshPort = 22;

std::string Base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// "" when `text` is not whole base64.
std::string FromBase64(const std::string& text) {
    if (text.empty() || text.size() % 4 != 0)
        return "";
    std::string out(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0)
        return "";
    // The padding decodes to zero bytes that are not part of the data.
    size_t pad = text.compare(text.size() - 2, 2, "==") == 0 ? 2 : text.back() == '=' ? 1 : 0;
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

// The key type name an SSH key blob starts with (a length-prefixed string).
std::string BlobKeyType(const std::string& blob) {
    if (blob.size() < 4)
        return "";
    const unsigned char* p = reinterpret_cast<const unsigned char*>(blob.data());
    size_t n = (size_t(p[0]) << 24) | (size_t(p[1]) << 16) | (size_t(p[2]) << 8) | p[3];
    if (n == 0 || n > blob.size() - 4)
        return "";
    return blob.substr(4, n);
}

int KnownHostKeyMask(int hostkeyType) {
    switch (hostkeyType) {
    case LIBSSH2_HOSTKEY_TYPE_RSA:
        return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
    case LIBSSH2_HOSTKEY_TYPE_DSS:
        return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256:
        return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384:
        return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521:
        return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
    case LIBSSH2_HOSTKEY_TYPE_ED25519:
        return LIBSSH2_KNOWNHOST_KEY_ED25519;
    default:
        return 0;
    }
}

// Blank and comment lines hold no entry; marker lines (@cert-authority, @revoked)
// are not host entries, and libssh2 would read the marker as a host name.
bool HoldsNoEntry(const std::string& text) {
    size_t at = text.find_first_not_of(" \t");
    return at == std::string::npos || text[at] == '#' || text[at] == '@';
}

std::vector<std::string> Fields(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = text.find_first_not_of(" \t\r", at)) != std::string::npos) {
        size_t end = text.find_first_of(" \t\r", at);
        out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end;
    }
    return out;
}

} // namespace

QXSFTPKnownHosts::QXSFTPKnownHosts(LIBSSH2_SESSION* session, const std::string& host, int port,
                                   const std::string& userFile, const std::string& ownFile)
    : m_pattern(HostPattern(host, port)), m_userFile(userFile), m_ownFile(ownFile) {
    LoadServerKey(session);
}

QXSFTPKnownHosts::~QXSFTPKnownHosts() {
    if (m_helper)
        libssh2_session_free(m_helper);
}

std::string QXSFTPKnownHosts::UserKnownHostsPath() {
    std::string home = qxplat::GetEnv("HOME");
    return home.empty() ? "" : home + "/.ssh/known_hosts";
}

std::string QXSFTPKnownHosts::HostPattern(const std::string& host, int port) {
    std::string lower = host;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return port == kSshPort ? lower : "[" + lower + "]:" + std::to_string(port);
}

std::string QXSFTPKnownHosts::FingerprintOf(const std::string& blob) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    if (EVP_Digest(blob.data(), blob.size(), md, &mdLen, EVP_sha256(), nullptr) != 1)
        return "";
    std::string b64 = Base64(std::string(reinterpret_cast<char*>(md), mdLen));
    while (!b64.empty() && b64.back() == '=')
        b64.pop_back();
    return "SHA256:" + b64;
}

void QXSFTPKnownHosts::LoadServerKey(LIBSSH2_SESSION* session) {
    size_t len = 0;
    int type = LIBSSH2_HOSTKEY_TYPE_UNKNOWN;
    const char* key = session ? libssh2_session_hostkey(session, &len, &type) : nullptr;
    if (!key || len == 0) {
        m_keyError = "the server's host key is not known yet";
        return;
    }
    std::string blob(key, len);
    std::string keyType = BlobKeyType(blob);
    m_knownHostKeyMask = KnownHostKeyMask(type);
    if (keyType.empty() || m_knownHostKeyMask == 0) {
        m_keyError = "the server's host key is of an unsupported type";
        return;
    }
    m_blob = blob;
    m_keyType = keyType;
    m_fingerprint = FingerprintOf(blob);
}

bool QXSFTPKnownHosts::HaveKey() {
    if (m_blob.empty()) {
        m_error = m_keyError;
        return false;
    }
    if (!m_helper)
        m_helper = libssh2_session_init();
    if (!m_helper) {
        m_error = "out of memory";
        return false;
    }
    return true;
}

bool QXSFTPKnownHosts::ReadLines(const std::string& path, std::vector<Line>& lines) {
    lines.clear();
    if (path.empty())
        return true;
    FILE* f = nullptr;
    uint64_t size = 0;
    switch (qxplat::OpenRegularForRead(path, f, size)) {
    case qxplat::OpenResult::Ok:
        break;
    case qxplat::OpenResult::Missing:
        return true;
    case qxplat::OpenResult::NotRegular:
        m_error = path + " is not a regular file";
        return false;
    case qxplat::OpenResult::Failed:
        m_error = "cannot open " + path;
        return false;
    }
    if (size > kMaxFileBytes) {
        fclose(f);
        m_error = path + " is too large for a known-hosts file";
        return false;
    }
    std::string bytes;
    char block[16384];
    size_t n;
    while ((n = fread(block, 1, sizeof(block), f)) > 0 && bytes.size() <= kMaxFileBytes)
        bytes.append(block, n);
    bool failed = ferror(f) != 0;
    fclose(f);
    if (failed || bytes.size() > kMaxFileBytes) {
        m_error = "cannot read " + path;
        return false;
    }
    size_t at = 0;
    while (at < bytes.size()) {
        size_t nl = bytes.find('\n', at);
        Line line;
        if (nl == std::string::npos) {
            line.text = bytes.substr(at);
            at = bytes.size();
        } else {
            line.text = bytes.substr(at, nl - at);
            line.end = "\n";
            at = nl + 1;
        }
        if (!line.text.empty() && line.text.back() == '\r' && !line.end.empty()) {
            line.text.pop_back();
            line.end = "\r\n";
        }
        lines.push_back(std::move(line));
    }
    return true;
}

int QXSFTPKnownHosts::CheckLine(const std::string& text, bool anyType, QXKnownHostEntry* stored) {
    // One collection per line: libssh2 reports only the first entry with another
    // key, and not where it came from.
    LIBSSH2_KNOWNHOSTS* hosts = libssh2_knownhost_init(m_helper);
    if (!hosts)
        return LIBSSH2_KNOWNHOST_CHECK_FAILURE;
    // libssh2 reads a line up to its end: give it one, and a terminating zero.
    std::string line = text + "\n";
    int rc = LIBSSH2_KNOWNHOST_CHECK_NOTFOUND;
    if (libssh2_knownhost_readline(hosts, line.c_str(), line.size(),
                                   LIBSSH2_KNOWNHOST_FILE_OPENSSH) == 0) {
        int mask = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW |
                   (anyType ? 0 : m_knownHostKeyMask);
        // The pattern is complete already: with a port libssh2 would also accept
        // an entry for the bare host, which OpenSSH keeps for port 22.
        rc = libssh2_knownhost_checkp(hosts, m_pattern.c_str(), -1, m_blob.data(), m_blob.size(),
                                      mask, nullptr);
    }
    libssh2_knownhost_free(hosts);
    if (stored && (rc == LIBSSH2_KNOWNHOST_CHECK_MATCH || rc == LIBSSH2_KNOWNHOST_CHECK_MISMATCH)) {
        std::vector<std::string> fields = Fields(text);
        if (fields.size() >= 3) {
            std::string blob = FromBase64(fields[2]);
            stored->keyType = fields[1];
            stored->fingerprint = blob.empty() ? "" : FingerprintOf(blob);
        }
    }
    return rc;
}

bool QXSFTPKnownHosts::ScanFile(const std::string& path, bool& matched,
                                std::vector<QXKnownHostEntry>& changed) {
    std::vector<Line> lines;
    if (!ReadLines(path, lines))
        return false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (HoldsNoEntry(lines[i].text))
            continue;
        QXKnownHostEntry entry;
        entry.file = path;
        entry.line = static_cast<int>(i + 1);
        int rc = CheckLine(lines[i].text, false, &entry);
        if (rc == LIBSSH2_KNOWNHOST_CHECK_FAILURE) {
            m_error = "out of memory reading " + path;
            return false;
        }
        if (rc == LIBSSH2_KNOWNHOST_CHECK_MATCH && !matched) {
            matched = true;
            m_entries.assign(1, entry);
        } else if (rc == LIBSSH2_KNOWNHOST_CHECK_MISMATCH) {
            changed.push_back(entry);
        }
    }
    return true;
}

QXSFTPKnownHosts::Result QXSFTPKnownHosts::Check() {
    m_entries.clear();
    m_error.clear();
    if (!HaveKey())
        return Result::Error;
    bool matched = false;
    std::vector<QXKnownHostEntry> changed;
    if (!ScanFile(m_userFile, matched, changed) || !ScanFile(m_ownFile, matched, changed)) {
        m_entries.clear();
        return Result::Error;
    }
    if (matched)
        return Result::Match;
    m_entries = changed;
    return changed.empty() ? Result::Unknown : Result::Changed;
}

bool QXSFTPKnownHosts::Remember() {
    m_error.clear();
    if (!HaveKey())
        return false;
    std::vector<Line> lines;
    if (!ReadLines(m_ownFile, lines))
        return false;
    for (const Line& l : lines)
        if (!HoldsNoEntry(l.text) &&
            CheckLine(l.text, false, nullptr) == LIBSSH2_KNOWNHOST_CHECK_MATCH)
            return true; // already there
    std::string bytes = m_pattern + " " + m_keyType + " " + Base64(m_blob) + "\n";
    if (!lines.empty() && lines.back().end.empty())
        bytes = "\n" + bytes;
    if (!qxplat::AppendToPrivateFile(m_ownFile, bytes)) {
        m_error = "cannot write " + m_ownFile;
        return false;
    }
    return true;
}

bool QXSFTPKnownHosts::Forget(int* removed) {
    m_error.clear();
    if (removed)
        *removed = 0;
    // Every key type is matched here, so no server key is needed: without one, any
    // blob stands in for the comparison and is dropped again afterwards.
    struct StandIn {
        std::string& blob;
        bool on;
        ~StandIn() {
            if (on)
                blob.clear();
        }
    } standIn{m_blob, m_blob.empty()};
    if (standIn.on)
        m_blob.assign(1, '\0');
    if (!HaveKey())
        return false;
    std::vector<Line> lines;
    if (!ReadLines(m_ownFile, lines))
        return false;
    std::string kept;
    int gone = 0;
    for (const Line& l : lines) {
        int rc = HoldsNoEntry(l.text) ? LIBSSH2_KNOWNHOST_CHECK_NOTFOUND
                                      : CheckLine(l.text, true, nullptr);
        if (rc == LIBSSH2_KNOWNHOST_CHECK_FAILURE) {
            m_error = "out of memory reading " + m_ownFile;
            return false;
        }
        if (rc == LIBSSH2_KNOWNHOST_CHECK_NOTFOUND)
            kept += l.text + l.end;
        else
            ++gone;
    }
    if (gone > 0 &&
        qxplat::ReplaceFileContent(m_ownFile, kept, true) != qxplat::ReplaceResult::Written) {
        m_error = "cannot write " + m_ownFile;
        return false;
    }
    if (removed)
        *removed = gone;
    return true;
}
