// SPDX-License-Identifier: BSD-2-Clause
//
// Where a tool's result goes, and how an existing output is replaced without ever being lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/files.hpp"
#include "platform/interrupt.hpp"
#include "platform/names.hpp"
#include "stream.hpp"
#include "target.hpp"

namespace zqr {

// The result is written to a new file beside the output, unnamed where the file system allows,
// and flushed to disk. Then a new output gets its name (straight from being unnamed, where it
// can), and an existing one is replaced by it where the new file can be all that the old one was
// (owner, group, permissions, ACLs, attributes) and has no other name; otherwise the old file is
// written in place from the finished result, keeping its inode, every name and all it has (in a
// folder where others may change names, a file with other names is replaced all the same).
// Until then the path shows what it showed before.
//
// The output is decided once, when it is opened: an existing file is held open from then on, and
// its name is given to the result only if it still names that file (or one of the user's own,
// such as a concurrent run's result); a name that someone else takes meanwhile is refused.
//
// Where no file can be made beside the output, but the output may be written, it is written in
// place from the start, and emptied if the run fails or is interrupted. The process's own
// descriptors are written where they stand and never cut; a device, FIFO or terminal is written as
// it is. Neither is ever removed.
//
// An Output that ends without a successful commit() leaves no file of its own behind.
class Output : public Sink {
  public:
    enum class Opened { ok, same_as_source, failed };
    enum class Committed {
        ok,          // the output holds the result, on disk
        failed,      // the output is as it was
        not_durable  // the output holds the result, which may not be on disk yet
    };

    Output() = default;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output() { discard(); }

    // Opens what `target` found; its location is taken over.
    Opened open(Target& target, const os::FileInfo& source);
    bool write_all(const std::uint8_t* data, std::size_t size) override;
    // Makes the result the output; once.
    Committed commit();

  private:
    enum class Way { none, replace, in_place, direct };
    // How giving the result the output's name went.
    enum class Named {
        done,
        taken,  // someone else's file has the name: refused
        fixed,  // the name cannot be replaced (a mount point), but the file may be written
        wait,   // refused for now, by a refusal that may pass by itself: to be tried again
        failed
    };

    Opened open_in_place();
    Opened open_direct(os::File file);
    Committed finish_direct();
    Committed finish_in_place();
    Committed replace();
    Committed write_in_place_from(os::File result);
    Committed write_in_place_from_named();
    void discard();

    // naming.cpp
    Named give_output_name();
    Named name_once(const os::FileInfo& written);
    Named refused(os::Error error, Named otherwise) const;
    Named name_new();
    Named replace_name(const os::FileInfo& expected);

    Way way_ = Way::none;
    os::File file_;                          // what the result is written to
    os::Location target_;                    // the output's folder and name (replace, in place)
    os::FileInfo folder_;                    // what the folder was when the output was found
    std::optional<os::FileInfo> replacing_;  // the existing output, as found at the start
    os::NativeString private_;               // the private file's name, once it has one (replace)
    os::FileInfo source_;
    std::uint32_t kept_permissions_ = 0;  // the existing output's, in place
    int naming_rounds_ = 0;
    std::size_t pauses_taken_ = 0;  // between tries at naming
    bool old_gone_ = false;         // the old output went while the result did not take its name
    std::uint64_t written_ = 0;     // bytes written so far
    std::uint64_t sent_ = 0;        // ... of which sent to the disk
    std::uint64_t settled_ = 0;     // ... of which known to be on it
    os::Cleanup cleanup_;
};

// Whether the system can tell `info`'s file from another (Windows cannot for consoles, pipes and
// devices).
bool identifiable(const os::FileInfo& info);

// `file` when it is open and is the file `expected` describes (or a stream that cannot be told
// apart); else nothing open.
os::File verified(os::File file, const os::FileInfo& expected);

// Errors that say the folder takes no new file from this user.
bool refused_here(os::Error error);

// Errors that say a name cannot be replaced (another user's file in a sticky folder, a mount
// point, a name on another file system, a file held open on Windows) while the file it names may
// still be written.
bool name_fixed(os::Error error);

}  // namespace zqr
