#include "run.hpp"

#include <memory>
#include <string>
#include <vector>

#include "ice/ice.hpp"
#include "os.hpp"

namespace zqr {
namespace {

int fail(std::string_view message, std::string_view path = {}) {
    os::print(std::string(message).append(path));
    return STATUS_FAILED;
}

struct KeyDeleter {
    void operator()(ice::IceKey* key) const { ice::destroy_key(key); }
};

}  // namespace

int run(int argc, const char* const* argv, Direction direction, std::string_view usage,
        std::size_t chunk_bytes) {
    if (argc != 3) {
        os::print(usage);
        return STATUS_USAGE;
    }
    const char* const source_path = argv[1];
    const char* const output_path = argv[2];
    os::prepare_process();

    auto source = os::open_source(source_path);
    if (!source) {
        os::print(std::string("File not found: ").append(source_path));
        return STATUS_SOURCE_NOT_FOUND;
    }
    if (const auto existing = os::look_up(output_path);
        existing && os::same_file(*existing, source->info)) {
        return fail("Source and output are the same file: ", output_path);
    }
    if (direction == Direction::decrypt && source->info.kind == os::Kind::regular &&
        source->info.size % 8 != 0) {
        return fail("Not an encrypted file: ", source_path);
    }

    ChunkBuffers buffers;
    const std::unique_ptr<ice::IceKey, KeyDeleter> key(ice::create_key(0));
    if (!buffers.allocate(chunk_bytes, CHUNK_COUNT) || !key) {
        return fail("Out of memory");
    }
    ice::set_key(key.get(), BUILTIN_KEY.data());

    os::Output output;
    switch (output.open(output_path, source->info)) {
        case os::Output::Opened::ok:
            break;
        case os::Output::Opened::same_as_source:
            return fail("Source and output are the same file: ", output_path);
        case os::Output::Opened::failed:
            return fail("Cannot write file: ", output_path);
    }

    switch (crypt_stream(*source, output, *key, direction, buffers)) {
        case StreamResult::ok:
            break;
        case StreamResult::read_failed:
            return fail("Cannot read file: ", source_path);
        case StreamResult::write_failed:
            return fail("Cannot write file: ", output_path);
        case StreamResult::not_whole_blocks:
            return fail("Not an encrypted file: ", source_path);
    }
    if (!output.commit()) {
        return fail("Cannot write file: ", output_path);
    }
    return STATUS_OK;
}

int run_command_line(int argc, char** argv, Direction direction, std::string_view usage) {
    const std::vector<std::string> arguments = os::command_line(argc, argv);
    std::vector<const char*> pointers;
    pointers.reserve(arguments.size());
    for (const std::string& argument : arguments) {
        pointers.push_back(argument.c_str());
    }
    return run(static_cast<int>(pointers.size()), pointers.data(), direction, usage);
}

}  // namespace zqr
