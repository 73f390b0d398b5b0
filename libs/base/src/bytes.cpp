#include "quorvel/base/bytes.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace quorvel::base {

namespace {

constexpr std::size_t kMappedFrom = std::size_t{256} << 10;

std::uint8_t* allocate(std::size_t n) {
    if (n >= kMappedFrom) {
        void* mapped = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) throw std::bad_alloc();
        return static_cast<std::uint8_t*>(mapped);
    }
    void* p = std::malloc(n);
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<std::uint8_t*>(p);
}

void deallocate(std::uint8_t* p, std::size_t n) {
    if (p == nullptr) return;
    if (n >= kMappedFrom) {
        ::munmap(p, n);
    } else {
        std::free(p);
    }
}

}  // namespace

void Buffer::reserve(std::size_t n) {
    if (n <= capacity_) return;
    std::uint8_t* grown = allocate(n);
    if (size_ != 0) std::memcpy(grown, data_, size_);
    deallocate(data_, capacity_);
    data_ = grown;
    capacity_ = n;
}

void Buffer::release() {
    deallocate(data_, capacity_);
    data_ = nullptr;
    capacity_ = 0;
    size_ = 0;
}

}  // namespace quorvel::base
