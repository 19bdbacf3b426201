/*
 * Wraps one OpenSSL digest context so that data can be hashed in pieces and read out once as
 * lowercase hex. An object takes its updates in sequence, then a single successful hex() call ends
 * it, after which both throw. The free functions run that sequence for a buffer already in memory,
 * and the text check accepts just the form hex() produces.
 */
#include "base/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace talvenor {

struct Sha256::Impl {
    EVP_MD_CTX* ctx = nullptr;
    bool finished = false;
};

Sha256::Sha256() : d(std::make_unique<Impl>()) {
    d->ctx = EVP_MD_CTX_new();
    if (!d->ctx || EVP_DigestInit_ex(d->ctx, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is unavailable");
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(d->ctx);
}

void Sha256::update(const void* data, std::size_t size) {
    if (d->finished) throw std::logic_error("SHA-256 already finished");
    // An empty block is skipped, so data may be null when size is 0.
    if (size && EVP_DigestUpdate(d->ctx, data, size) != 1)
        throw std::runtime_error("SHA-256 update failed");
}

std::string Sha256::hex() {
    if (d->finished) throw std::logic_error("SHA-256 already finished");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(d->ctx, digest, &len) != 1) throw std::runtime_error("SHA-256 failed");
    d->finished = true;
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        // High four bits first: byte 0xAF gives 'a' (10), then 'f' (15).
        out.push_back(digits[digest[i] >> 4]);
        out.push_back(digits[digest[i] & 15]);
    }
    return out;
}

std::string sha256_hex(const void* data, std::size_t size) {
    Sha256 h;
    h.update(data, size);
    return h.hex();
}

std::string sha256_hex(const QByteArray& bytes) {
    return sha256_hex(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString sha256_qhex(const QByteArray& bytes) {
    return QString::fromStdString(sha256_hex(bytes));
}

bool is_sha256_hex(std::string_view t) {
    if (t.size() != 64) return false;
    for (char c : t)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace talvenor
