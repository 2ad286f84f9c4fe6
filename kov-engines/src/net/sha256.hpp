#pragma once
// SHA-256 computed piece by piece as bytes stream past (OpenSSL EVP).

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <span>

namespace kov::engines {

class Sha256 {
 public:
  using Digest = std::array<unsigned char, 32>;

  Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ != nullptr && EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) {
      EVP_MD_CTX_free(ctx_);
      ctx_ = nullptr;
    }
  }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // False when OpenSSL could not set up the digest; the caller reports it.
  bool ok() const { return ctx_ != nullptr; }

  void update(std::span<const char> bytes) {
    if (ctx_ != nullptr) EVP_DigestUpdate(ctx_, bytes.data(), bytes.size());
  }

  Digest finish() {
    Digest out{};
    unsigned int len = 0;
    if (ctx_ != nullptr) EVP_DigestFinal_ex(ctx_, out.data(), &len);
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

}  // namespace kov::engines
