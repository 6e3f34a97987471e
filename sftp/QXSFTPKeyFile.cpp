#include "QXSFTPKeyFile.h"

#include "QXPlatformFile.h"

#include <cstdint>
#include <cstdio>

namespace {

// A private key file is small; anything larger is not one.
constexpr uint64_t kMaxKeyFileSize = 256 * 1024;

std::string Base64Decode(const std::string& text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        int v = value(c);
        if (v < 0)
            continue; // line breaks, padding
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

bool ReadSmallFile(const std::string& path, std::string& out) {
    FILE* f = nullptr;
    uint64_t size = 0;
    if (qxplat::OpenRegularForRead(path, f, size) != qxplat::OpenResult::Ok)
        return false;
    bool ok = size <= kMaxKeyFileSize;
    if (ok) {
        out.resize(static_cast<size_t>(size));
        ok = size == 0 || std::fread(&out[0], 1, out.size(), f) == out.size();
    }
    std::fclose(f);
    return ok;
}

// The text between the BEGIN and END lines of a PEM-style block.
std::string Body(const std::string& text, size_t begin) {
    size_t start = text.find('\n', begin);
    size_t end = text.find("-----END", begin);
    if (start == std::string::npos || end == std::string::npos || end < start)
        return "";
    return text.substr(start + 1, end - start - 1);
}

// Reads SSH strings (a 32-bit length, then the bytes) one after the other.
class SshReader {
public:
    SshReader(const std::string& blob, size_t pos) : m_blob(blob), m_pos(pos) {}
    bool Uint32(uint32_t& v) {
        if (m_blob.size() < m_pos + 4)
            return false;
        v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | static_cast<uint8_t>(m_blob[m_pos++]);
        return true;
    }
    bool String(std::string& s) {
        uint32_t len = 0;
        if (!Uint32(len) || m_blob.size() - m_pos < len)
            return false;
        s = m_blob.substr(m_pos, len);
        m_pos += len;
        return true;
    }

private:
    const std::string& m_blob;
    size_t m_pos;
};

// An OpenSSH-format key's cipher name and key type (both readable without the
// passphrase); false when the text holds no such key.
bool OpenSshKeyHeader(const std::string& text, std::string& cipher, std::string& type) {
    size_t at = text.find("-----BEGIN OPENSSH PRIVATE KEY-----");
    if (at == std::string::npos)
        return false;
    std::string blob = Base64Decode(Body(text, at));
    static const char kMagic[] = "openssh-key-v1"; // with its terminating zero
    if (blob.compare(0, sizeof(kMagic), std::string(kMagic, sizeof(kMagic))) != 0)
        return false;
    SshReader r(blob, sizeof(kMagic));
    std::string kdf, kdfOptions, publicKey;
    uint32_t keys = 0;
    if (!r.String(cipher) || !r.String(kdf) || !r.String(kdfOptions) || !r.Uint32(keys) ||
        !r.String(publicKey))
        return false;
    SshReader pub(publicKey, 0);
    return pub.String(type);
}

} // namespace

bool QXSFTPKeyFile::IsEncrypted(const std::string& path, bool& readable) {
    readable = false;
    std::string text;
    if (!ReadSmallFile(path, text))
        return false;
    std::string cipher, type;
    if (text.find("-----BEGIN OPENSSH PRIVATE KEY-----") != std::string::npos) {
        readable = OpenSshKeyHeader(text, cipher, type);
        return readable && cipher != "none";
    }
    if (text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos) {
        readable = true;
        return true;
    }
    size_t at = text.find("-----BEGIN ");
    if (at == std::string::npos || text.find("PRIVATE KEY-----", at) == std::string::npos)
        return false;
    readable = true;
    return text.find("Proc-Type: 4,ENCRYPTED") != std::string::npos;
}

bool QXSFTPKeyFile::IsRsa(const std::string& path) {
    std::string text, cipher, type;
    if (!ReadSmallFile(path, text))
        return false;
    if (OpenSshKeyHeader(text, cipher, type))
        return type == "ssh-rsa";
    return text.find("-----BEGIN RSA PRIVATE KEY-----") != std::string::npos;
}
