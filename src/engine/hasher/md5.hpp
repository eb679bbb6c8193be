#pragma once
// MD5 (RFC 1321) through OpenSSL's EVP interface, written as lower-case hexadecimal.
#include <openssl/evp.h>

#include <cstdint>
#include <span>
#include <string>

namespace dupliscope {

class Md5 {
public:
    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    void update(std::span<const uint8_t> bytes);
    // The digest as 32 lower-case hexadecimal digits; the object is spent afterwards.
    std::string hex();

private:
    EVP_MD_CTX* ctx_;
};

}  // namespace dupliscope
