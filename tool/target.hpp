// SPDX-License-Identifier: BSD-2-Clause
//
// Where an output path leads, found once per run. The path is walked one name at a time, never
// through a link that another user planted in a shared sticky folder; what it names is
// recognised by what it is (one of the process's own descriptors, a stream, a regular file), not
// by how it is spelled. A name that the system would alter, or take for a device other than the
// null device, is refused.
#pragma once

#include <optional>

#include "platform/files.hpp"
#include "platform/names.hpp"

namespace zqr {

struct Target {
    enum class Way {
        descriptor,  // the process's own descriptor, written where it stands
        stream,      // a device, FIFO or terminal, written as it is
        device,      // a device or pipe known by its path (os::devices_by_path), written as it is
        file,        // a regular file, new or existing, at `location`
        unreachable  // nothing may be written there
    };
    Way way = Way::unreachable;
    const char* path = nullptr;            // as typed
    int descriptor = -1;                   // Way::descriptor
    os::Location location;                 // stream, file: the folder and the name, links followed
    bool through_kernel = false;           // stream: reached through the system's own link
    os::File device;                       // device: open for writing since it was found
    std::optional<os::FileInfo> existing;  // what the path named when it was found, if anything
    os::FileInfo folder;                   // file: the folder, when it was found
};

// Links followed from an output path before giving up, as the kernel does (ELOOP).
inline constexpr int MAX_LINK_HOPS = 40;

// Where `path` leads. Every symbolic link on the way is followed, except one in a world-writable
// sticky folder (/tmp) that belongs neither to the user nor to the folder's owner, as Linux's
// fs.protected_symlinks has it; an existing file of any kind in a sticky folder that others may
// write (its group or everyone) is written only when it belongs to the user or to the folder's
// owner, as fs.protected_regular and fs.protected_fifos have it at their strictest. Both hold
// whatever the system's settings, and a path they refuse is unreachable. So is a last name that
// the system alters or takes for a device (Windows), but for the null device itself.
Target find_target(const char* path);

// The rules above, on what the folder and the link or file are.
bool may_follow(const os::FileInfo& folder, const os::FileInfo& link);
bool may_open_in(const os::FileInfo& folder, const os::FileInfo& file);

// Whether others than the user may change names in the folder: it is not the user's, or its
// group or everyone may write it.
bool shared_folder(const os::FileInfo& folder);

}  // namespace zqr
