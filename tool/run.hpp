// SPDX-License-Identifier: BSD-2-Clause
//
// The file tools' whole run: ZQR_encrypt and ZQR_decrypt differ only in direction and usage.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "stream.hpp"

namespace zqr {

// The tools' only key: Thin-ICE (level 0) key material.
inline constexpr std::array<std::uint8_t, 8> BUILTIN_KEY = {0x9e, 0x27, 0xc4, 0x5d,
                                                            0x83, 0xb1, 0x16, 0xe8};

// Exit statuses; -1 reaches a POSIX parent as 255.
inline constexpr int STATUS_OK = 0;
inline constexpr int STATUS_USAGE = 1;
inline constexpr int STATUS_SOURCE_NOT_FOUND = -1;
inline constexpr int STATUS_FAILED = 2;

// The stream's chunks: a whole number of blocks each, few, and small enough that a chunk is still
// in the processor's cache when the cipher runs over it after the read. Measured with
// bench/tool_throughput.sh: 256 KiB chunks beat 512 KiB and 1 MiB, and eight of them keep both
// threads busy.
inline constexpr std::size_t CHUNK_BYTES = std::size_t{256} << 10;
inline constexpr std::size_t CHUNK_COUNT = 8;

// Streams argv[1] through Thin-ICE under BUILTIN_KEY in ECB, extended with zero bytes to a
// multiple of 8, into argv[2]. Messages go without a line break to standard output, or to standard
// error when the output is standard output itself; a failed run has cleaned up before its message.
// An existing output is replaced only once the new one is complete and on disk. `chunk_bytes`, a
// positive multiple of 8, is there for tests that want chunk boundaries crossed often.
int run(int argc, const char* const* argv, Direction direction, std::string_view usage,
        std::size_t chunk_bytes = CHUNK_BYTES);

// The process entry's run: the process set up for a tool (see os::prepare_process), then run() on
// the arguments as the system gives them, made UTF-8.
int run_command_line(int argc, char** argv, Direction direction, std::string_view usage);

}  // namespace zqr
