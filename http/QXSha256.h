#pragma once
// QXSha256: SHA-256 of a byte block, used to check a downloaded installation file
// against the checksum the update server announced. OpenSSL's digest does the
// work. Any thread; an object belongs to one thread at a time.

#include <cstddef>
#include <string>

class QXSha256 {
public:
    QXSha256();
    virtual ~QXSha256();
    QXSha256(const QXSha256&) = delete;
    QXSha256& operator=(const QXSha256&) = delete;

    void Update(const void* data, size_t length);
    // Lower-case hexadecimal digest; the object is spent afterwards ("" when the
    // digest could not be made, which never equals a real checksum).
    std::string FinishHex();

    static std::string HexOf(const void* data, size_t length);

private:
    void* m_ctx = nullptr; // EVP_MD_CTX
    bool m_ok = false;
};
