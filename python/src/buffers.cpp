// SPDX-License-Identifier: BSD-2-Clause

#include "buffers.hpp"

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <utility>

namespace py = pybind11;

namespace zqr::python {
namespace {

std::string type_name(PyObject* object) {
    return std::string("'") + Py_TYPE(object)->tp_name + "'";
}

// Asked once a writable buffer was refused: whether the object gives a read-only one.
bool can_be_read(PyObject* object) {
    // The probe buffer is released at once. A failure is cleared so that no Python error stays
    // pending, and it only means the object gives no read-only buffer either.
    Py_buffer probe{};
    if (PyObject_GetBuffer(object, &probe, PyBUF_FULL_RO) != 0) {
        PyErr_Clear();
        return false;
    }
    PyBuffer_Release(&probe);
    return true;
}

}  // namespace

// view_ is copied as it stands, but held_ is cleared in `other`, so only the new object releases
// the buffer. data_ may point into copy_'s heap array, which does not move, so it stays valid.
HeldBuffer::HeldBuffer(HeldBuffer&& other) noexcept
    : view_(other.view_),
      held_(std::exchange(other.held_, false)),
      copy_(std::move(other.copy_)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

// held_ is true only after PyObject_GetBuffer succeeded, so a buffer that failed part way never
// releases a view it did not get.
HeldBuffer::~HeldBuffer() {
    if (held_) {
        PyBuffer_Release(&view_);
    }
}

HeldBuffer HeldBuffer::take(PyObject* object, const char* role, int flags) {
    // Checked before asking for the buffer, so an object without the protocol gets a TypeError
    // that names its role.
    if (PyObject_CheckBuffer(object) == 0) {
        throw py::type_error(std::string(role) + " must be a bytes-like object, not " +
                             type_name(object));
    }
    HeldBuffer buffer;
    if (PyObject_GetBuffer(object, &buffer.view_, flags) != 0) {
        // Exporters word this each their own way (bytes: BufferError, numpy: ValueError); a
        // buffer that can be read but not written gets one plain TypeError.
        py::error_already_set refusal;
        // The exporter's error is already fetched into `refusal`, so the probe inside can_be_read
        // may raise and clear its own without losing it.
        if ((flags & PyBUF_WRITABLE) != 0 && can_be_read(object)) {
            throw py::type_error(std::string(role) + " must be writable, and this " +
                                 type_name(object) + " is read-only");
        }
        throw refusal;  // the exporter's own error
    }
    buffer.held_ = true;
    buffer.data_ = static_cast<std::uint8_t*>(buffer.view_.buf);
    buffer.size_ = static_cast<std::size_t>(buffer.view_.len);
    return buffer;
}

HeldBuffer HeldBuffer::readable(PyObject* object, const char* role) {
    HeldBuffer buffer = take(object, role, PyBUF_FULL_RO);
    // A strided view is copied in C order into an owned array of view_.len bytes, and data_ then
    // points at the copy. The view stays held until the destructor runs.
    if (PyBuffer_IsContiguous(&buffer.view_, 'C') == 0) {
        buffer.copy_ = std::make_unique_for_overwrite<std::uint8_t[]>(buffer.size_);
        if (PyBuffer_ToContiguous(buffer.copy_.get(), &buffer.view_, buffer.view_.len, 'C') != 0) {
            throw py::error_already_set();
        }
        buffer.data_ = buffer.copy_.get();
    }
    return buffer;
}

HeldBuffer HeldBuffer::contiguous(PyObject* object, const char* role) {
    // Unlike readable(), a non-contiguous buffer is refused here rather than copied.
    HeldBuffer buffer = take(object, role, PyBUF_FULL_RO);
    buffer.refuse_non_contiguous(object, role);
    return buffer;
}

HeldBuffer HeldBuffer::writable(PyObject* object, const char* role) {
    // PyBUF_FULL asks for a writable buffer, so a read-only exporter fails inside take().
    HeldBuffer buffer = take(object, role, PyBUF_FULL);
    buffer.refuse_non_contiguous(object, role);
    return buffer;
}

void HeldBuffer::refuse_non_contiguous(PyObject* object, const char* role) const {
    if (PyBuffer_IsContiguous(&view_, 'C') == 0) {
        throw py::buffer_error(std::string(role) + " must be a C-contiguous buffer, and this " +
                               type_name(object) + " is not (a strided slice?)");
    }
}

bool overlap_apart_from_equal(const std::uint8_t* first, const std::uint8_t* second,
                              std::size_t size) noexcept {
    // Integers, because comparing addresses within different objects is unspecified.
    const auto first_start = reinterpret_cast<std::uintptr_t>(first);
    const auto second_start = reinterpret_cast<std::uintptr_t>(second);
    // With first 100, second 104 and size 8: 108 <= 104 and 112 <= 100 are both false, so the runs
    // are not apart and the result is true. With equal starts the result is false.
    const bool apart = first_start + size <= second_start || second_start + size <= first_start;
    return first_start != second_start && !apart;
}

}  // namespace zqr::python
