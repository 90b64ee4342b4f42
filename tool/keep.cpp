// SPDX-License-Identifier: BSD-2-Clause

#include "keep.hpp"

#include <string_view>

#include "platform/metadata.hpp"

namespace zqr {
namespace {

constexpr std::string_view ACCESS_ACL = "system.posix_acl_access";

constexpr std::uint32_t PERMISSION_BITS = 0777;
constexpr std::uint32_t GROUP_BITS = 0070;

// Windows' file attributes that describe the file rather than its content or its storage: hidden,
// system, archive, not content indexed.
constexpr std::uint32_t KEPT_FLAGS = 0x2 | 0x4 | 0x20 | 0x2000;

// Copies every extended attribute that can be copied, the access ACL among them; false when the
// old file's access ACL could not be given to the new one.
bool copy_attributes(const os::File& from, const os::File& to) {
    bool acl_copied = true;
    for (const std::string& name : os::attribute_names(from)) {
        const auto value = os::read_attribute(from, name);
        // A security label without the privilege to set it, say, is skipped.
        const bool copied = value && os::write_attribute(to, name, *value);
        if (!copied && name == ACCESS_ACL) {
            acl_copied = false;
        }
    }
    return acl_copied;
}

}  // namespace

void keep_metadata(const os::File& old, const os::File& fresh) {
    const auto was = old.is_open() ? old.info() : std::nullopt;
    if (!was) {
        return;
    }
    // Owner and group each on their own: a user who may not give the file away may still give it
    // a group of theirs. The owner first, since changing it can clear permission bits. Where one
    // is refused, the file stays the user's, or keeps the group its folder gave it.
    os::set_owner(fresh, was->owner);
    os::set_group(fresh, was->group);
    const std::uint32_t permissions = was->permissions & PERMISSION_BITS;
    // An ACL the new file took from its folder's default is not the old file's.
    os::remove_attribute(fresh, std::string(ACCESS_ACL));
    os::set_permissions(fresh, permissions);
    if (!copy_attributes(old, fresh)) {
        // Without its ACL, the group bits (the ACL's mask) would reach the whole group.
        os::set_permissions(fresh, permissions & ~GROUP_BITS);
    }
    os::set_flags(fresh, was->flags & KEPT_FLAGS);
}

}  // namespace zqr
