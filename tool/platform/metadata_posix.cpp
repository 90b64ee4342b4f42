// SPDX-License-Identifier: BSD-2-Clause
//
// Metadata on POSIX systems; extended attributes on Linux only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <string>
#include <vector>

#include "metadata.hpp"
#include "posix.hpp"

namespace zqr::os {
namespace {

#ifdef __linux__
// A file open only as a place (O_PATH) has its attributes reached through /proc.
struct AttributeTarget {
    // The descriptor behind the file; when path is set, the attribute calls use that path instead
    // and this descriptor only keeps it reachable.
    int fd = -1;
    std::string path;  // empty when the descriptor itself serves
};

// For an O_PATH descriptor, its entry under /proc/self/fd stands in, and the path-taking calls
// follow that link to the open file. A failed F_GETFL (negative flags) keeps the descriptor
// itself.
AttributeTarget attribute_target(const File& file) {
    const int fd = fd_of(file);
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_PATH) != 0) {
        return {fd, "/proc/self/fd/" + std::to_string(fd)};
    }
    return {fd, {}};
}

// Calls `get` with a buffer of growing size until the whole value fits: a value may grow between
// the query of its size and the read.
template <typename Get>
std::optional<std::vector<char>> read_whole(const Get& get) {
    // At most four rounds, so a value that keeps growing past each size query ends in nothing
    // instead of looping.
    for (int attempt = 0; attempt < 4; ++attempt) {
        // A null buffer with size 0 asks only for the value's current size.
        const ssize_t size = get(nullptr, 0);
        if (size < 0) {
            return std::nullopt;
        }
        // Example: a size of 12 gives a 12-byte buffer; if the value has grown to 20 meanwhile,
        // the read fails with ERANGE and the next round asks for the size again.
        std::vector<char> value(static_cast<std::size_t>(size));
        const ssize_t got = get(value.data(), value.size());
        if (got >= 0) {
            // A value that shrank after the query reads fewer bytes than asked, so the vector is
            // cut to what was read.
            value.resize(static_cast<std::size_t>(got));
            return value;
        }
        // Only a buffer that is too small earns another round; any other failure ends the read.
        if (errno != ERANGE) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}
#endif

}  // namespace

std::uint32_t effective_user() {
    return static_cast<std::uint32_t>(geteuid());
}

std::uint32_t creation_mask() {
    // The umask can be read only by setting it, so 0 is set and the old mask put back at once.
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<std::uint32_t>(mask);
}

bool set_owner(const File& file, std::uint32_t owner) {
    // An id of -1 leaves that id as it is, so set_owner and set_group each change only one.
    return fchown(fd_of(file), static_cast<uid_t>(owner), static_cast<gid_t>(-1)) == 0;
}

bool set_group(const File& file, std::uint32_t group) {
    return fchown(fd_of(file), static_cast<uid_t>(-1), static_cast<gid_t>(group)) == 0;
}

bool set_permissions(const File& file, std::uint32_t permissions) {
    return fchmod(fd_of(file), static_cast<mode_t>(permissions)) == 0;
}

bool set_flags(const File& /*file*/, std::uint32_t /*flags*/) {
    return true;
}

#ifdef __linux__
std::vector<std::string> attribute_names(const File& file) {
    const AttributeTarget target = attribute_target(file);
    const auto list = read_whole([&](char* buffer, std::size_t size) {
        // listxattr, not llistxattr: the /proc entry is a link that must be followed to reach the
        // file.
        return target.path.empty() ? flistxattr(target.fd, buffer, size)
                                   : listxattr(target.path.c_str(), buffer, size);
    });
    std::vector<std::string> names;
    if (!list) {
        return names;
    }
    // The list is names back to back, each ended by a NUL byte: "a\0bc\0" gives "a" and "bc", and
    // at steps past each name and its NUL.
    for (std::size_t at = 0; at < list->size();) {
        std::string name(list->data() + at);
        at += name.size() + 1;
        names.push_back(std::move(name));
    }
    return names;
}

std::optional<std::vector<char>> read_attribute(const File& file, const std::string& name) {
    const AttributeTarget target = attribute_target(file);
    return read_whole([&](char* buffer, std::size_t size) {
        return target.path.empty() ? fgetxattr(target.fd, name.c_str(), buffer, size)
                                   : getxattr(target.path.c_str(), name.c_str(), buffer, size);
    });
}

bool write_attribute(const File& file, const std::string& name, const std::vector<char>& value) {
    // Flags 0: the attribute is created if absent and replaced if present.
    return fsetxattr(fd_of(file), name.c_str(), value.data(), value.size(), 0) == 0;
}

bool remove_attribute(const File& file, const std::string& name) {
    return fremovexattr(fd_of(file), name.c_str()) == 0;
}
#else
// Without Linux's calls a file has no extended attributes: no names and no values, and writes and
// removals report failure.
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
#endif

}  // namespace zqr::os
