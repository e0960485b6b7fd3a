// SHA-256 and random bytes from OpenSSL libcrypto.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

#include "base/crypto.h"
#include "base/fatal.h"

namespace ambrix {

namespace {

// The algorithm looked up once per process: OpenSSL 3 otherwise looks
// EVP_sha256() up in its provider tables at every digest's start, a cost
// that a transfer of a small file notices.
const EVP_MD* sha256Algorithm() {
    static const EVP_MD* const algorithm = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        return fetched != nullptr ? fetched : EVP_sha256();
    }();
    return algorithm;
}

}  // namespace

struct Sha256::Impl {
    EVP_MD_CTX* context = nullptr;
    ~Impl() { EVP_MD_CTX_free(context); }
    void start() {
        if (EVP_DigestInit_ex2(context, sha256Algorithm(), nullptr) != 1) fatal("SHA-256 is not available");
    }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
    impl_->context = EVP_MD_CTX_new();
    if (!impl_->context) fatal("out of memory for SHA-256");
    impl_->start();
}

Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> data) {
    if (EVP_DigestUpdate(impl_->context, data.data(), data.size()) != 1) fatal("SHA-256 update failed");
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(impl_->context, digest.data(), &length) != 1 || length != digest.size()) {
        fatal("SHA-256 finish failed");
    }
    // A finalised context takes no more data until it is initialised again, so this makes the
    // object ready for the next message.
    impl_->start();
    return digest;
}

Error randomBytes(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        // RAND_bytes takes its count as an int, so a larger span is filled in pieces. An empty
        // span succeeds without a call; on failure, earlier pieces stay written.
        int piece = static_cast<int>(std::min<std::size_t>(out.size(), INT_MAX));
        if (RAND_bytes(out.data(), piece) != 1) return makeError("the system random source failed");
        out = out.subspan(static_cast<std::size_t>(piece));
    }
    return Error();
}

}  // namespace ambrix
