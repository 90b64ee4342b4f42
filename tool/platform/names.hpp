// SPDX-License-Identifier: BSD-2-Clause
//
// Names: taking a path apart and walking it one name at a time, links read but never followed
// here, and making, giving, exchanging and removing names in a folder held open.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "files.hpp"

namespace zqr::os {

// A name in a folder that is held open, so that the name keeps meaning the same place however
// long the folder's path, and whatever happens to that path meanwhile.
struct Location {
    File folder;
    NativeString name;
};

// A path as the system's syntax takes it apart: the folder a walk starts from, and the names to
// walk from there, in order.
struct PathParts {
    NativeString start;  // a path of its own, relative to the folder the walk is in
    std::vector<NativeString> names;
};

// The system's form of a UTF-8 path.
NativeString native_path(const char* path);

// How the system takes the last name of a path when asked to create it. POSIX takes every name as
// it is; Windows alters some and reserves others.
enum class NameForm {
    as_is,
    altered,      // changed before use: Windows drops trailing dots and spaces
    device,       // a device's name in every folder, also with an extension: CON, PRN, AUX,
                  // NUL, COM0-9, LPT0-9, CONIN$, CONOUT$ (Windows)
    null_device,  // NUL itself (Windows)
    invalid,      // holds characters no file name may: < > : " | ? * and control characters
                  // (Windows; a colon there names a stream of another file)
};
NameForm name_form(const char* path);

PathParts split_path(const NativeString& path);

// Opens the folder a walk starts from, `parts.start` taken relative to `base` (the working folder
// when null; always the working folder on Windows), as the system resolves it. The folder is open
// for reading where the user may, so that it can be flushed; else only as a place, which is
// enough to make and rename files in it.
File open_start(const PathParts& parts, const File* base);

// What `name` in `folder` is now, a link not followed; nothing when there is nothing.
std::optional<FileInfo> info_at(const File& folder, const NativeString& name);

// The text of the link `name` in `folder`; nothing when it is none or its text is too long.
std::optional<NativeString> read_link(const File& folder, const NativeString& name);

enum class Access {
    read,
    write,     // without waiting: a FIFO without a reader fails
    stream,    // for writing, waiting for a FIFO's reader
    metadata,  // for reading where the user may, else only so far as to read and set what the
               // file has besides its content
    folder     // as a folder, as open_start opens one
};

// Opens the existing file `name` as it is: never through a link, never cut.
File open_existing(const File& folder, const NativeString& name, Access access);

// Whether the links in `folder` are the system's own, which lead to open files and folders
// themselves rather than to a path (Linux's /proc); false on Windows.
bool kernel_links(const File& folder);

// Opens `name` in `folder`, a link followed as the system follows it: for kernel_links' links,
// whose text is no path to follow. Nothing on Windows.
File open_through(const File& folder, const NativeString& name, Access access);

// Whether the system knows devices by names of its own outside any folder, and follows every link
// of a path itself as it opens it (Windows: `NUL` in any folder, `\\.\pipe\<name>`), so that a
// device is what its whole path leads to. False on POSIX, where every device has a name in a
// folder and a walk meets each link.
bool devices_by_path();

// Opens, for writing and never cut, what `path` leads to as the system opens a path: to reach the
// devices that devices_by_path() speaks of, and to tell them from files once open. Nothing on
// POSIX.
File open_device(const char* path);

// Whether the user may write the existing file `name`.
bool may_write(const File& folder, const NativeString& name);

// A new file in `folder` for reading and writing, created with the POSIX `permissions` as the
// system applies them (the umask, a folder's default ACL; Windows ignores them). Where the file
// system allows it, it has no name (Linux), or its hidden name is marked for deletion (Windows),
// so that nobody else can reach it and nothing of it outlasts the process, however the process
// ends; link_file() or give_name() then names it before it is closed. Otherwise it has a hidden
// name of its own made from `beside`.
struct PrivateFile {
    File file;
    NativeString name;  // empty while it has none, or while it is marked for deletion
};
Error create_private_file(const File& folder, const NativeString& beside, std::uint32_t permissions,
                          PrivateFile& made);

// Gives the unnamed private file `file` a hidden name of its own made from `beside` (on Windows,
// keeps the one marked for deletion), stored in `name`; true at once when `name` is not empty.
bool give_name(const File& folder, const NativeString& beside, const File& file,
               NativeString& name);

// Gives the unnamed file `file` the name `name`, which must be free: `exists` when it is taken.
// `unsupported` where files cannot be named so (Windows, systems without unnamed files).
Error link_file(const File& file, const File& folder, const NativeString& name);

// Gives the file `from` the second name `to`, which must be free: `exists` when it is taken.
Error link_name(const File& folder, const NativeString& from, const NativeString& to);

// Exchanges the files that `a` and `b` name, in one step; `unsupported` where the system cannot.
Error exchange(const File& folder, const NativeString& a, const NativeString& b);

// Renames `from` over `to` in one step. Error::target_gone when `to` lost its file but `from`
// could not take the name, as Windows' ReplaceFileW may leave it.
Error rename_over(const File& folder, const NativeString& from, const NativeString& to);

// Whether the system's refusal to rename a file can pass by itself. On Windows another process (a
// virus scanner, an indexer, a backup) may hold either file for a moment, and the refusal is then
// a sharing violation or access denied; on POSIX a refusal lasts.
bool refusal_may_pass(Error error);

bool remove(const File& folder, const NativeString& name);

}  // namespace zqr::os
