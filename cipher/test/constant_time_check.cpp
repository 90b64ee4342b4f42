// SPDX-License-Identifier: BSD-2-Clause
//
// Constant time, checked under valgrind's memcheck: the key bytes, the schedule and the data are
// marked undefined, so that memcheck reports every branch and every memory address that depends
// on them ("Conditional jump or move depends on uninitialised value(s)", "Use of uninitialised
// value of size 8"). The program counts memcheck's reports around each call itself.
//   valgrind -q ice_constant_time_check            every table-free path memcheck can run: each
//                                                  must cause no report
//   valgrind -q ice_constant_time_check --control  the portable loop and the AVX2 gather path:
//                                                  each must cause reports, which shows that the
//                                                  check follows the secrets (memcheck prints them)
// Counts 1, 7, 63, 64, 65, 100 and 300 blocks, levels 0 to 2, both directions; the results are
// compared with the single-block operations' once memcheck is told they may be read. Exit status
// 0 when every expectation holds, 1 when one fails, 77 (skipped) outside valgrind or when
// memcheck can run no table-free path here; valgrind hides AVX-512 and cannot decode GFNI.
#include <valgrind/memcheck.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bulk_paths.hpp"
#include "ice/ice.hpp"

namespace {

using ice::detail::SimdPath;
using Bytes = std::vector<std::uint8_t>;

constexpr int SKIPPED = 77;

struct Secrets {
    Bytes key_bytes;
    Bytes in;
};

// Whether memcheck holds every byte to depend on the secrets: it followed them through the path.
bool undefined_throughout(const Bytes& bytes) {
    Bytes vbits(bytes.size());
    if (VALGRIND_GET_VBITS(bytes.data(), vbits.data(), bytes.size()) != 1) {
        return false;
    }
    for (const std::uint8_t bits : vbits) {
        if (bits == 0) {
            return false;
        }
    }
    return true;
}

// Reports memcheck made during `count` blocks on the path, one level and direction; false when
// the output is wrong, or memcheck lost track of the secrets in it.
bool run(SimdPath path, std::int32_t level, bool decrypt, std::size_t count, std::mt19937& rng,
         unsigned& reports) {
    Secrets secrets{Bytes(8 * static_cast<std::size_t>(level < 1 ? 1 : level)), Bytes(8 * count)};
    for (std::uint8_t& byte : secrets.key_bytes) {
        byte = static_cast<std::uint8_t>(rng());
    }
    for (std::uint8_t& byte : secrets.in) {
        byte = static_cast<std::uint8_t>(rng());
    }
    ice::IceKey* key = ice::create_key(level);
    if (key == nullptr) {
        return false;
    }
    auto* single = decrypt ? ice::decrypt_block : ice::encrypt_block;
    auto* bulk = decrypt ? ice::detail::decrypt_blocks_on : ice::detail::encrypt_blocks_on;

    // The expected output, computed while everything is still defined.
    ice::set_key(key, secrets.key_bytes.data());
    Bytes expected(secrets.in.size());
    for (std::size_t i = 0; i < count; ++i) {
        single(key, secrets.in.data() + 8 * i, expected.data() + 8 * i);
    }

    // The same key scheduled again from key bytes memcheck does not know, and the data unknown
    // too: set_key and the bulk call must not branch on them or use them to address memory.
    const auto schedule_bytes = sizeof(ice::IceSubkey) * static_cast<std::size_t>(key->rounds);
    const unsigned before = VALGRIND_COUNT_ERRORS;
    VALGRIND_MAKE_MEM_UNDEFINED(secrets.key_bytes.data(), secrets.key_bytes.size());
    VALGRIND_MAKE_MEM_UNDEFINED(secrets.in.data(), secrets.in.size());
    ice::set_key(key, secrets.key_bytes.data());
    VALGRIND_MAKE_MEM_UNDEFINED(key->schedule, schedule_bytes);
    Bytes out(secrets.in.size());
    bulk(path, key, secrets.in.data(), out.data(), count);
    reports += VALGRIND_COUNT_ERRORS - before;

    // Declassified, the output may be compared.
    const bool followed = undefined_throughout(out);
    VALGRIND_MAKE_MEM_DEFINED(out.data(), out.size());
    VALGRIND_MAKE_MEM_DEFINED(key->schedule, schedule_bytes);
    const bool right = followed && std::memcmp(out.data(), expected.data(), out.size()) == 0;
    ice::destroy_key(key);
    return right;
}

struct Outcome {
    unsigned reports = 0;
    bool right = true;
};

Outcome check_path(SimdPath path, const std::vector<std::size_t>& counts) {
    std::mt19937 rng(22);
    Outcome outcome;
    for (const std::int32_t level : {0, 1, 2}) {
        for (const bool decrypt : {false, true}) {
            for (const std::size_t count : counts) {
                const unsigned before = outcome.reports;
                if (!run(path, level, decrypt, count, rng, outcome.reports)) {
                    std::printf(
                        "%s level %d %s %zu blocks: wrong output, or memcheck did not "
                        "follow the secrets into it\n",
                        ice::detail::path_name(path), level, decrypt ? "decrypt" : "encrypt",
                        count);
                    outcome.right = false;
                }
                if (outcome.reports != before) {
                    std::printf("%s level %d %s %zu blocks: %u memcheck reports\n",
                                ice::detail::path_name(path), level,
                                decrypt ? "decrypt" : "encrypt", count, outcome.reports - before);
                }
            }
        }
    }
    return outcome;
}

}  // namespace

int main(int argc, char** argv) {
    if (RUNNING_ON_VALGRIND == 0) {
        std::printf("skipped: run this under valgrind's memcheck\n");
        return SKIPPED;
    }
    const bool control = argc > 1 && std::strcmp(argv[1], "--control") == 0;
    int failures = 0;
    int checked = 0;
    if (control) {
        // A few counts suffice to show that the table paths are caught.
        for (const SimdPath path : {SimdPath::portable, SimdPath::avx2}) {
            if (!ice::detail::path_supported(path)) {
                std::printf("%s: not on this processor, or hidden by valgrind\n",
                            ice::detail::path_name(path));
                continue;
            }
            ++checked;
            const Outcome outcome = check_path(path, {1, 65});
            const bool caught = outcome.reports > 0;
            std::printf("control %s: %u memcheck reports (%s)\n", ice::detail::path_name(path),
                        outcome.reports, caught ? "caught, as it must be" : "NOT CAUGHT");
            failures += caught && outcome.right ? 0 : 1;
        }
    } else {
        for (const SimdPath path : ice::detail::ALL_PATHS) {
            if (!ice::detail::path_is_table_free(path)) {
                continue;
            }
            if (!ice::detail::path_supported(path)) {
                std::printf("%s: not on this processor, or hidden by valgrind\n",
                            ice::detail::path_name(path));
                continue;
            }
            ++checked;
            const Outcome outcome = check_path(path, {1, 7, 63, 64, 65, 100, 300});
            std::printf("%s: %u memcheck reports\n", ice::detail::path_name(path), outcome.reports);
            failures += outcome.reports == 0 && outcome.right ? 0 : 1;
        }
    }
    if (checked == 0) {
        std::printf("skipped: valgrind runs none of these paths on this machine\n");
        return SKIPPED;
    }
    return failures == 0 ? 0 : 1;
}
