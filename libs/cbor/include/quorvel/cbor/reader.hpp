#pragma once
// The CBOR pull reader: item headers one at a time from bytes held in memory,
// each with the offset at which it starts, and a budget of nested levels.
//
// Nothing is allocated from a length or count in the data: string contents
// are handed out as views of the input, and callers grow their lists as
// items are actually read, so the end of the input stops any declared count.

#include <cstdint>
#include <optional>
#include <type_traits>

#include "quorvel/base/bytes.hpp"
#include "quorvel/base/utf8.hpp"
#include "quorvel/cbor/error.hpp"

namespace quorvel::cbor {

inline constexpr std::size_t kDefaultMaxDepth = 256;

// The first seven are the major types 0 to 6, in their order.
enum class Kind : std::uint8_t {
    unsigned_integer,
    negative_integer,
    bytes,
    text,
    array,
    map,
    tag,
    simple,  // false, true, null, undefined and the other simple values
    floating,
    break_code,
};

namespace simple {
inline constexpr std::uint64_t false_value = 20;
inline constexpr std::uint64_t true_value = 21;
inline constexpr std::uint64_t null_value = 22;
inline constexpr std::uint64_t undefined_value = 23;
}  // namespace simple

// The initial byte of one item and its argument, as read.
struct Header {
    Kind kind = Kind::unsigned_integer;
    bool indefinite = false;     // bytes, text, array and map of indefinite length
    std::uint64_t argument = 0;  // value, length, count, tag number or simple value
    double floating = 0;         // the value of a float of any width
    std::uint64_t offset = 0;    // where the header starts in the input

    bool is_simple(std::uint64_t value) const { return kind == Kind::simple && argument == value; }
};

// How an invalid-type message describes the item that this header opens.
Found describe(const Header& header);

class Reader {
public:
    // The reader views input, which must outlive it.
    explicit Reader(base::ByteView input, std::size_t max_depth = kDefaultMaxDepth)
        : input_(input), depth_left_(max_depth) {}
    explicit Reader(base::Bytes&&, std::size_t = kDefaultMaxDepth) = delete;

    std::uint64_t offset() const { return pos_; }

    // The next header, moving past it (not past the content it announces).
    Result<Header> pull() {
        // The common head, inline: an integer, string, array, map or tag of
        // definite length whose argument is all there.
        if (pos_ < input_.size()) {
            const std::uint8_t initial = input_[pos_];
            const std::uint8_t info = initial & 0x1F;
            if (initial < 0xE0 && info <= 27) {
                const std::size_t width = info < 24 ? 0 : std::size_t{1} << (info - 24);
                if (width < input_.size() - pos_) {
                    Header header;
                    header.kind = static_cast<Kind>(initial >> 5);
                    header.offset = pos_;
                    if (width == 0) {
                        header.argument = info;
                    } else {
                        for (std::size_t i = 1; i <= width; ++i)
                            header.argument = header.argument << 8 | input_[pos_ + i];
                    }
                    pos_ += 1 + width;
                    return header;
                }
            }
        }
        return pull_any();
    }
    // A text string of definite length under 256 bytes standing right here
    // (not behind a tag), taken whole, its UTF-8 unchecked; nothing, and the
    // reader unmoved, for anything else (pull() then reads it, or fails).
    // The quick way to record keys and the hex texts stored in them.
    std::optional<base::ByteView> take_short_text() {
        if (pos_ >= input_.size()) return std::nullopt;
        const std::uint8_t initial = input_[pos_];
        std::size_t head = 1, length = 0;
        if (initial >= 0x60 && initial < 0x78) {
            length = initial - 0x60u;
        } else if (initial == 0x78 && input_.size() - pos_ >= 2) {
            head = 2;
            length = input_[pos_ + 1];
        } else {
            return std::nullopt;
        }
        if (length > input_.size() - pos_ - head) return std::nullopt;
        const base::ByteView text = input_.subspan(pos_ + head, length);
        pos_ += head + length;
        return text;
    }
    // The next header, staying before it.
    Result<Header> peek();
    // The next header that is not a tag; the tags before it are passed over
    // and their numbers ignored.
    Result<Header> pull_skipping_tags() {
        for (;;) {
            auto header = pull();
            if (!header || header->kind != Kind::tag) return header;
        }
    }

    // The content of the byte or text string whose header was just pulled,
    // handed to sink segment by segment. An indefinite string's segments must
    // be definite strings of its own kind; each text segment must be UTF-8.
    template <typename Sink>
    Result<void> read_segments(const Header& header, Sink&& sink);

    // Reads the rest of the item whose header was just pulled as one complete,
    // well-formed item and drops it. Every map, array and tag inside takes a
    // level; a break where an item must stand and an unknown simple value
    // fail with their invalid-type messages.
    Result<void> skip(const Header& header);
    Result<void> skip_item();

    // Runs read one level deeper: fails with RecursionLimitExceeded when
    // the budget is used up.
    template <typename Read>
    auto nested(Read&& read) -> std::invoke_result_t<Read> {
        if (depth_left_ == 0) return fail(cbor_error::RecursionLimitExceeded{});
        --depth_left_;
        auto result = read();
        ++depth_left_;
        return result;
    }

    // Calls entry() for each element of an array, or each entry of a map, whose
    // header was just pulled: count times, or up to the break. Entering the
    // container is the caller's level to take.
    template <typename Entry>
    Result<void> for_each_element(const Header& header, Entry&& entry);

    // Takes the next n bytes of input; the end of input when fewer remain.
    Result<base::ByteView> take(std::uint64_t n);

private:
    // pull() for every head, with its checks.
    Result<Header> pull_any();
    Result<void> skip_content(const Header& header);

    base::ByteView input_;
    std::size_t pos_ = 0;
    std::size_t depth_left_;
};

template <typename Sink>
Result<void> Reader::read_segments(const Header& header, Sink&& sink) {
    auto segment = [&](const Header& h) -> Result<void> {
        auto bytes = take(h.argument);
        if (!bytes) return std::unexpected(bytes.error());
        if (h.kind == Kind::text && !base::is_valid_utf8(*bytes)) return fail(cbor_error::Syntax{h.offset});
        sink(*bytes);
        return {};
    };
    if (!header.indefinite) return segment(header);
    for (;;) {
        auto next = pull();
        if (!next) return std::unexpected(next.error());
        if (next->kind == Kind::break_code) return {};
        if (next->kind != header.kind || next->indefinite) return fail(cbor_error::Syntax{next->offset});
        if (auto done = segment(*next); !done) return done;
    }
}

template <typename Entry>
Result<void> Reader::for_each_element(const Header& header, Entry&& entry) {
    if (!header.indefinite) {
        // Each element takes at least one byte, so the input bounds this loop.
        for (std::uint64_t i = 0; i < header.argument; ++i)
            if (auto done = entry(); !done) return done;
        return {};
    }
    for (;;) {
        auto next = peek();
        if (!next) return std::unexpected(next.error());
        if (next->kind == Kind::break_code) {
            pos_ = next->offset + 1;
            return {};
        }
        if (auto done = entry(); !done) return done;
    }
}

}  // namespace quorvel::cbor
