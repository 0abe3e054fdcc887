// keldra_index - fuzzes the central directory read from the end of a program file.
//
// The input is the whole program file, its archive ending at its end. Whatever it holds,
// the read must end without touching memory it does not own, and an index it keeps must be
// what it promises: entries ordered by their local headers, apart from each other, each
// found again by its offset, their names within the index's names.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "keldra/index.h"

namespace {

struct Input {
    const uint8_t* data;
    std::size_t size;
};

std::size_t read_input(void* context, uint64_t offset, void* out, std::size_t size) {
    const auto* input = static_cast<const Input*>(context);
    if (offset > input->size) {
        return 0;
    }
    const std::size_t n = size < input->size - offset ? size : input->size - offset;
    std::memcpy(out, input->data + offset, n);
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Input input{data, size};
    read_index(read_input, &input, size);
    if (!index_holds()) {
        if (index_entry_count() != 0) {
            __builtin_trap();
        }
        return 0;
    }
    const IndexEntry* entries = index_entries();
    for (std::size_t i = 0; i < index_entry_count(); ++i) {
        const IndexEntry& entry = entries[i];
        if (entry.local_offset >= size || entry.data_end > size ||
            (i != 0 && entry.local_offset < entries[i - 1].data_end) ||
            index_entry_at(entry.local_offset) != &entry) {
            __builtin_trap();
        }
        // Compares the whole name, which must lie in the index's own memory.
        char name[4096];
        if (entry.name_length < sizeof name) {
            std::memset(name, 'x', entry.name_length);
            name[entry.name_length] = 0;
            index_name_is(entry, name, false);
        }
    }
    free_index();
    return 0;
}
