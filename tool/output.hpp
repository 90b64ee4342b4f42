// SPDX-License-Identifier: BSD-2-Clause
//
// Where a tool's result goes, and how an existing output is replaced without ever being lost.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/files.hpp"
#include "platform/interrupt.hpp"
#include "platform/names.hpp"
#include "stream.hpp"
#include "target.hpp"

namespace zqr {

// A regular file, new or existing (also one that a symbolic link leads to), is written to a new
// private file beside it, unnamed where the file system allows, which commit() flushes to disk
// and renames over it, keeping the old file's permissions, owner and group where allowed, ACLs
// and extended attributes: until then the path shows what it showed before. A new output gets
// the source's read and write permissions within the umask.
//
// Where no file can be made beside the output, or the output's name cannot be replaced (a sticky
// folder, a mount point), but the output may be written, it is written in place, and emptied if
// the run fails or is interrupted. A process's own descriptor named as a path (/dev/stdout,
// /dev/fd/N) is written at its position and never cut; a device, FIFO or terminal is written as
// it is. Neither is ever removed.
//
// An Output that ends without a successful commit() leaves no file of its own behind.
class Output : public Sink {
  public:
    enum class Opened { ok, same_as_source, failed };

    Output() = default;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output() { discard(); }

    // Opens what `target` found; its location is taken over.
    Opened open(Target& target, const os::FileInfo& source);
    bool write_all(const std::uint8_t* data, std::size_t size) override;
    // Makes the result the output, on disk; false when that failed, the output then as it was.
    bool commit();

  private:
    enum class Way { none, replace, in_place, direct };

    Opened open_in_place();
    Opened open_direct(os::File file);
    bool finish_writing();
    bool replace();
    os::Error rename_private(const os::FileInfo& written);
    bool write_in_place_from_private(const os::FileInfo& written);
    void discard();

    Way way_ = Way::none;
    os::File file_;             // what the result is written to
    os::Location target_;       // the file the result is for, links resolved (replace, in place)
    os::NativeString private_;  // the private file's name, once it has one (replace)
    os::FileInfo source_;
    std::uint32_t new_permissions_ = 0;
    std::uint64_t written_ = 0;  // bytes written so far
    std::uint64_t sent_ = 0;     // ... of which sent to the disk
    std::uint64_t settled_ = 0;  // ... of which known to be on it
    os::Cleanup cleanup_;
};

}  // namespace zqr
