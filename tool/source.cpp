// SPDX-License-Identifier: BSD-2-Clause

#include "source.hpp"

#include <utility>

namespace zqr {

std::optional<os::Source> open_source(const char* path) {
    os::Opened opened = os::open_for_reading(path);
    if (opened.error == os::Error::no_device) {
        // A socket cannot be opened by name, but the process may hold it already: a standard
        // stream that leads to it is read directly.
        const auto named = os::look_up(path);
        for (const int number : {0, 1, 2}) {
            const auto descriptor = os::descriptor_info(number);
            if (named && descriptor && os::same_file(descriptor->info, *named)) {
                opened.file = os::duplicate_descriptor(number);
                break;
            }
        }
    }
    const auto info = opened.file.is_open() ? opened.file.info() : std::nullopt;
    if (!info || info->kind == os::Kind::directory) {
        return std::nullopt;
    }
    // Up to what the system lets any user have; a refusal, or a source that is no pipe, changes
    // nothing else.
    os::set_pipe_capacity(opened.file, PIPE_BYTES);
    return os::Source{std::move(opened.file), *info};
}

}  // namespace zqr
