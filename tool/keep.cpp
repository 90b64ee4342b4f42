// SPDX-License-Identifier: BSD-2-Clause

#include "keep.hpp"

#include <string>

#include "platform/metadata.hpp"

namespace zqr {
namespace {

constexpr std::string_view ACCESS_ACL = "system.posix_acl_access";

constexpr std::uint32_t PERMISSION_BITS = 0777;
constexpr std::uint32_t GROUP_BITS = 0070;
constexpr std::uint32_t PRIVILEGE_BITS = 06000;

// Windows' file attributes that describe the file rather than its content or its storage: hidden,
// system, archive, not content indexed.
constexpr std::uint32_t KEPT_FLAGS = 0x2 | 0x4 | 0x20 | 0x2000;

bool starts_with(std::string_view name, std::string_view prefix) {
    return name.substr(0, prefix.size()) == prefix;
}

}  // namespace

AttributeRule attribute_rule(std::string_view name) {
    if (name == ACCESS_ACL || name == "system.nfs4_acl" || name == "system.nfs4acl") {
        return AttributeRule::permissions;
    }
    if (starts_with(name, "security.")) {
        // Labels say who may use the file, as its permissions do.
        return name == "security.selinux" || name == "security.SMACK64" ? AttributeRule::copy
                                                                        : AttributeRule::skip;
    }
    // A default ACL belongs to folders; the others are XFS's, AFS's and an indexer's own.
    for (const std::string_view skipped :
         {"system.posix_acl_default", "trusted.SGI_ACL_DEFAULT", "trusted.SGI_ACL_FILE",
          "trusted.SGI_CAP_FILE", "trusted.SGI_MAC_FILE"}) {
        if (name == skipped) {
            return AttributeRule::skip;
        }
    }
    for (const std::string_view skipped :
         {"trusted.SGI_DMI_", "xfsroot.", "user.Beagle.", "afs."}) {
        if (starts_with(name, skipped)) {
            return AttributeRule::skip;
        }
    }
    return AttributeRule::copy;
}

bool keep_metadata(const os::File& old, const os::File& fresh) {
    const auto was = old.is_open() ? old.info() : std::nullopt;
    if (!was) {
        return false;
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
    bool all_copied = true;
    bool acl_copied = true;
    for (const std::string& name : os::attribute_names(old)) {
        if (attribute_rule(name) == AttributeRule::skip) {
            continue;
        }
        const auto value = os::read_attribute(old, name);
        // A security label without the privilege to set it, say, is not copied.
        if (!value || !os::write_attribute(fresh, name, *value)) {
            all_copied = false;
            acl_copied = acl_copied && name != ACCESS_ACL;
        }
    }
    if (!acl_copied) {
        // Without its ACL, the group bits (the ACL's mask) would reach the whole group.
        os::set_permissions(fresh, permissions & ~GROUP_BITS);
    }
    os::set_flags(fresh, was->flags & KEPT_FLAGS);
    const auto now = fresh.info();
    return all_copied && now && now->owner == was->owner && now->group == was->group &&
           (now->permissions & PERMISSION_BITS) == permissions;
}

void drop_what_vouches(const os::File& file, std::uint32_t permissions) {
    if ((permissions & PRIVILEGE_BITS) != 0) {
        os::set_permissions(file, permissions & ~PRIVILEGE_BITS);
    }
    for (const std::string& name : os::attribute_names(file)) {
        if (starts_with(name, "security.") && attribute_rule(name) == AttributeRule::skip) {
            os::remove_attribute(file, name);
        }
    }
}

}  // namespace zqr
