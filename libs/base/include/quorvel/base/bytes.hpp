#pragma once
// Byte strings and the little-endian integer forms that every binary layout of
// the system uses.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::base {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// A byte buffer for the chunk pipelines whose growth leaves the new bytes
// uninitialised: each of them is written by a read, a decoder or a cipher
// before it is looked at, and zero-filling megabytes per chunk, or per small
// file, costs more than the work itself. It never shrinks its storage, so a
// buffer that goes round a pipeline keeps its pages. Storage of 256 KiB and
// more is mapped from the system directly, so that releasing it gives the
// memory back at once instead of leaving it with the allocator of whichever
// worker thread grew it. A buffer given a memory resource (a run's
// RunMemory) takes its storage from there instead; its storage and the
// resource go together when it is moved.
class Buffer {
public:
    Buffer() = default;
    explicit Buffer(std::pmr::memory_resource* memory) : memory_(memory) {}
    ~Buffer() { release(); }
    Buffer(Buffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)),
          memory_(other.memory_) {}
    Buffer& operator=(Buffer&& other) noexcept {
        if (this != &other) {
            release();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
            capacity_ = std::exchange(other.capacity_, 0);
            memory_ = other.memory_;
        }
        return *this;
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    std::span<std::uint8_t> span() { return {data_, size_}; }
    ByteView view() const { return {data_, size_}; }

    // Room for n bytes; the first size() bytes are kept. Storage grows by
    // half at least, so that a buffer asked for sizes that vary (a chunk's
    // stored form) is mapped afresh a few times, not at each new largest one.
    void reserve(std::size_t n);
    // Bytes beyond the old size are uninitialised.
    void resize(std::size_t n) {
        reserve(n);
        size_ = n;
    }
    // n uninitialised bytes, for a caller that writes them all anew: growing
    // copies nothing.
    void resize_anew(std::size_t n) {
        size_ = 0;
        resize(n);
    }
    void clear() { size_ = 0; }

private:
    void release();

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::pmr::memory_resource* memory_ = nullptr;  // none: the allocator, or mapped
};

inline ByteView as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string_view as_text(ByteView bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// resize and memcpy rather than insert: g++ 12 at -O3 misreads insert of a
// fixed-size array as an overflow (-Wstringop-overflow).
inline void append(Bytes& out, ByteView bytes) {
    if (bytes.empty()) return;
    std::size_t at = out.size();
    out.resize(at + bytes.size());
    std::memcpy(out.data() + at, bytes.data(), bytes.size());
}

template <typename T>
inline void put_le(Bytes& out, T value) {
    static_assert(std::is_unsigned_v<T>);
    for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

template <typename T>
inline void store_le(std::uint8_t* at, T value) {
    static_assert(std::is_unsigned_v<T>);
    for (std::size_t i = 0; i < sizeof(T); ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

template <typename T>
inline T load_le(const std::uint8_t* at) {
    static_assert(std::is_unsigned_v<T>);
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(at[i]) << (8 * i));
    return value;
}

// Fills bytes already sized for what is written, front to back: for the
// encoders of many fixed-size records, where growing the output a byte at a
// time costs more than the record itself.
struct ByteCursor {
    std::uint8_t* at;

    template <typename T>
    void le(T value) {
        store_le(at, value);
        at += sizeof(T);
    }
    void byte(std::uint8_t value) { *at++ = value; }
    void bytes(ByteView view) {
        if (!view.empty()) std::memcpy(at, view.data(), view.size());
        at += view.size();
    }
};

// A text preceded by its byte length as an unsigned 32-bit little-endian integer.
inline void put_prefixed(Bytes& out, std::string_view text) {
    put_le<std::uint32_t>(out, static_cast<std::uint32_t>(text.size()));
    append(out, as_bytes(text));
}

template <std::size_t N>
inline bool all_zero(const std::array<std::uint8_t, N>& bytes) {
    std::uint8_t acc = 0;
    for (auto b : bytes) acc |= b;
    return acc == 0;
}

}  // namespace quorvel::base
