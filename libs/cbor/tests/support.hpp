#pragma once
// Hex helpers for writing CBOR fixtures readably: blanks are ignored.

#include <string>
#include <string_view>

#include "quorvel/base/bytes.hpp"
#include "quorvel/base/hex.hpp"

namespace quorvel::cbor::testing {

inline base::Bytes hex(std::string_view text) {
    std::string digits;
    for (char c : text)
        if (c != ' ') digits += c;
    auto bytes = base::from_hex(digits);
    if (!bytes) throw std::invalid_argument("bad hex fixture");
    return *bytes;
}

}  // namespace quorvel::cbor::testing
