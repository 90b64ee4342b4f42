// SPDX-License-Identifier: BSD-2-Clause

#include "output.hpp"

#include <utility>
#include <vector>

#include "keep.hpp"
#include "platform/metadata.hpp"

namespace zqr {
namespace {

// Write-behind: each window of output is sent to the disk as soon as it is written, and the
// window this far behind is waited for, so that the disk works while the cipher does and the
// output waiting for it stays bounded. The final flush then waits for little. Chosen by measuring
// on 256 MiB and 1 GiB outputs: smaller windows cost more calls, no waiting let the final flush
// wait for the whole file.
constexpr std::uint64_t WRITEBACK_WINDOW = std::uint64_t{8} << 20;
constexpr std::uint64_t WRITEBACK_LAG = std::uint64_t{64} << 20;

// A new output is made with the read and write bits of its source, for the system to limit by
// the umask or the folder's default ACL; a replacement stays its user's alone until it takes the
// old file's permissions.
constexpr std::uint32_t READ_WRITE = 0666;
constexpr std::uint32_t PRIVATE = 0600;

constexpr std::size_t COPY_BYTES = std::size_t{1} << 18;

// Copies what is left of `from` to `to`, each at its position.
bool copy_content(const os::File& from, const os::File& to, std::vector<std::uint8_t>& buffer) {
    while (true) {
        const auto got = from.read_full(buffer.data(), buffer.size());
        if (!got) {
            return false;
        }
        if (*got == 0) {
            return true;
        }
        if (!to.write_all(buffer.data(), *got)) {
            return false;
        }
    }
}

}  // namespace

Output::Opened Output::open(Target& target, const os::FileInfo& source) {
    source_ = source;
    switch (target.way) {
        case Target::Way::descriptor:
            // The process's own descriptor, as the shell set it up: written where it stands.
            return open_direct(os::duplicate_descriptor(target.descriptor));
        case Target::Way::stream: {
            const os::Location& at = target.location;
            os::File stream = target.through_kernel
                                  ? os::open_through(at.folder, at.name, os::Access::stream)
                                  : os::open_existing(at.folder, at.name, os::Access::stream);
            return open_direct(verified(std::move(stream), *target.existing));
        }
        case Target::Way::device:
            return open_direct(std::move(target.device));
        case Target::Way::unreachable:
            return Opened::failed;
        case Target::Way::file:
            break;
    }
    target_ = std::move(target.location);
    folder_ = target.folder;
    replacing_ = target.existing;
    if (replacing_) {
        // A file the user may not write is not replaced behind its back, however open its folder.
        if (!os::may_write(target_.folder, target_.name)) {
            return Opened::failed;
        }
        kept_permissions_ = replacing_->permissions;
    }
    const std::uint32_t permissions = replacing_ ? PRIVATE : source.permissions & READ_WRITE;
    os::PrivateFile made;
    const os::InterruptionsHeld held;
    if (const os::Error error =
            os::create_private_file(target_.folder, target_.name, permissions, made);
        error != os::Error::none) {
        // A folder the user may not write can still hold a file the user may write.
        return replacing_ && refused_here(error) ? open_in_place() : Opened::failed;
    }
    file_ = std::move(made.file);
    private_ = std::move(made.name);
    if (!private_.empty()) {
        cleanup_.remove(target_.folder, private_);
    }
    way_ = Way::replace;
    return Opened::ok;
}

Output::Opened Output::open_in_place() {
    os::File file =
        verified(os::open_existing(target_.folder, target_.name, os::Access::write), *replacing_);
    if (!file.is_open()) {
        return Opened::failed;
    }
    const os::InterruptionsHeld held;
    if (!os::truncate(file)) {
        return Opened::failed;
    }
    file_ = std::move(file);
    cleanup_.empty(file_);
    way_ = Way::in_place;
    drop_what_vouches(file_, kept_permissions_);
    return Opened::ok;
}

Output::Opened Output::open_direct(os::File file) {
    const auto info = file.is_open() ? file.info() : std::nullopt;
    if (!info) {
        return Opened::failed;
    }
    if (os::same_file(*info, source_)) {
        return Opened::same_as_source;
    }
    file_ = std::move(file);
    way_ = Way::direct;
    return Opened::ok;
}

bool Output::write_all(const std::uint8_t* data, std::size_t size) {
    if (!file_.write_all(data, size)) {
        return false;
    }
    written_ += size;
    if (way_ != Way::direct && written_ - sent_ >= WRITEBACK_WINDOW) {
        os::start_writeback(file_, sent_, written_ - sent_);
        sent_ = written_;
        if (sent_ - settled_ > WRITEBACK_LAG) {
            os::wait_for_writeback(file_, settled_, sent_ - WRITEBACK_LAG - settled_);
            settled_ = sent_ - WRITEBACK_LAG;
        }
    }
    return true;
}

Output::Committed Output::commit() {
    Committed committed = Committed::failed;
    switch (way_) {
        case Way::none:
            return Committed::failed;
        case Way::direct:
            committed = finish_direct();
            break;
        case Way::in_place:
            committed = finish_in_place();
            break;
        case Way::replace:
            committed = replace();
            break;
    }
    if (committed == Committed::failed) {
        discard();
        return committed;
    }
    way_ = Way::none;
    return committed;
}

Output::Committed Output::finish_direct() {
    if (!os::flush(file_)) {
        return Committed::failed;
    }
    {
        const os::InterruptionsHeld held;
        cleanup_.succeeded();
    }
    return file_.close() ? Committed::ok : Committed::failed;
}

Output::Committed Output::finish_in_place() {
    if (!os::flush(file_)) {
        return Committed::failed;
    }
    {
        const os::InterruptionsHeld held;
        cleanup_.disarm();
        cleanup_.succeeded();
    }
    // The content is new and flushed; a close that fails cannot take that back.
    return file_.close() ? Committed::ok : Committed::not_durable;
}

Output::Committed Output::replace() {
    // What the new file keeps, set before the flush so that it reaches the disk with the content.
    // vim's backupcopy=auto: the old file is replaced only by one that is all it was and that
    // has no other name; otherwise it is written in place. In a folder where others may change
    // names, though, another name may have been planted there to lead the output onto a file
    // elsewhere: a file with other names is replaced all the same, and they keep the old content.
    // An old file that is no longer there, or no longer the same, is for the naming to settle.
    bool in_place = false;
    if (replacing_) {
        const os::File old = verified(
            os::open_existing(target_.folder, target_.name, os::Access::metadata), *replacing_);
        if (const auto now = old.is_open() ? old.info() : std::nullopt) {
            const bool exact = keep_metadata(old, file_);
            in_place = now->links > 1 ? !shared_folder(folder_) : !exact;
            kept_permissions_ = now->permissions;
        }
    }
    if (!os::flush(file_)) {
        return Committed::failed;
    }
    if (in_place) {
        if (!private_.empty()) {
            // Only this run holds the result from now on.
            const os::InterruptionsHeld held;
            if (!os::remove(target_.folder, private_)) {
                return Committed::failed;
            }
            private_.clear();
            cleanup_.disarm();
        }
        return write_in_place_from(std::move(file_));
    }
    switch (give_output_name()) {
        case Named::done: {
            // The result has its name; a close or a flush of the folder that fails now cannot
            // take that back.
            const bool closed = file_.close();
            return closed && os::flush_folder(target_.folder) ? Committed::ok
                                                              : Committed::not_durable;
        }
        case Named::fixed:
            return replacing_ ? write_in_place_from_named() : Committed::failed;
        case Named::taken:
        case Named::wait:  // never the end of the naming
        case Named::failed:
            break;
    }
    return Committed::failed;
}

// The name cannot be replaced, but the file it names may be written: the finished result is
// copied into it, as cp would.
Output::Committed Output::write_in_place_from_named() {
    os::File result = os::open_existing(target_.folder, private_, os::Access::read);
    const auto info = result.is_open() ? result.info() : std::nullopt;
    if (!info) {
        return Committed::failed;
    }
    {
        const os::InterruptionsHeld held;
        if (!os::remove(target_.folder, private_)) {
            return Committed::failed;
        }
        private_.clear();
        cleanup_.disarm();
    }
    return write_in_place_from(std::move(result));
}

// Copies the finished result, flushed beside the output, into the output, which keeps its inode,
// every name and all it has: it holds part of a result only as long as the copy takes.
Output::Committed Output::write_in_place_from(os::File result) {
    std::vector<std::uint8_t> buffer(COPY_BYTES);
    way_ = Way::none;
    if (!os::rewind(result) || open_in_place() != Opened::ok) {
        return Committed::failed;
    }
    if (!copy_content(result, file_, buffer)) {
        return Committed::failed;
    }
    return finish_in_place();
}

void Output::discard() {
    {
        const os::InterruptionsHeld held;
        switch (way_) {
            case Way::none:
            case Way::direct:
                break;
            case Way::replace:
                if (!private_.empty()) {
                    os::remove(target_.folder, private_);
                    private_.clear();
                }
                break;
            case Way::in_place:
                // Emptied rather than left holding part of a result.
                if (file_.is_open()) {
                    os::truncate(file_);
                }
                break;
        }
        cleanup_.disarm();
    }
    file_.close();
    way_ = Way::none;
}

}  // namespace zqr
