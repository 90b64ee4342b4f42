// SPDX-License-Identifier: BSD-2-Clause
//
// Metadata on Windows: the file attributes. A replaced file's security and streams are kept by
// ReplaceFileW itself; a new file takes its folder's security, as any new file does.
#include "metadata.hpp"
#include "windows.hpp"

namespace zqr::os {

std::uint32_t effective_user() {
    return 0;
}

std::uint32_t creation_mask() {
    return 0;
}

bool set_owner(const File& /*file*/, std::uint32_t /*owner*/) {
    return true;
}

bool set_group(const File& /*file*/, std::uint32_t /*group*/) {
    return true;
}

bool set_permissions(const File& /*file*/, std::uint32_t /*permissions*/) {
    return true;
}

bool set_flags(const File& file, std::uint32_t flags) {
    FILE_BASIC_INFO basic{};
    // No attribute at all is spelled FILE_ATTRIBUTE_NORMAL; 0 would leave them as they are.
    basic.FileAttributes = flags != 0 ? flags : FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(handle_of(file), FileBasicInfo, &basic, sizeof basic) != 0;
}

std::vector<std::string> attribute_names(const File& /*file*/) {
    return {};
}

std::optional<std::vector<char>> read_attribute(const File& /*file*/, const std::string& /*name*/) {
    return std::nullopt;
}

bool write_attribute(const File& /*file*/, const std::string& /*name*/,
                     const std::vector<char>& /*value*/) {
    return false;
}

bool remove_attribute(const File& /*file*/, const std::string& /*name*/) {
    return false;
}

}  // namespace zqr::os
