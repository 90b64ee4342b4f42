// SPDX-License-Identifier: BSD-2-Clause
//
// Python objects' memory through the buffer protocol, held for the length of one call. While a
// buffer is held its exporter may neither resize nor free it (a bytearray refuses to grow, an
// mmap to close), so the bytes stay where they are while the GIL is released.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zqr::python {

class HeldBuffer {
  public:
    // Any object with the buffer protocol, read as its bytes in C order. A buffer that is not
    // C-contiguous (a strided slice) is read through a contiguous copy.
    static HeldBuffer readable(PyObject* object, const char* role);
    // A C-contiguous buffer read where it is, never copied: key material must not leave copies.
    static HeldBuffer contiguous(PyObject* object, const char* role);
    // A C-contiguous buffer that may be written, written where it is.
    static HeldBuffer writable(PyObject* object, const char* role);

    HeldBuffer(HeldBuffer&& other) noexcept;
    HeldBuffer& operator=(HeldBuffer&&) = delete;
    HeldBuffer(const HeldBuffer&) = delete;
    HeldBuffer& operator=(const HeldBuffer&) = delete;
    ~HeldBuffer();

    const std::uint8_t* data() const noexcept { return data_; }
    std::uint8_t* writable_data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

  private:
    HeldBuffer() = default;
    // The object's buffer as `flags` ask for it; TypeError for an object without the protocol
    // and, when writing is asked for, for one that can only be read.
    static HeldBuffer take(PyObject* object, const char* role, int flags);
    // BufferError unless the buffer is C-contiguous.
    void refuse_non_contiguous(PyObject* object, const char* role) const;

    Py_buffer view_{};
    bool held_ = false;
    std::unique_ptr<std::uint8_t[]> copy_;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// Whether two runs of `size` bytes share some bytes without starting at the same one.
bool overlap_apart_from_equal(const std::uint8_t* first, const std::uint8_t* second,
                              std::size_t size) noexcept;

}  // namespace zqr::python
