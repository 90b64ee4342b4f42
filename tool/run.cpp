// SPDX-License-Identifier: BSD-2-Clause

#include "run.hpp"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "ice/ice.hpp"
#include "output.hpp"
#include "platform/console.hpp"
#include "platform/interrupt.hpp"
#include "source.hpp"
#include "target.hpp"

namespace zqr {
namespace {

// How a run that got past its arguments ended: a status, and a message with a path after it.
struct Ending {
    int status = STATUS_OK;
    std::string_view message;
    std::string_view path;
};

Ending failed(std::string_view message, std::string_view path = {}) {
    return {STATUS_FAILED, message, path};
}

struct KeyDeleter {
    void operator()(ice::IceKey* key) const { ice::destroy_key(key); }
};

// Where messages go in this run, for the one that ends it when memory runs out.
std::atomic<os::Channel> current_channel{os::Channel::standard_output};

// Runs where an allocation fails, on whichever thread, in place of the exception, which may itself
// find no memory: the run cleans up, says so, and ends.
void out_of_memory() {
    static std::atomic<bool> ending{false};
    if (!ending.exchange(true)) {
        os::clean_up_now();
        os::print("Out of memory", current_channel.load());
    }
    std::_Exit(STATUS_FAILED);
}

// Messages go to standard error when the output is standard output itself, so that they never
// mix into the data; to standard output otherwise.
os::Channel message_channel(const Target& target) {
    const auto standard_output = os::descriptor_info(1);
    return standard_output && target.existing &&
                   os::same_file(*target.existing, standard_output->info)
               ? os::Channel::standard_error
               : os::Channel::standard_output;
}

// Everything that the run holds ends here, the unfinished output cleaned up, before the caller
// says how the run went.
Ending crypt_file(const char* source_path, Target& target, Direction direction,
                  std::size_t chunk_bytes) {
    auto source = open_source(source_path);
    if (!source) {
        return {STATUS_SOURCE_NOT_FOUND, "File not found: ", source_path};
    }
    const char* output_path = target.path;
    if (target.existing && os::same_file(*target.existing, source->info)) {
        return failed("Source and output are the same file: ", output_path);
    }
    if (direction == Direction::decrypt && source->info.kind == os::Kind::regular &&
        source->info.size % 8 != 0) {
        return failed("Not an encrypted file: ", source_path);
    }

    const std::unique_ptr<ice::IceKey, KeyDeleter> key(ice::create_key(0));
    if (!key) {
        return failed("Out of memory");
    }
    ice::set_key(key.get(), BUILTIN_KEY.data());
    Stream stream(*key, direction);
    if (!stream.allocate(chunk_bytes, CHUNK_COUNT)) {
        return failed("Out of memory");
    }

    Output output;
    switch (output.open(target, source->info)) {
        case Output::Opened::ok:
            break;
        case Output::Opened::same_as_source:
            return failed("Source and output are the same file: ", output_path);
        case Output::Opened::failed:
            return failed("Cannot write file: ", output_path);
    }
    switch (stream.run(*source, output)) {
        case StreamResult::ok:
            break;
        case StreamResult::read_failed:
            return failed("Cannot read file: ", source_path);
        case StreamResult::write_failed:
            return failed("Cannot write file: ", output_path);
        case StreamResult::not_whole_blocks:
            return failed("Not an encrypted file: ", source_path);
    }
    switch (output.commit()) {
        case Output::Committed::ok:
            break;
        case Output::Committed::failed:
            return failed("Cannot write file: ", output_path);
        case Output::Committed::not_durable:
            return failed("Written but not flushed to disk: ", output_path);
    }
    return {};
}

}  // namespace

int run(int argc, const char* const* argv, Direction direction, std::string_view usage,
        std::size_t chunk_bytes) {
    if (argc != 3) {
        os::print(usage, os::Channel::standard_output);
        return STATUS_USAGE;
    }
    // The output path is looked up once: every later step works on what was found.
    Target target = find_target(argv[2]);
    const os::Channel channel = message_channel(target);
    current_channel.store(channel);
    const Ending ending = crypt_file(argv[1], target, direction, chunk_bytes);
    if (!ending.message.empty()) {
        os::print(std::string(ending.message).append(ending.path), channel);
    }
    return ending.status;
}

int run_command_line(int argc, char** argv, Direction direction, std::string_view usage) {
    os::prepare_process();
    std::set_new_handler(out_of_memory);
    const std::vector<std::string> arguments = os::command_line(argc, argv);
    std::vector<const char*> pointers;
    pointers.reserve(arguments.size());
    for (const std::string& argument : arguments) {
        pointers.push_back(argument.c_str());
    }
    return run(static_cast<int>(pointers.size()), pointers.data(), direction, usage);
}

}  // namespace zqr
