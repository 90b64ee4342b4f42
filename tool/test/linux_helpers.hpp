// SPDX-License-Identifier: BSD-2-Clause
//
// Test helpers for Linux: runs as other users and under limits, POSIX ACLs and extended
// attributes, and faults injected into a tool.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "expected.hpp"
#include "tool_harness.hpp"

namespace linux_helpers {

using tool_harness::Bytes;

constexpr uid_t NOBODY = 65534;
// Users without passwd entries, as setpriv takes them: the one who runs the tool, and another who
// shares its folders.
constexpr uid_t USER = 1001;
constexpr uid_t OTHER_USER = 1002;

// The shell's `ulimit`, as a command the tool is started through.
inline std::vector<std::string> limited(const std::string& resource, std::uint64_t bytes) {
    return {"prlimit", "--" + resource + "=" + std::to_string(bytes), "--"};
}

// setpriv, as root starts a command as another user: that user's own group, and `groups` beside.
inline std::vector<std::string> as_user(uid_t user, const std::string& groups = {}) {
    return {"setpriv", "--reuid=" + std::to_string(user), "--regid=" + std::to_string(user),
            groups.empty() ? "--clear-groups" : "--groups=" + groups};
}

inline std::vector<std::string> as_nobody() {
    return as_user(NOBODY);
}

// Whether another user can start the built tool at all: a build inside a private folder (root's
// home, say) cannot be run by anyone else.
inline bool user_can_run_the_tool(uid_t user = NOBODY) {
    const auto outcome =
        tool_harness::run(expected::ENCRYPT, {}, tool_harness::through(as_user(user)));
    return outcome.status == 1 && outcome.output == "ZQR_encrypt <source file> <output file>";
}

inline bool nobody_can_run_the_tool() {
    return user_can_run_the_tool(NOBODY);
}

// The tool started as `user` when the test runs as root, as the test's own user otherwise; empty
// when root's run cannot be made as that user here.
inline std::optional<std::vector<std::string>> as_unprivileged(uid_t user = USER) {
    if (geteuid() != 0) {
        return std::vector<std::string>{};
    }
    if (!user_can_run_the_tool(user)) {
        return std::nullopt;
    }
    return as_user(user);
}

// One entry of a POSIX ACL: a tag (ACL_USER_OBJ 0x01, ACL_USER 0x02, ACL_GROUP_OBJ 0x04,
// ACL_GROUP 0x08, ACL_MASK 0x10, ACL_OTHER 0x20), permission bits (4 read, 2 write, 1 execute)
// and, for named users and groups, the id.
struct AclEntry {
    std::uint16_t tag;
    std::uint16_t permissions;
    std::uint32_t id = 0xFFFFFFFF;
};

// The binary form of a POSIX ACL as system.posix_acl_access and _default hold it (little-endian
// on every processor), entries in the order given (by tag, then id).
inline Bytes posix_acl(const std::vector<AclEntry>& entries) {
    Bytes acl;
    const auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            acl.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    };
    put(2, 4);  // version
    for (const AclEntry& entry : entries) {
        put(entry.tag, 2);
        put(entry.permissions, 2);
        put(entry.id, 4);
    }
    return acl;
}

// Whether files in `folder` can be made without a name (O_TMPFILE).
inline bool unnamed_files_supported(const std::string& folder) {
    const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

inline std::optional<Bytes> attribute(const std::string& path, const char* name) {
    std::uint8_t value[1024];
    const ssize_t size = lgetxattr(path.c_str(), name, value, sizeof value);
    if (size < 0) {
        return std::nullopt;
    }
    return Bytes(value, value + size);
}

inline bool set_attribute(const std::string& path, const char* name, const Bytes& value) {
    return lsetxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

// The tool with the faults that fault_preload.cpp names injected, started through `env` ahead of
// `wrapper`; empty where the faults cannot be injected (a sanitized build, an emulator).
inline std::optional<std::vector<std::string>> with_faults(
    const std::string& faults, const std::vector<std::string>& wrapper = {}) {
#ifdef ZQR_FAULT_PRELOAD
    if (!tool_harness::launcher().empty()) {
        return std::nullopt;
    }
    std::vector<std::string> words = {"env", std::string("LD_PRELOAD=") + ZQR_FAULT_PRELOAD,
                                      "ZQR_FAULTS=" + faults};
    words.insert(words.end(), wrapper.begin(), wrapper.end());
    return words;
#else
    static_cast<void>(faults);
    static_cast<void>(wrapper);
    return std::nullopt;
#endif
}

inline constexpr const char* NO_FAULTS_HERE =
    "faults cannot be injected here (a sanitized build, or tools that run under an emulator)";

}  // namespace linux_helpers
