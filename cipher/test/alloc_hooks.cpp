// SPDX-License-Identifier: BSD-2-Clause

#include "alloc_hooks.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

namespace alloc_hooks {
namespace {

constexpr std::size_t GUARD = 32;
constexpr unsigned char GUARD_BYTE = 0xa5;
// Header: the requested size, padded so that the block stays 16-byte aligned.
constexpr std::size_t HEADER = 16;

bool recording = false;
int nothrow_budget = -1;
std::size_t nothrow_count = 0;
std::size_t release_count = 0;

// Recorded releases live in a fixed array, since recording must not allocate.
Release recorded[64];
std::size_t recorded_count = 0;

void* allocate(std::size_t size) {
    auto* base = static_cast<unsigned char*>(std::malloc(HEADER + GUARD + size + GUARD));
    if (base == nullptr) {
        return nullptr;
    }
    // The requested size sits at the block's start, and the payload begins 48 bytes in, a multiple
    // of 16, so the payload keeps malloc's alignment up to 16 bytes.
    std::memcpy(base, &size, sizeof size);
    std::memset(base + HEADER, GUARD_BYTE, GUARD);
    std::memset(base + HEADER + GUARD + size, GUARD_BYTE, GUARD);
    // The caller gets the payload only; release steps back GUARD + HEADER bytes to find the header
    // and the front guard.
    return base + HEADER + GUARD;
}

bool guard_intact(const unsigned char* guard) {
    for (std::size_t i = 0; i < GUARD; ++i) {
        if (guard[i] != GUARD_BYTE) {
            return false;
        }
    }
    return true;
}

void release(void* block) {
    if (block == nullptr) {
        return;
    }
    auto* payload = static_cast<unsigned char*>(block);
    unsigned char* base = payload - GUARD - HEADER;
    std::size_t size = 0;
    std::memcpy(&size, base, sizeof size);
    ++release_count;
    // Past 64 records, releases go unrecorded without notice, though release_count still rises.
    if (recording && recorded_count < std::size(recorded)) {
        Release r{size, true, true, guard_intact(payload - GUARD) && guard_intact(payload + size)};
        for (std::size_t i = 0; i < size; ++i) {
            if (payload[i] != 0) {
                r.all_zero = false;
                // A nonzero byte at index 3 clears both flags; one at index 10 clears only
                // all_zero.
                r.leading_zero = r.leading_zero && i >= 8;
            }
        }
        recorded[recorded_count++] = r;
    }
    std::free(base);
}

// Budget semantics, for example after fail_nothrow_after(2): the budget goes 2, 1, 0 over two
// successes, the third call fails and resets it to -1. Every call is counted, including the failed
// one.
void* allocate_nothrow(std::size_t size) {
    ++nothrow_count;
    if (nothrow_budget == 0) {
        nothrow_budget = -1;
        return nullptr;
    }
    if (nothrow_budget > 0) {
        --nothrow_budget;
    }
    return allocate(size);
}

// The throwing forms fail only when malloc itself does; the nothrow budget never touches them.
void* allocate_or_throw(std::size_t size) {
    void* block = allocate(size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

}  // namespace

void start_recording() {
    recorded_count = 0;
    recording = true;
}

void stop_recording() {
    recording = false;
}

std::vector<Release> releases() {
    return {recorded, recorded + recorded_count};
}

void fail_nothrow_after(int count) {
    nothrow_budget = count;
}

std::size_t nothrow_allocations() {
    return nothrow_count;
}

std::size_t total_releases() {
    return release_count;
}

}  // namespace alloc_hooks

void* operator new(std::size_t size) {
    return alloc_hooks::allocate_or_throw(size);
}
void* operator new[](std::size_t size) {
    return alloc_hooks::allocate_or_throw(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return alloc_hooks::allocate_nothrow(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return alloc_hooks::allocate_nothrow(size);
}
// Every delete form ends in release; the sized forms ignore the size passed in and read the one
// stored in the header.
void operator delete(void* block) noexcept {
    alloc_hooks::release(block);
}
void operator delete[](void* block) noexcept {
    alloc_hooks::release(block);
}
void operator delete(void* block, std::size_t) noexcept {
    alloc_hooks::release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    alloc_hooks::release(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    alloc_hooks::release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    alloc_hooks::release(block);
}
