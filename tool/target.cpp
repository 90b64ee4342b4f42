// SPDX-License-Identifier: BSD-2-Clause

#include "target.hpp"

#include <utility>

#include "platform/metadata.hpp"

namespace zqr {
namespace {

constexpr std::uint32_t STICKY = 01000;
constexpr std::uint32_t OTHERS_WRITE = 0002;

// The folder and last name that `path` leads to, links in the last name followed.
std::optional<os::Location> resolve(const char* path) {
    os::PathParts parts = os::split_path(os::native_path(path));
    os::Location location{os::open_start(parts, nullptr),
                          parts.names.empty() ? os::NativeString() : parts.names.back()};
    for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
        if (!location.folder.is_open() || location.name.empty()) {
            return std::nullopt;
        }
        const auto entry = os::info_at(location.folder, location.name);
        if (!entry || entry->kind != os::Kind::link) {
            return location;  // nothing there yet, or no link
        }
        const auto folder = location.folder.info();
        if (!folder || !may_follow(*folder, *entry)) {
            return std::nullopt;
        }
        const auto text = os::read_link(location.folder, location.name);
        if (!text) {
            return std::nullopt;  // gone meanwhile, or too long
        }
        // A relative link leads on from the link's own folder.
        parts = os::split_path(*text);
        location = os::Location{os::open_start(parts, &location.folder),
                                parts.names.empty() ? os::NativeString() : parts.names.back()};
    }
    return std::nullopt;
}

}  // namespace

// A link in a world-writable sticky folder is followed only when it belongs to the user or to the
// folder's owner: otherwise anyone could plant one that leads the user's output onto a file of
// theirs elsewhere.
bool may_follow(const os::FileInfo& folder, const os::FileInfo& link) {
    const bool sticky_and_open =
        (folder.permissions & STICKY) != 0 && (folder.permissions & OTHERS_WRITE) != 0;
    return !sticky_and_open || link.owner == os::effective_user() || link.owner == folder.owner;
}

Target find_target(const char* path) {
    Target target;
    target.path = path;
    if (const auto number = os::descriptor_named(path)) {
        target.way = Target::Way::descriptor;
        target.descriptor = *number;
        target.existing = os::duplicate_descriptor(*number).info();
        return target;
    }
    // A name that the system would alter, or take for a device, is refused rather than written to
    // something else than was typed (Windows: `out.bin.` would be `out.bin`, `NUL.txt` the null
    // device, `CON` the console). The null device by its own name is what it says, where the
    // system takes it so.
    const os::NameForm form = os::name_form(path);
    if (form != os::NameForm::as_is && form != os::NameForm::null_device) {
        return target;
    }
    target.existing = os::look_up(path);
    if (target.existing && target.existing->kind == os::Kind::other) {
        target.way = Target::Way::stream;
        return target;
    }
    if (form == os::NameForm::null_device) {
        return target;
    }
    if (auto location = resolve(path)) {
        target.way = Target::Way::file;
        target.location = std::move(*location);
    }
    return target;
}

}  // namespace zqr
