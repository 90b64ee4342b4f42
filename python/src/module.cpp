// SPDX-License-Identifier: BSD-2-Clause
//
// zqr._zqr, the ice library for Python. IceKey owns one ice::Key. Its bulk calls take any object
// with the buffer protocol without copying, and release the GIL for all but short runs, so that
// threads encrypt in parallel. Calls count themselves in and out of the key, and wipe() waits for
// the ones under way, so that it never pulls the key from under them.
#include <pybind11/pybind11.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "buffers.hpp"
#include "bulk_paths.hpp"
#include "ice/ice.hpp"
#include "run.hpp"

namespace py = pybind11;

namespace zqr::python {
namespace {

constexpr std::size_t BLOCK_SIZE = ice::Key::block_size();
// 16 rounds per level must fit in 32 bits: create_key refuses any level above this one.
constexpr long long MAX_LEVEL = 134'217'727;
// Shorter runs keep the GIL. Letting it go costs little in itself, but a thread that does so while
// others run Python code may wait their switch interval (5 ms) to have it back, thousands of
// times what a short run takes. bench/python_speed.py measures both sides of the line.
constexpr std::size_t GIL_RELEASE_BYTES = std::size_t{8} << 10;

constexpr const char* WIPED = "the key has been wiped";

enum class Direction { encrypt, decrypt };

std::string type_name(const py::handle& object) {
    return std::string("'") + Py_TYPE(object.ptr())->tp_name + "'";
}

// Levels below 0 mean Thin-ICE to the library; from Python they are far more likely a mistake
// than a spelling of 0, so they are refused.
std::int32_t level_from(const py::handle& level) {
    const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(level.ptr()));
    if (!index) {
        PyErr_Clear();
        throw py::type_error("level must be an integer, not " + type_name(level));
    }
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (overflow != 0 || value < 0 || value > MAX_LEVEL) {
        throw py::value_error("level must be 0 (Thin-ICE) or a level from 1 to " +
                              std::to_string(MAX_LEVEL) + ", not " +
                              py::str(index).cast<std::string>());
    }
    return static_cast<std::int32_t>(value);
}

std::string key_length_message(std::int32_t level, std::size_t expected, std::size_t given) {
    const std::string kind = level == 0 ? std::string("a Thin-ICE (level 0) key")
                                        : "a level-" + std::to_string(level) + " ICE key";
    return kind + " is " + std::to_string(expected) + " bytes, not " + std::to_string(given);
}

class IceKey {
  public:
    IceKey(const py::object& key_bytes, const py::object& level) : level_(level_from(level)) {
        const HeldBuffer bytes = HeldBuffer::contiguous(key_bytes.ptr(), "key");
        const std::size_t expected = BLOCK_SIZE * static_cast<std::size_t>(level_ < 1 ? 1 : level_);
        if (bytes.size() != expected) {
            throw py::value_error(key_length_message(level_, expected, bytes.size()));
        }
        key_ = ice::Key(level_);
        if (!key_) {
            PyErr_NoMemory();
            throw py::error_already_set();
        }
        if (!key_.set(ice::ByteSpan<const std::uint8_t>(bytes.data(), bytes.size()))) {
            throw py::value_error(key_length_message(level_, key_.key_size(), bytes.size()));
        }
    }

    py::object encrypt(const py::object& data, const py::object& output) const {
        return crypt(Direction::encrypt, data, output);
    }
    py::object decrypt(const py::object& data, const py::object& output) const {
        return crypt(Direction::decrypt, data, output);
    }

    std::size_t key_size() const {
        const std::lock_guard lock(mutex_);
        refuse_if_wiped();
        return key_.key_size();
    }
    std::int32_t level() const {
        const std::lock_guard lock(mutex_);
        refuse_if_wiped();
        return level_;
    }
    bool wiped() const {
        const std::lock_guard lock(mutex_);
        return wiping_;
    }

    // Turns new calls away at once, then waits, without the GIL, for those under way in other
    // threads. A reader-preferring lock (glibc's rwlock) would let a stream of overlapping calls
    // hold it off for ever.
    void wipe() {
        const py::gil_scoped_release released;
        std::unique_lock lock(mutex_);
        wiping_ = true;
        idle_.wait(lock, [this] { return running_ == 0; });
        key_ = ice::Key();
    }

    std::string repr() const {
        const std::lock_guard lock(mutex_);
        if (wiping_) {
            return "<zqr.IceKey, wiped>";
        }
        return "<zqr.IceKey: level " + std::to_string(level_) + (level_ == 0 ? " (Thin-ICE)" : "") +
               ", " + std::to_string(key_.key_size()) + "-byte key>";
    }

  private:
    // One call on the key, counted in for as long as it lives, so that wipe() waits for it.
    // Needs no GIL.
    class Use {
      public:
        explicit Use(const IceKey& key) : key_(key) {
            const std::lock_guard lock(key_.mutex_);
            key_.refuse_if_wiped();
            ++key_.running_;
        }
        ~Use() {
            const std::lock_guard lock(key_.mutex_);
            if (--key_.running_ == 0) {
                key_.idle_.notify_all();
            }
        }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

      private:
        const IceKey& key_;
    };

    // With mutex_ held.
    void refuse_if_wiped() const {
        if (wiping_) {
            throw py::value_error(WIPED);
        }
    }

    py::object crypt(Direction direction, const py::object& data, const py::object& output) const {
        if (wiped()) {
            throw py::value_error(WIPED);
        }
        const HeldBuffer in = HeldBuffer::readable(data.ptr(), "data");
        if (in.size() % BLOCK_SIZE != 0) {
            throw py::value_error("data must be a whole number of 8-byte blocks, not " +
                                  std::to_string(in.size()) + " bytes");
        }
        if (output.is_none()) {
            auto result = py::reinterpret_steal<py::object>(
                PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(in.size())));
            if (!result) {
                throw py::error_already_set();
            }
            // A new bytes object that nobody else sees yet may still be written.
            run(direction, in.data(),
                reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(result.ptr())), in.size());
            return result;
        }
        const HeldBuffer out = HeldBuffer::writable(output.ptr(), "output");
        if (out.size() != in.size()) {
            throw py::value_error("output must be as long as data, " + std::to_string(in.size()) +
                                  " bytes, not " + std::to_string(out.size()));
        }
        if (overlap_apart_from_equal(in.data(), out.data(), in.size())) {
            throw py::value_error(
                "output overlaps data without being the same bytes: pass the same buffer to work "
                "in place, or buffers apart");
        }
        run(direction, in.data(), out.writable_data(), in.size());
        return py::none();
    }

    void run(Direction direction, const std::uint8_t* in, std::uint8_t* out,
             std::size_t bytes) const {
        // Counted in only around the cipher: taking the buffers may run Python code, which might
        // call wipe() on this key in this very thread.
        const auto work = [&] {
            const Use use(*this);
            const std::size_t blocks = bytes / BLOCK_SIZE;
            if (direction == Direction::encrypt) {
                ice::encrypt_blocks(key_.get(), in, out, blocks);
            } else {
                ice::decrypt_blocks(key_.get(), in, out, blocks);
            }
        };
        if (bytes >= GIL_RELEASE_BYTES) {
            const py::gil_scoped_release released;
            work();
        } else {
            work();
        }
    }

    ice::Key key_;
    std::int32_t level_;
    mutable std::mutex mutex_;
    mutable std::condition_variable idle_;
    mutable std::size_t running_ = 0;  // calls under way; with mutex_
    bool wiping_ = false;              // from the start of wipe(); with mutex_
};

constexpr const char* MODULE_DOC =
    R"(The ICE block cipher, every level, bulk ECB over any buffer; the built extension of zqr.

Import zqr rather than this module: it adds the file format of the ZQR_encrypt and ZQR_decrypt
tools (encrypt_stream, decrypt_stream).)";

constexpr const char* ICE_KEY_DOC = R"(IceKey(key, level=0)

A scheduled ICE key of one level, for encrypting and decrypting whole 8-byte blocks (ECB: each
block on its own, no chaining, no padding).

key is a bytes-like object of 8 bytes at level 0 (Thin-ICE: 8 rounds) and at level 1, and
8 * level bytes at level n (16 * level rounds); level is 0 or from 1 to 134217727. A negative
level is refused (ValueError), although the C++ library takes it as Thin-ICE.

The key's schedule is wiped from memory by wipe(), at the end of a with block, or when the
object goes; the key bytes you passed are yours to clear (a bytearray can be). Calls on one key
from several threads are safe and, for runs of 8 KiB and more, run in parallel without the GIL.

Raises TypeError for a key or level of the wrong type, ValueError for a wrong key length or
level, BufferError for a key that is not C-contiguous, MemoryError when no memory is left.)";

constexpr const char* CRYPT_DOC = R"(%s(data, *, output=None) -> bytes | None

%s data, a whole number of 8-byte blocks, under this key.

data may be any object with the buffer protocol: bytes, bytearray, memoryview, array.array, a
numpy array, mmap; a strided one is read through a contiguous copy. Without output, returns
the result as bytes. With output, a writable C-contiguous buffer as long as data, writes the
result there without copying and returns None; output may be data itself (in place), but must
not otherwise overlap it.

Raises ValueError when the key is wiped, when data is not a whole number of blocks, when output
differs in length or overlaps data; TypeError for data or output without the buffer protocol, or
a read-only output; BufferError for an output that is not C-contiguous.)";

std::string crypt_doc(const char* name, const char* verb) {
    std::string doc = CRYPT_DOC;
    doc.replace(doc.find("%s"), 2, name);
    doc.replace(doc.find("%s"), 2, verb);
    return doc;
}

}  // namespace
}  // namespace zqr::python

PYBIND11_MODULE(_zqr, module) {
    using zqr::python::IceKey;
    py::options options;
    options.disable_function_signatures();  // the docstrings give them, with real types

    module.doc() = zqr::python::MODULE_DOC;
    module.attr("__version__") = ZQR_VERSION;
    module.attr("BLOCK_SIZE") = zqr::python::BLOCK_SIZE;
    module.attr("BUILTIN_KEY") =
        py::bytes(reinterpret_cast<const char*>(zqr::BUILTIN_KEY.data()), zqr::BUILTIN_KEY.size());
    module.def(
        "bulk_path", [] { return ice::detail::path_name(ice::detail::active_path()); },
        R"(bulk_path() -> str

The path that bulk encryption and decryption take in this process, as the ICE_SIMD environment
variable spells it: 'portable', 'avx2', 'avx512', 'avx2-tower', 'avx512-tower', 'avx2-gfni',
'avx512-gfni' or 'neon-tower'. Chosen once, at the first bulk call or this one, from the
processor and ICE_SIMD; every path gives the same bytes.)");

    py::class_<IceKey> key_class(module, "IceKey", zqr::python::ICE_KEY_DOC);
    key_class.attr("__module__") = "zqr";
    key_class
        .def(py::init<const py::object&, const py::object&>(), py::arg("key"), py::arg("level") = 0)
        .def("encrypt", &IceKey::encrypt, py::arg("data"), py::kw_only(),
             py::arg("output") = py::none(), zqr::python::crypt_doc("encrypt", "Encrypts").c_str())
        .def("decrypt", &IceKey::decrypt, py::arg("data"), py::kw_only(),
             py::arg("output") = py::none(), zqr::python::crypt_doc("decrypt", "Decrypts").c_str())
        .def_property_readonly("key_size", &IceKey::key_size,
                               "Key length in bytes: 8 at levels 0 and 1, 8 * level above.")
        .def_property_readonly("level", &IceKey::level, "The level: 0 for Thin-ICE.")
        .def_property_readonly("wiped", &IceKey::wiped, "Whether wipe() has been called.")
        .def("wipe", &IceKey::wipe, R"(wipe() -> None

Wipes the key schedule from memory. From the moment it is called every new call but wipe()
raises ValueError; it returns once calls already under way in other threads have finished and
the schedule is wiped. Calling it again does nothing.)")
        .def(
            "__enter__",
            [](const py::object& self) {
                static_cast<void>(self.cast<const IceKey&>().level());  // ValueError once wiped
                return self;
            },
            "__enter__() -> IceKey\n\nThe key itself; wiped when the with block ends.")
        .def(
            "__exit__", [](IceKey& key, const py::args&) { key.wipe(); },
            "__exit__(*exc_info) -> None\n\nWipes the key.")
        .def("__repr__", &IceKey::repr);
}
