// SPDX-License-Identifier: BSD-2-Clause
//
// Where an output path leads, found once per run: the tool's rules for links and for the process's
// own descriptors are here, over the platform's walk of names.
#pragma once

#include <optional>

#include "platform/files.hpp"
#include "platform/names.hpp"

namespace zqr {

struct Target {
    enum class Way {
        descriptor,  // the process's own descriptor, written where it stands
        stream,      // a device, FIFO or terminal, written as it is
        file,        // a regular file, new or existing, at `location`
        unreachable  // nothing can be written there
    };
    Way way = Way::unreachable;
    const char* path = nullptr;            // as typed
    int descriptor = -1;                   // Way::descriptor
    os::Location location;                 // Way::file: the folder and the name, links followed
    std::optional<os::FileInfo> existing;  // what the path names at the start, if anything
};

// Links followed from an output path before giving up, as the kernel does (ELOOP).
inline constexpr int MAX_LINK_HOPS = 40;

// Where `path` leads. Symbolic links in its last name are followed; a link in a world-writable
// sticky folder (/tmp) only when it belongs to the user or to the folder's owner, as Linux's
// fs.protected_symlinks has it, whatever the system's setting: unreachable otherwise. A last name
// that the system alters or takes for a device is unreachable, but for the null device itself.
Target find_target(const char* path);

// Whether a link that `link` describes, in the folder that `folder` describes, may be followed.
bool may_follow(const os::FileInfo& folder, const os::FileInfo& link);

}  // namespace zqr
