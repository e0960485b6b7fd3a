// SHA-256 and random bytes from Windows CNG (bcrypt.dll).
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "base/crypto.h"
#include "base/fatal.h"

namespace ambrix {
namespace {

// NTSTATUS is signed: success and informational codes are zero or above, warnings and errors are
// negative.
bool succeeded(NTSTATUS status) { return status >= 0; }

// The provider is opened once and shared; CNG providers are thread-safe.
BCRYPT_ALG_HANDLE sha256Provider() {
    // A static local is initialised once even when several threads arrive together; the handle
    // then stays open for the life of the process.
    static BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        if (!succeeded(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
            fatal("SHA-256 is not available");
        }
        return handle;
    }();
    return provider;
}

}  // namespace

struct Sha256::Impl {
    BCRYPT_HASH_HANDLE hash = nullptr;
    // The memory CNG keeps the running hash in, so it must outlive the handle. The destructor body
    // destroys the hash before this member is freed.
    std::vector<UCHAR> object;
    ~Impl() {
        if (hash) BCryptDestroyHash(hash);
    }
    void start() {
        // The old hash must be gone before its buffer is handed to a new one.
        if (hash) BCryptDestroyHash(hash);
        hash = nullptr;
        if (!succeeded(BCryptCreateHash(sha256Provider(), &hash, object.data(), static_cast<ULONG>(object.size()),
                                        nullptr, 0, 0))) {
            fatal("SHA-256 could not start");
        }
    }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
    DWORD objectLength = 0;
    ULONG got = 0;
    if (!succeeded(BCryptGetProperty(sha256Provider(), BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectLength),
                                     sizeof objectLength, &got, 0))) {
        fatal("SHA-256 object size unknown");
    }
    // The buffer needs its full size before start, which passes it to CNG; it is not resized
    // afterwards, so its address stays valid.
    impl_->object.resize(objectLength);
    impl_->start();
}

Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        // CNG takes a ULONG length, so 5,368,709,120 bytes go in as 4,294,967,295 and then
        // 1,073,741,825.
        ULONG piece = static_cast<ULONG>(std::min<std::size_t>(data.size(), ULONG_MAX));
        if (!succeeded(BCryptHashData(impl_->hash, const_cast<PUCHAR>(data.data()), piece, 0))) {
            fatal("SHA-256 update failed");
        }
        data = data.subspan(piece);
    }
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    if (!succeeded(BCryptFinishHash(impl_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0))) {
        fatal("SHA-256 finish failed");
    }
    // A finished hash accepts no more data, so a fresh one is created for the next message.
    impl_->start();
    return digest;
}

Error randomBytes(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        ULONG piece = static_cast<ULONG>(std::min<std::size_t>(out.size(), ULONG_MAX));
        // The null algorithm handle is allowed only together with this flag, which selects the
        // system's preferred generator.
        NTSTATUS status = BCryptGenRandom(nullptr, out.data(), piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!succeeded(status)) return systemError(status, "the system random source failed");
        out = out.subspan(piece);
    }
    return Error();
}

}  // namespace ambrix
