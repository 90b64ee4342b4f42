// SPDX-License-Identifier: BSD-2-Clause
//
// What a file has besides its content, read from and set on open files: owner, group,
// permission bits, ACLs and extended attributes (POSIX), file attributes (Windows). Which of them
// a file keeps is decided elsewhere (keep.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files.hpp"

namespace zqr::os {

// The user the process acts as (POSIX); 0 on Windows.
std::uint32_t effective_user();

// The permission bits the system takes from a new file's mode (the umask); 0 on Windows.
std::uint32_t creation_mask();

// Each true when done. Owner, group and permission bits are POSIX's: on Windows there is nothing
// to set, and each is true.
bool set_owner(const File& file, std::uint32_t owner);
bool set_group(const File& file, std::uint32_t group);
bool set_permissions(const File& file, std::uint32_t permissions);

// Sets the file attributes that FileInfo::flags shows (Windows); true and nothing on POSIX.
bool set_flags(const File& file, std::uint32_t flags);

// Extended attributes, ACLs among them (Linux); none elsewhere. A file opened only for its
// metadata (open_existing's Access::metadata) can be read too.
std::vector<std::string> attribute_names(const File& file);
std::optional<std::vector<char>> read_attribute(const File& file, const std::string& name);
bool write_attribute(const File& file, const std::string& name, const std::vector<char>& value);
bool remove_attribute(const File& file, const std::string& name);

}  // namespace zqr::os
