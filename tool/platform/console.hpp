// SPDX-License-Identifier: BSD-2-Clause
//
// The console: the process's arguments and the tools' messages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zqr::os {

// The process's arguments, each as UTF-8 whatever the system's own encoding (on Windows WTF-8,
// which also holds the unpaired surrogates a name may have).
std::vector<std::string> command_line(int argc, char** argv);

enum class Channel { standard_output, standard_error };

// Writes `text` (UTF-8) as it is, with no line break. A channel that cannot take it (closed, or a
// pipe without a reader) loses the text; that never ends the process.
void print(std::string_view text, Channel channel);

}  // namespace zqr::os
