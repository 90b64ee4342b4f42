// SPDX-License-Identifier: BSD-2-Clause
//
// What a replaced output keeps besides its content.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/files.hpp"

namespace zqr {

// How an extended attribute of a replaced file goes with the new content, by libattr's rules as
// `cp --preserve=all` follows them: ACLs are the file's permissions; state that vouches for the
// old content or grants it privileges (file capabilities, IMA and EVM signatures and any other
// security.* record but the SELinux and Smack labels) and records of one file system's own are
// left behind; everything else goes.
enum class AttributeRule { copy, permissions, skip };
AttributeRule attribute_rule(std::string_view name);

// Gives `fresh` what the file `old` has besides its content, so far as the rules above and the
// user's rights allow: owner and group, permission bits (never set-user-ID or set-group-ID,
// which vouch for the old content too), ACLs and extended attributes, file attributes (Windows).
// A skip never widens access. True when `fresh` now has all of that exactly as `old` has it.
bool keep_metadata(const os::File& old, const os::File& fresh);

// Takes from a file about to be written in place what the rules above leave behind: the
// set-user-ID and set-group-ID bits of `permissions` (what it has), and the attributes that vouch
// for its old content, so far as the user may remove them.
void drop_what_vouches(const os::File& file, std::uint32_t permissions);

}  // namespace zqr
