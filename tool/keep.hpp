// SPDX-License-Identifier: BSD-2-Clause
//
// What a replaced output keeps besides its content.
#pragma once

#include "platform/files.hpp"

namespace zqr {

// Gives `fresh` what the file `old` has besides its content: permission bits, owner and group
// (each where the user may set it), ACLs and extended attributes, file attributes (Windows). What
// cannot be copied is skipped, and a skip never widens access.
void keep_metadata(const os::File& old, const os::File& fresh);

}  // namespace zqr
