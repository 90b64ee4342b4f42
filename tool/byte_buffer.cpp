/*
 * Holds ByteBuffer's memory. On Linux, allocate() rounds the size up to a multiple of 2 MiB and
 * maps that many zero bytes on a 2 MiB boundary, with huge-page advice; elsewhere it uses calloc.
 * mapped_ keeps the mapped length, because munmap needs it and size_ is only the size asked for.
 * grow() builds a larger buffer, copies the old bytes into it and move-assigns it over this one.
 */
#include "byte_buffer.hpp"

#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace zqr {
namespace {

#if defined(__linux__)
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

// Maps `length` zero bytes starting on a huge-page boundary, so that the kernel can back all of
// it with huge pages. The slack taken for alignment is unmapped at once.
std::uint8_t* map_aligned(std::size_t length) {
    const std::size_t reserve = length + HUGE_PAGE;
    // Wraps only when length is within 2 MiB of SIZE_MAX; the caller then sees an allocation
    // failure.
    if (reserve < length) {
        return nullptr;
    }
    void* raw = mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        return nullptr;
    }
    auto* base = static_cast<std::uint8_t*>(raw);
    const std::size_t address = reinterpret_cast<std::uintptr_t>(base);
    // At address 3 MiB, the remainder is 1 MiB and lead is 1 MiB. At 4 MiB, the outer modulo turns
    // 2 MiB into a lead of 0.
    const std::size_t lead = (HUGE_PAGE - address % HUGE_PAGE) % HUGE_PAGE;
    if (lead != 0) {
        munmap(base, lead);
    }
    // The tail slack is HUGE_PAGE minus lead, which is never zero, so this unmap always has bytes
    // to remove.
    munmap(base + lead + length, reserve - lead - length);
    madvise(base + lead, length, MADV_HUGEPAGE);
    return base + lead;
}
#endif

}  // namespace

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

ByteBuffer::~ByteBuffer() {
    release();
}

bool ByteBuffer::allocate(std::size_t size) {
    release();
    if (size == 0) {
        return true;
    }
#if defined(__linux__)
    // Huge-page multiples, so that the tail of the buffer is a huge page too.
    const std::size_t length = (size + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    if (length < size) {
        return false;
    }
    data_ = map_aligned(length);
    mapped_ = data_ != nullptr ? length : 0;
#else
    data_ = static_cast<std::uint8_t*>(std::calloc(size, 1));
#endif
    size_ = data_ != nullptr ? size : 0;
    return data_ != nullptr;
}

bool ByteBuffer::grow(std::size_t size) {
    if (size <= size_) {
        return true;
    }
    ByteBuffer larger;
    if (!larger.allocate(size)) {
        return false;
    }
    if (size_ != 0) {
        std::memcpy(larger.data_, data_, size_);
    }
    *this = std::move(larger);
    return true;
}

void ByteBuffer::release() {
    if (data_ != nullptr) {
#if defined(__linux__)
        munmap(data_, mapped_);
#else
        std::free(data_);
#endif
    }
    // The fields are reset even when nothing was held, so allocate() starts from an empty state.
    data_ = nullptr;
    size_ = 0;
    mapped_ = 0;
}

}  // namespace zqr
