/*
 * Wraps one OpenSSL digest context: update may be called repeatedly with consecutive chunks, then
 * hex once to finish.
 */
#include "engine/hasher/md5.hpp"

#include <new>

namespace dupliscope {

Md5::Md5() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr) != 1) throw std::bad_alloc();
}

Md5::~Md5() { EVP_MD_CTX_free(ctx_); }

void Md5::update(std::span<const uint8_t> bytes) {
    // An empty span may carry a null pointer; skipping it leaves the digest unchanged.
    if (!bytes.empty()) EVP_DigestUpdate(ctx_, bytes.data(), bytes.size());
}

std::string Md5::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_, digest, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: byte 0x3f becomes "3", then "f".
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 15]);
    }
    return out;
}

}  // namespace dupliscope
