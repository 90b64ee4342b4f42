// SPDX-License-Identifier: BSD-2-Clause
//
// Giving a finished result the output's name: only where the name is free, or still names the
// file that the run set out to replace (or one of the user's own); never taking over a file that
// someone else put there meanwhile.
#include <array>
#include <chrono>
#include <thread>
#include <utility>

#include "output.hpp"
#include "platform/metadata.hpp"

namespace zqr {
namespace {

// A name that changed hands during the run is looked at again at most this often, so that a
// name flipped back and forth by someone else cannot hold the run.
constexpr int MAX_NAMING_ROUNDS = 4;

// A rename that another process stops for a moment (on Windows, a virus scanner, an indexer or a
// backup that holds a new or changed file for a while) is tried again after each of these pauses,
// about 1.3 s in all, before the refusal is taken as it stands.
constexpr std::array<std::chrono::milliseconds, 7> RENAME_PAUSES = {
    std::chrono::milliseconds{10}, std::chrono::milliseconds{20},  std::chrono::milliseconds{40},
    std::chrono::milliseconds{80}, std::chrono::milliseconds{160}, std::chrono::milliseconds{320},
    std::chrono::milliseconds{640}};

// One of the user's own regular files: what a concurrent run of theirs leaves, say.
bool users_own(const os::FileInfo& info) {
    return info.kind == os::Kind::regular && info.owner == os::effective_user();
}

bool names_file(const os::File& folder, const os::NativeString& name, const os::FileInfo& info) {
    const auto now = os::info_at(folder, name);
    return now && os::same_file(*now, info);
}

}  // namespace

bool identifiable(const os::FileInfo& info) {
    return os::same_file(info, info);
}

os::File verified(os::File file, const os::FileInfo& expected) {
    const auto info = file.is_open() ? file.info() : std::nullopt;
    const bool streams_alike = info && info->kind == os::Kind::other &&
                               expected.kind == os::Kind::other && !identifiable(expected);
    if (info && (os::same_file(*info, expected) || streams_alike)) {
        return file;
    }
    return os::File();
}

bool refused_here(os::Error error) {
    return error == os::Error::denied || error == os::Error::not_permitted;
}

bool name_fixed(os::Error error) {
    return refused_here(error) || error == os::Error::busy || error == os::Error::other_volume;
}

// The result is flushed. A new output that has no name yet is linked straight to its name: a
// power cut or SIGKILL leaves either no file or the whole result there. Otherwise the result gets
// a hidden name beside the output first.
Output::Named Output::give_output_name() {
    const auto written = file_.info();
    if (!written) {
        return Named::failed;
    }
    if (!replacing_ && private_.empty()) {
        const os::InterruptionsHeld held;
        if (os::link_file(file_, target_.folder, target_.name) == os::Error::none) {
            cleanup_.succeeded();
            return Named::done;
        }
    }
    {
        const os::InterruptionsHeld held;
        if (!os::give_name(target_.folder, target_.name, file_, private_)) {
            return Named::failed;
        }
        cleanup_.remove(target_.folder, private_);
    }
    if (!file_.close()) {
        return Named::failed;
    }
    // Interruptions are held during each try, not during the pauses between them.
    Named named = name_once(*written);
    while (named == Named::wait) {
        std::this_thread::sleep_for(RENAME_PAUSES[pauses_taken_++]);
        named = name_once(*written);
    }
    return named;
}

// One try at giving the hidden result the output's name, decided afresh from what is there now.
Output::Named Output::name_once(const os::FileInfo& written) {
    const os::InterruptionsHeld held;
    // Nobody else may have put another file under the private name meanwhile.
    if (!names_file(target_.folder, private_, written)) {
        return Named::failed;
    }
    naming_rounds_ = 0;
    const Named named = replacing_ ? replace_name(*replacing_) : name_new();
    if (named == Named::done) {
        cleanup_.disarm();
        cleanup_.succeeded();
        return named;
    }
    if (old_gone_) {
        // The old output is gone and the result could not take its name: the result, complete
        // and on disk, is all there is, and stays under its hidden name rather than lose both.
        cleanup_.disarm();
        if (named != Named::wait) {
            private_.clear();
            return Named::failed;
        }
    }
    return named;
}

// What a rename that the system refused with `error` comes to: another try after a pause while
// the refusal may pass by itself and pauses are left, else `otherwise`.
Output::Named Output::refused(os::Error error, Named otherwise) const {
    return os::refusal_may_pass(error) && pauses_taken_ < RENAME_PAUSES.size() ? Named::wait
                                                                               : otherwise;
}

// The output's name was free when the run began: it is given only while it still is. A file of
// the user's own that took it meanwhile is replaced, anyone else's is left alone.
Output::Named Output::name_new() {
    if (++naming_rounds_ > MAX_NAMING_ROUNDS) {
        return Named::failed;
    }
    os::Error linked = os::link_name(target_.folder, private_, target_.name);
    if (linked == os::Error::none) {
        // The output is in place; its hidden second name goes.
        os::remove(target_.folder, private_);
        private_.clear();
        return Named::done;
    }
    // Without second names (Windows, some file systems) the name is given if it is free now.
    const auto there = os::info_at(target_.folder, target_.name);
    if (linked != os::Error::exists && !there) {
        linked = os::rename_over(target_.folder, private_, target_.name);
        if (linked == os::Error::none) {
            private_.clear();
            return Named::done;
        }
        return refused(linked, Named::failed);
    }
    return there && users_own(*there) ? replace_name(*there) : Named::taken;
}

// The output's name is to lead from the file `expected` to the result. Where the system can, the
// two are exchanged in one step and what came out is checked: it must be `expected`, or one of
// the user's own files; anything else is put back. Elsewhere the name is checked first and then
// replaced, which leaves a moment between the two.
Output::Named Output::replace_name(const os::FileInfo& expected) {
    if (++naming_rounds_ > MAX_NAMING_ROUNDS) {
        return Named::failed;
    }
    const os::Error exchanged = os::exchange(target_.folder, private_, target_.name);
    if (exchanged == os::Error::none) {
        const auto swapped = os::info_at(target_.folder, private_);
        if (swapped && (os::same_file(*swapped, expected) || users_own(*swapped)) &&
            os::remove(target_.folder, private_)) {
            private_.clear();
            return Named::done;
        }
        // Someone else's file, or one that cannot be removed: each name back to its file.
        if (os::exchange(target_.folder, private_, target_.name) != os::Error::none) {
            // The private name now holds their file, which is not this run's to remove.
            private_.clear();
            return Named::failed;
        }
        return Named::taken;
    }
    if (exchanged == os::Error::missing) {
        return name_new();  // the output's name went meanwhile
    }
    if (exchanged != os::Error::unsupported) {
        return name_fixed(exchanged) ? Named::fixed : Named::failed;
    }
    const auto there = os::info_at(target_.folder, target_.name);
    if (!there) {
        return name_new();
    }
    if (!os::same_file(*there, expected) && !users_own(*there)) {
        return Named::taken;
    }
    const os::Error renamed = os::rename_over(target_.folder, private_, target_.name);
    if (renamed == os::Error::none) {
        private_.clear();
        return Named::done;
    }
    if (renamed == os::Error::target_gone) {
        // The old file went without the result taking its name (Windows' ReplaceFileW can fail
        // so): the name is free for the result to take as a new output's.
        old_gone_ = true;
        return name_new();
    }
    return refused(renamed, name_fixed(renamed) ? Named::fixed : Named::failed);
}

}  // namespace zqr
