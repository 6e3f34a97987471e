#pragma once
// QXSha256: SHA-256 of a byte block, used to check a downloaded installation file
// against the checksum the update server announced. Any thread; no shared state.

#include <cstddef>
#include <cstdint>
#include <string>

class QXSha256 {
public:
    QXSha256();
    virtual ~QXSha256() = default;
    void Update(const void* data, size_t length);
    // Lower-case hexadecimal digest; the object is spent afterwards.
    std::string FinishHex();

    static std::string HexOf(const void* data, size_t length);

private:
    void Block(const uint8_t* p);
    uint32_t m_h[8];
    uint8_t m_buf[64];
    size_t m_bufLen = 0;
    uint64_t m_total = 0;
};
