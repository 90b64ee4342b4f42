// SPDX-License-Identifier: BSD-2-Clause
//
// What the POSIX implementation files share.
#pragma once

#include <sys/stat.h>

#include "files.hpp"

// Sources and outputs past 2 GiB need a 64-bit file offset on every target.
static_assert(sizeof(off_t) >= 8, "build with _FILE_OFFSET_BITS=64");

namespace zqr::os {

inline int fd_of(const File& file) {
    return static_cast<int>(file.handle());
}

FileInfo info_from(const struct stat& st);

// The Error that an errno value stands for.
Error error_from(int number);

}  // namespace zqr::os
