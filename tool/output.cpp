// SPDX-License-Identifier: BSD-2-Clause

#include "output.hpp"

#include <array>
#include <chrono>
#include <optional>
#include <thread>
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

// A rename that another process stops for a moment (on Windows, a virus scanner, an indexer or a
// backup that holds a new or changed file for a while) is tried again after each of these pauses,
// about 1.3 s in all, before the output is written in place.
constexpr std::array<std::chrono::milliseconds, 7> RENAME_PAUSES = {
    std::chrono::milliseconds{10}, std::chrono::milliseconds{20},  std::chrono::milliseconds{40},
    std::chrono::milliseconds{80}, std::chrono::milliseconds{160}, std::chrono::milliseconds{320},
    std::chrono::milliseconds{640}};

// Copies what is left of `from` to `to`, each at its position.
bool copy_content(const os::File& from, const os::File& to) {
    std::vector<std::uint8_t> buffer(std::size_t{1} << 18);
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

// Errors that say the folder takes no new file from this user, and those that say a name cannot
// be replaced (another user's file in a sticky folder, a mount point, a name on another file
// system, a file held open on Windows) while the file it names may still be written.
bool refused_here(os::Error error) {
    return error == os::Error::denied || error == os::Error::not_permitted;
}

bool name_fixed(os::Error error) {
    return refused_here(error) || error == os::Error::busy || error == os::Error::other_volume;
}

// Whether `name` still leads to the file that `info` describes.
bool names_file(const os::File& folder, const os::NativeString& name, const os::FileInfo& info) {
    const auto now = os::info_at(folder, name);
    return now && os::same_file(*now, info);
}

}  // namespace

Output::Opened Output::open(Target& target, const os::FileInfo& source) {
    source_ = source;
    switch (target.way) {
        case Target::Way::descriptor:
            // The process's own descriptor, as the shell set it up: written where it stands.
            return open_direct(os::duplicate_descriptor(target.descriptor));
        case Target::Way::stream:
            return open_direct(os::open_stream(target.path));
        case Target::Way::unreachable:
            return Opened::failed;
        case Target::Way::file:
            break;
    }
    target_ = std::move(target.location);
    const auto current = os::info_at(target_.folder, target_.name);
    if (current && current->kind != os::Kind::regular) {
        return Opened::failed;
    }
    // A file the user may not write is not replaced behind its back, however open its folder.
    if (current && !os::may_write(target_.folder, target_.name)) {
        return Opened::failed;
    }
    new_permissions_ = source.permissions & 0666U & ~os::creation_mask();
    os::PrivateFile made;
    const os::InterruptionsHeld held;
    if (const os::Error error = os::create_private_file(target_.folder, target_.name, made);
        error != os::Error::none) {
        // A folder the user may not write can still hold a file the user may write.
        return current && refused_here(error) ? open_in_place() : Opened::failed;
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
    os::File file = os::open_existing(target_.folder, target_.name, os::Access::write);
    const auto info = file.is_open() ? file.info() : std::nullopt;
    if (!info || info->kind != os::Kind::regular) {
        return Opened::failed;
    }
    if (os::same_file(*info, source_)) {
        return Opened::same_as_source;
    }
    const os::InterruptionsHeld held;
    if (!os::truncate(file)) {
        return Opened::failed;
    }
    file_ = std::move(file);
    cleanup_.empty(file_);
    way_ = Way::in_place;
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

bool Output::commit() {
    bool committed = false;
    switch (way_) {
        case Way::none:
            return false;
        case Way::direct:
        case Way::in_place:
            committed = finish_writing();
            break;
        case Way::replace:
            committed = replace();
            break;
    }
    if (!committed) {
        discard();
        return false;
    }
    way_ = Way::none;
    return true;
}

bool Output::finish_writing() {
    if (!os::flush(file_)) {
        return false;
    }
    {
        const os::InterruptionsHeld held;
        cleanup_.succeeded();
    }
    return file_.close();
}

bool Output::replace() {
    // The old file's permissions, owner, group, ACLs and attributes, set before the flush so
    // that they reach the disk with the content.
    const auto replaced = os::info_at(target_.folder, target_.name);
    const bool replacing = replaced && replaced->kind == os::Kind::regular;
    if (replacing) {
        keep_metadata(os::open_existing(target_.folder, target_.name, os::Access::metadata), file_);
    } else if (!os::set_permissions(file_, new_permissions_)) {
        return false;
    }
    if (!os::flush(file_)) {
        return false;
    }
    {
        const os::InterruptionsHeld held;
        if (private_.empty()) {
            if (!os::give_name(target_.folder, target_.name, file_, private_)) {
                return false;
            }
            cleanup_.remove(target_.folder, private_);
        }
    }
    const auto written = file_.info();
    if (!written || !file_.close()) {
        return false;
    }
    os::Error renamed = rename_private(*written);
    bool old_gone = renamed == os::Error::target_gone;
    for (const auto pause : RENAME_PAUSES) {
        if (renamed != os::Error::target_gone && !os::refusal_may_pass(renamed)) {
            break;
        }
        std::this_thread::sleep_for(pause);
        renamed = rename_private(*written);
        old_gone = old_gone || renamed == os::Error::target_gone;
    }
    if (renamed == os::Error::none) {
        return os::flush_folder(target_.folder);
    }
    if (old_gone) {
        // The old output is gone (Windows' ReplaceFileW can fail so) and the result cannot take its
        // name: the result, complete and on disk, is kept under its private name rather than lose
        // both.
        const os::InterruptionsHeld held;
        private_.clear();
        cleanup_.disarm();
        return false;
    }
    return name_fixed(renamed) && replacing && write_in_place_from_private(*written);
}

// One try at giving the finished result, `written`, the output's name.
os::Error Output::rename_private(const os::FileInfo& written) {
    const os::InterruptionsHeld held;
    // Nobody else may have put another file under the private name meanwhile.
    if (!names_file(target_.folder, private_, written)) {
        return os::Error::other;
    }
    const os::Error renamed = os::rename_over(target_.folder, private_, target_.name);
    if (renamed == os::Error::none) {
        private_.clear();
        cleanup_.disarm();
        cleanup_.succeeded();
    }
    return renamed;
}

// The name cannot be replaced, but the file it names may be written: the finished result is
// copied into it, as cp would.
bool Output::write_in_place_from_private(const os::FileInfo& written) {
    const os::File result = os::open_existing(target_.folder, private_, os::Access::read);
    const auto info = result.is_open() ? result.info() : std::nullopt;
    if (!info || !os::same_file(*info, written)) {
        return false;
    }
    {
        // Only this run holds the result from now on.
        const os::InterruptionsHeld held;
        os::remove(target_.folder, private_);
        private_.clear();
        cleanup_.disarm();
    }
    if (open_in_place() != Opened::ok) {
        return false;
    }
    return copy_content(result, file_) && finish_writing();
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
