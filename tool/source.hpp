// SPDX-License-Identifier: BSD-2-Clause
//
// Opening a tool's source.
#pragma once

#include <optional>

#include "platform/files.hpp"

namespace zqr {

// What a pipe source is asked to hold: Linux's default limit for an unprivileged user
// (/proc/sys/fs/pipe-max-size). A pipe holds 64 KiB by default, so a chunk would fill in many
// small reads; a larger one lets the writer run ahead.
inline constexpr std::size_t PIPE_BYTES = std::size_t{1} << 20;

// Opens a source for reading; nothing when it cannot be opened or is a folder. A path that leads
// to a socket that cannot be opened again, such as /dev/stdin when standard input is one, is
// read through the process's own standard stream that leads to it.
std::optional<os::Source> open_source(const char* path);

}  // namespace zqr
