#pragma once

#include <google/protobuf/arena.h>

#include <cstddef>

namespace Orvane
{
/** The parse target of the storage read operations: one message of the type on a protobuf arena whose first block
    lies inside the reader, so that small messages are read without any heap allocation. Destroying the reader runs
    the arena's destructor hooks and frees its further blocks. One thread at a time. */
template <class MessageType>
class StorageReader
{
public:
    StorageReader()
        : arena(MakeOptions(initialBlock)), message(google::protobuf::Arena::CreateMessage<MessageType>(&arena))
    {
    }

    StorageReader(const StorageReader&) = delete;
    StorageReader& operator=(const StorageReader&) = delete;

    MessageType& GetMessage() { return *message; }

private:
    static constexpr size_t initialBlockSize = 8192;

    static google::protobuf::ArenaOptions MakeOptions(char* block)
    {
        google::protobuf::ArenaOptions options;
        options.start_block_size = 256;
        options.max_block_size = initialBlockSize;
        options.initial_block = block;
        options.initial_block_size = initialBlockSize;
        return options; // further blocks from the global allocator
    }

    // Declared before the arena: it must outlive it.
    alignas(std::max_align_t) char initialBlock[initialBlockSize];
    google::protobuf::Arena arena;
    MessageType* message;
};
} // namespace Orvane
