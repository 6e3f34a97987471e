/*
 * Computes SHA-256 through OpenSSL's EVP digest interface. m_ok tracks whether the context is
 * still usable, so a failure at any step makes FinishHex return "".
 */
#include "QXSha256.h"

#include <openssl/evp.h>

QXSha256::QXSha256() {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    m_ctx = ctx;
    // m_ok is false when allocation or initialisation fails, and every later Update is then
    // skipped.
    m_ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
}

QXSha256::~QXSha256() {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_ctx));
}

void QXSha256::Update(const void* data, size_t length) {
    if (m_ok && length > 0)
        m_ok = EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_ctx), data, length) == 1;
}

std::string QXSha256::FinishHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!m_ok || EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(m_ctx), digest, &length) != 1)
        return std::string();
    // The context is finished, so any further Update or FinishHex call does nothing and yields "".
    m_ok = false;
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::string QXSha256::HexOf(const void* data, size_t length) {
    QXSha256 h;
    h.Update(data, length);
    return h.FinishHex();
}
