#pragma once
// SHA-256 (FIPS 180-4) through OpenSSL, which uses the CPU's SHA instructions.

#include <array>
#include <cstdint>
#include <memory>

#include "quorvel/base/bytes.hpp"

namespace quorvel::base {

using Digest = std::array<std::uint8_t, 32>;

// A running hash. Moveable; finish() may be called once, after which the hash
// starts over empty.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(ByteView bytes);
    Digest finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

Digest sha256(ByteView bytes);

}  // namespace quorvel::base
