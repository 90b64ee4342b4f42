// SPDX-License-Identifier: BSD-2-Clause

#include "target.hpp"

#include <deque>
#include <utility>

#include "platform/metadata.hpp"

namespace zqr {
namespace {

constexpr std::uint32_t STICKY = 01000;
constexpr std::uint32_t GROUP_WRITE = 0020;
constexpr std::uint32_t OTHERS_WRITE = 0002;

// Where a walk of a path ended.
struct Walked {
    enum class End {
        absent,          // nothing has the last name yet
        found,           // something has it, `info` says what
        through_kernel,  // it is the system's own link (kernel_links), `info` what it leads to
    };
    End end = End::absent;
    os::Location location;  // the last name and its folder
    os::FileInfo info;
    os::FileInfo folder;
};

bool sticky_and_writable_by(const os::FileInfo& folder, std::uint32_t writers) {
    return (folder.permissions & STICKY) != 0 && (folder.permissions & writers) != 0;
}

bool owned_by_user_or_folder_owner(const os::FileInfo& folder, const os::FileInfo& file) {
    return file.owner == os::effective_user() || file.owner == folder.owner;
}

// Walks `path` name by name from where it starts, following links by their text (the system's
// own links excepted, which the system follows); nothing when the walk cannot go on: a folder on
// the way is missing or no folder, a link may not be followed, or there are too many links.
std::optional<Walked> walk(const char* path) {
    const os::PathParts parts = os::split_path(os::native_path(path));
    os::File folder = os::open_start(parts, nullptr);
    std::deque<os::NativeString> names(parts.names.begin(), parts.names.end());
    int hops = 0;
    while (folder.is_open() && !names.empty()) {
        // A folder that cannot tell what it is counts as no sticky folder of anyone's.
        const os::FileInfo folder_info = folder.info().value_or(os::FileInfo{});
        os::NativeString name = std::move(names.front());
        names.pop_front();
        const bool last = names.empty();
        const auto entry = os::info_at(folder, name);
        if (!entry) {
            if (!last) {
                return std::nullopt;
            }
            return Walked{
                Walked::End::absent, {std::move(folder), std::move(name)}, {}, folder_info};
        }
        if (entry->kind == os::Kind::link) {
            if (!may_follow(folder_info, *entry) || ++hops > MAX_LINK_HOPS) {
                return std::nullopt;
            }
            if (os::kernel_links(folder)) {
                if (!last) {
                    folder = os::open_through(folder, name, os::Access::folder);
                    continue;
                }
                const os::File object = os::open_through(folder, name, os::Access::metadata);
                const auto info = object.is_open() ? object.info() : std::nullopt;
                if (!info) {
                    return std::nullopt;
                }
                return Walked{Walked::End::through_kernel,
                              {std::move(folder), std::move(name)},
                              *info,
                              folder_info};
            }
            const auto text = os::read_link(folder, name);
            if (!text) {
                return std::nullopt;  // gone meanwhile, or too long
            }
            // The link's names come first; a relative link leads on from the link's own folder.
            const os::PathParts link = os::split_path(*text);
            names.insert(names.begin(), link.names.begin(), link.names.end());
            os::File start = os::open_start(link, &folder);
            folder = std::move(start);
            continue;
        }
        if (last) {
            return Walked{
                Walked::End::found, {std::move(folder), std::move(name)}, *entry, folder_info};
        }
        if (entry->kind != os::Kind::directory) {
            return std::nullopt;
        }
        folder = os::open_existing(folder, name, os::Access::folder);
    }
    return std::nullopt;
}

// The number a name spells, for the names of descriptors in /proc/self/fd.
std::optional<int> number_in(const os::NativeString& name) {
    if (name.empty() || name.size() > 9) {
        return std::nullopt;
    }
    int number = 0;
    for (const auto c : name) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        number = number * 10 + static_cast<int>(c - '0');
    }
    return number;
}

// The process's own descriptor that a path leads to, recognised by the file it leads to: the one
// that the name of one of the system's own links numbers (/proc/self/fd/N, /dev/fd/N), or a
// standard stream open for writing (/dev/stdout however spelled, or the very file it leads to).
std::optional<int> own_descriptor(const Walked& walked) {
    if (walked.end == Walked::End::through_kernel) {
        if (const auto number = number_in(walked.location.name)) {
            const auto descriptor = os::descriptor_info(*number);
            if (descriptor && os::same_file(descriptor->info, walked.info)) {
                return number;
            }
        }
    }
    for (const int number : {1, 2, 0}) {
        const auto descriptor = os::descriptor_info(number);
        if (descriptor && descriptor->writable && os::same_file(descriptor->info, walked.info)) {
            return number;
        }
    }
    return std::nullopt;
}

}  // namespace

bool may_follow(const os::FileInfo& folder, const os::FileInfo& link) {
    return !sticky_and_writable_by(folder, OTHERS_WRITE) ||
           owned_by_user_or_folder_owner(folder, link);
}

bool may_open_in(const os::FileInfo& folder, const os::FileInfo& file) {
    return !sticky_and_writable_by(folder, GROUP_WRITE | OTHERS_WRITE) ||
           owned_by_user_or_folder_owner(folder, file);
}

bool shared_folder(const os::FileInfo& folder) {
    return folder.owner != os::effective_user() ||
           (folder.permissions & (GROUP_WRITE | OTHERS_WRITE)) != 0;
}

Target find_target(const char* path) {
    Target target;
    target.path = path;
    // A name that the system would alter, or take for a device, is refused rather than written to
    // something else than was typed (Windows: `out.bin.` would be `out.bin`, `NUL.txt` the null
    // device, `CON` the console). The null device by its own name is what it says, where the
    // system takes it so.
    const os::NameForm form = os::name_form(path);
    if (form != os::NameForm::as_is && form != os::NameForm::null_device) {
        return target;
    }
    // Where devices have names of their own outside any folder (Windows: `NUL`, `\\.\pipe\<name>`),
    // no walk reaches one: a device is recognised by what the whole path leads to, opened once
    // (a pipe's server may take one connection only) and written as it is. The system follows
    // every link on the way, as it does for a walk there.
    if (os::devices_by_path()) {
        os::File device = os::open_device(path);
        const auto info = device.is_open() ? device.info() : std::nullopt;
        if (info && info->kind == os::Kind::other) {
            target.way = Target::Way::device;
            target.existing = info;
            target.device = std::move(device);
            return target;
        }
    }
    if (form == os::NameForm::null_device) {
        return target;  // where the system takes NUL for no device (`\\?\C:\dir\NUL`)
    }
    auto walked = walk(path);
    if (!walked) {
        return target;
    }
    target.folder = walked->folder;
    if (walked->end == Walked::End::absent) {
        target.way = Target::Way::file;
        target.location = std::move(walked->location);
        return target;
    }
    target.existing = walked->info;
    if (const auto number = own_descriptor(*walked)) {
        target.way = Target::Way::descriptor;
        target.descriptor = *number;
        return target;
    }
    const bool through_kernel = walked->end == Walked::End::through_kernel;
    if (!through_kernel && !may_open_in(walked->folder, walked->info)) {
        return target;
    }
    switch (walked->info.kind) {
        case os::Kind::other:
            target.way = Target::Way::stream;
            target.through_kernel = through_kernel;
            target.location = std::move(walked->location);
            break;
        case os::Kind::regular:
            // A file that another process has open is not one whose name the tool knows.
            if (!through_kernel) {
                target.way = Target::Way::file;
                target.location = std::move(walked->location);
            }
            break;
        case os::Kind::directory:
        case os::Kind::link:
            break;
    }
    return target;
}

}  // namespace zqr
