// Streaming SHA-256 over OpenSSL's EVP interface, used to verify every artifact
// the program shows or copies.
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <string>
#include <string_view>

namespace talvenor {

class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    void update(const QByteArray& bytes) {
        update(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    // Finishes the digest; the object cannot be updated afterwards.
    std::string hex();

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

std::string sha256_hex(const void* data, std::size_t size);
std::string sha256_hex(const QByteArray& bytes);
QString sha256_qhex(const QByteArray& bytes);
// 64 lowercase hexadecimal digits.
bool is_sha256_hex(std::string_view text);

}  // namespace talvenor
