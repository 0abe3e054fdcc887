// index.cpp - the central directory read from the end of the program file.
//
// The end record is looked for in the last 64 KiB and 22 bytes of the archive, from its end
// backwards (an archive comment may hold anything); a ZIP64 end record right in front of it,
// found through its locator, gives what the classic fields defer to. The directory is then
// read front to back through a buffer of its own, an entry at a time, keeping of each entry
// its decoded name and the fields a pass uses. The directory members are also found by
// their member paths, through a table of their own, for the directories the extraction
// makes on the way to other members. Blocks come from alloc_zeroed and are kept in the
// index's own state from the moment they are taken, so that the next read_index (or
// free_index) frees them whatever ended the last one.
#include "keldra/index.h"

#include <cstdlib>
#include <cstring>
#ifdef _WIN32
#include <io.h>
#endif

#include "keldra/attributes.h"
#include "keldra/keldra.h"
#include "keldra/le.h"
#include "keldra/names.h"
#include "keldra/walk.h"
#include "unzip/fatal_error.h"

namespace {

// Record signatures: "PK" and the kind of record in the two bytes behind. They are compared
// in those two halves, never as one four-byte value: the stub's own bytes must hold no record
// signature at a multiple of four, and a constant of one in its code would be one.
constexpr uint16_t RECORD_PK = 0x4B50;
constexpr uint16_t LOCAL_KIND = 0x0403;
constexpr uint16_t CENTRAL_KIND = 0x0201;
constexpr uint16_t END_KIND = 0x0605;
constexpr uint16_t ZIP64_END_KIND = 0x0606;
constexpr uint16_t ZIP64_LOCATOR_KIND = 0x0706;
// Fixed sizes.
constexpr std::size_t LOCAL_SIZE = 30;
constexpr std::size_t CENTRAL_SIZE = 46;
constexpr std::size_t END_SIZE = 22;
constexpr std::size_t ZIP64_END_SIZE = 56;
constexpr std::size_t ZIP64_LOCATOR_SIZE = 20;
constexpr std::size_t MAX_COMMENT = 0xFFFF;
// A classic field that defers to ZIP64, and the ZIP64 extra field's id.
constexpr uint32_t DEFERS = 0xFFFFFFFFu;
constexpr uint16_t DEFERS_16 = 0xFFFF;
constexpr uint16_t ZIP64_FIELD = 0x0001;

// Bytes of the directory read at a time.
constexpr std::size_t READ_BUFFER_SIZE = 1 << 16;

bool holds;
IndexEntry* entries;
std::size_t entry_count;
uint64_t directory_start;
// The decoded names of the entries, one behind the other.
char* names;
std::size_t names_size;
std::size_t names_capacity;
// The directory members by member path: the paths one behind the other in paths, and an
// open-addressing table of slots (a power of two of them, at most half full), each 0 or 1 +
// the index of its entry.
char* paths;
std::size_t paths_size;
std::size_t paths_capacity;
uint32_t* path_offsets;  // by entry: of its member path in paths
uint32_t* path_lengths;  // by entry
uint32_t* slots;
std::size_t slot_count;
// The buffers of one read_index.
uint8_t* tail;
uint8_t* buffer;
uint8_t* field;  // an entry's name and extra field

bool is_record(const uint8_t* p, uint16_t kind) {
    return u16_at(p) == RECORD_PK && u16_at(p + 2) == kind;
}

void free_buffers() {
    std::free(tail);
    std::free(buffer);
    std::free(field);
    tail = nullptr;
    buffer = nullptr;
    field = nullptr;
}

// The directory's bytes, read front to back through buffer.
struct DirectoryReader {
    IndexReadAt read_at;
    void* context;
    uint64_t next;  // file offset of the byte behind what buffer holds
    uint64_t end;   // file offset of the directory's end
    std::size_t at;
    std::size_t held;

    // Copies size bytes into out (or passes over them, out null); false when the directory
    // or the file ends first.
    bool take(uint8_t* out, std::size_t size) {
        while (size > 0) {
            if (at == held) {
                const uint64_t left = end - next;
                const std::size_t want =
                    left < READ_BUFFER_SIZE ? static_cast<std::size_t>(left) : READ_BUFFER_SIZE;
                if (want == 0 || read_at(context, next, buffer, want) != want) {
                    return false;
                }
                next += want;
                at = 0;
                held = want;
            }
            const std::size_t n = size < held - at ? size : held - at;
            if (out != nullptr) {
                std::memcpy(out, buffer + at, n);
                out += n;
            }
            at += n;
            size -= n;
        }
        return true;
    }
};

// Appends length bytes of text to the arena (its bytes, size and capacity); their offset.
uint32_t append(char*& arena, std::size_t& size, std::size_t& capacity, const char* text,
                std::size_t length) {
    if (length == 0) {
        return static_cast<uint32_t>(size);
    }
    if (size + length > capacity) {
        std::size_t grown_capacity = capacity != 0 ? 2 * capacity : READ_BUFFER_SIZE;
        while (grown_capacity < size + length) {
            grown_capacity *= 2;
        }
        char* grown = static_cast<char*>(alloc_zeroed(grown_capacity));
        if (size != 0) {
            std::memcpy(grown, arena, size);
        }
        std::free(arena);
        arena = grown;
        capacity = grown_capacity;
    }
    std::memcpy(arena + size, text, length);
    const auto offset = static_cast<uint32_t>(size);
    size += length;
    return offset;
}

// FNV-1a of length bytes at text.
uint32_t hash_of(const char* text, std::size_t length) {
    uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < length; ++i) {
        hash = (hash ^ static_cast<unsigned char>(text[i])) * 16777619u;
    }
    return hash;
}

// The slot of the path of length bytes: the one that holds it, or the empty one where it
// goes.
uint32_t& slot_of(const char* path, std::size_t length) {
    const std::size_t mask = slot_count - 1;
    for (std::size_t i = hash_of(path, length) & mask;; i = (i + 1) & mask) {
        uint32_t& slot = slots[i];
        if (slot == 0) {
            return slot;
        }
        const std::size_t k = slot - 1;
        if (path_lengths[k] == length && std::memcmp(paths + path_offsets[k], path, length) == 0) {
            return slot;
        }
    }
}

// Finds every directory member by its member path on this host; the first of two with one
// path is kept.
void index_directories() {
    std::size_t directories = 0;
    for (std::size_t i = 0; i < entry_count; ++i) {
        directories += index_entry_is_directory(entries[i]) ? 1 : 0;
    }
    if (directories == 0) {
        return;
    }
    slot_count = 16;
    while (slot_count < 2 * directories) {
        slot_count *= 2;
    }
    slots = static_cast<uint32_t*>(alloc_zeroed(slot_count * sizeof(uint32_t)));
    path_offsets = static_cast<uint32_t*>(alloc_zeroed(entry_count * sizeof(uint32_t)));
    path_lengths = static_cast<uint32_t*>(alloc_zeroed(entry_count * sizeof(uint32_t)));
    char name[PATH_SIZE];
    char path[PATH_SIZE];
    for (std::size_t i = 0; i < entry_count; ++i) {
        const IndexEntry& entry = entries[i];
        if (!index_entry_is_directory(entry) || entry.name_cut) {
            continue;
        }
        index_name_of(entry, name, sizeof name);
        if (!make_member_path(name, path, sizeof path) || path[0] == 0) {
            continue;
        }
        // A directory member's path may end with its separator.
        std::size_t length = std::strlen(path);
        while (length != 0 && path[length - 1] == '\\') {
            --length;
        }
        uint32_t& slot = slot_of(path, length);
        if (slot != 0) {
            continue;
        }
        path_offsets[i] = append(paths, paths_size, paths_capacity, path, length);
        path_lengths[i] = static_cast<uint32_t>(length);
        slot = static_cast<uint32_t>(i + 1);
    }
}

// The ZIP64 values of an entry's extra field for the classic fields that defer to them, in
// their order: size, packed size, local offset. False when the field is missing or too
// short.
bool apply_zip64(const uint8_t* extra, std::size_t size, uint64_t& unpacked_size,
                 uint64_t& packed_size, uint64_t& local_offset) {
    for (std::size_t at = 0; size - at >= 4;) {
        const uint16_t id = u16_at(extra + at);
        const std::size_t length = u16_at(extra + at + 2);
        if (length > size - at - 4) {
            return false;
        }
        if (id == ZIP64_FIELD) {
            const uint8_t* p = extra + at + 4;
            std::size_t left = length;
            const auto take = [&p, &left](uint64_t& value) {
                if (left < 8) {
                    return false;
                }
                value = u64_at(p);
                p += 8;
                left -= 8;
                return true;
            };
            return (unpacked_size != DEFERS || take(unpacked_size)) &&
                   (packed_size != DEFERS || take(packed_size)) &&
                   (local_offset != DEFERS || take(local_offset));
        }
        at += 4 + length;
    }
    return false;
}

// What the end records say: where they begin, the directory and its entries.
struct EndRecords {
    uint64_t records_start;
    uint64_t count;
    uint64_t directory_size;
    uint64_t directory_offset;
};

// Finds the end record (and a ZIP64 end record) of the archive that ends at archive_end.
bool find_end(IndexReadAt read_at, void* context, uint64_t archive_end, EndRecords& end) {
    if (archive_end < END_SIZE) {
        return false;
    }
    const std::size_t tail_size = archive_end < END_SIZE + MAX_COMMENT
                                      ? static_cast<std::size_t>(archive_end)
                                      : END_SIZE + MAX_COMMENT;
    const uint64_t tail_offset = archive_end - tail_size;
    tail = static_cast<uint8_t*>(alloc_zeroed(tail_size));
    if (read_at(context, tail_offset, tail, tail_size) != tail_size) {
        return false;
    }
    // The record whose comment reaches the end; failing that (a signed program pads the
    // archive before its certificate table), the last one whose comment fits.
    std::size_t found = tail_size;
    for (int exact = 1; exact >= 0 && found == tail_size; --exact) {
        for (std::size_t at = tail_size - END_SIZE + 1; at-- > 0;) {
            const uint8_t* p = tail + at;
            const std::size_t reach = at + END_SIZE + u16_at(p + 20);
            if (is_record(p, END_KIND) && (exact != 0 ? reach == tail_size : reach <= tail_size)) {
                found = at;
                break;
            }
        }
    }
    if (found == tail_size) {
        return false;
    }
    const uint8_t* e = tail + found;
    end.records_start = tail_offset + found;
    end.count = u16_at(e + 10);
    end.directory_size = u32_at(e + 12);
    end.directory_offset = u32_at(e + 16);
    const bool split = (u16_at(e + 4) != 0 && u16_at(e + 4) != DEFERS_16) ||
                       (u16_at(e + 6) != 0 && u16_at(e + 6) != DEFERS_16);
    if (split) {
        return false;
    }
    const bool defers =
        end.count == DEFERS_16 || end.directory_size == DEFERS || end.directory_offset == DEFERS;
    if (!defers || end.records_start < ZIP64_LOCATOR_SIZE + ZIP64_END_SIZE) {
        // A count of 0xFFFF may be just that; a size or offset of 0xFFFFFFFF needs ZIP64.
        return end.directory_size != DEFERS && end.directory_offset != DEFERS;
    }
    // The ZIP64 end record right in front of its locator, right in front of the end record.
    uint8_t records[ZIP64_END_SIZE + ZIP64_LOCATOR_SIZE];
    const uint64_t zip64_offset = end.records_start - sizeof records;
    if (read_at(context, zip64_offset, records, sizeof records) != sizeof records ||
        !is_record(records + ZIP64_END_SIZE, ZIP64_LOCATOR_KIND) ||
        !is_record(records, ZIP64_END_KIND)) {
        return end.directory_size != DEFERS && end.directory_offset != DEFERS;
    }
    end.records_start = zip64_offset;
    end.count = u64_at(records + 32);
    end.directory_size = u64_at(records + 40);
    end.directory_offset = u64_at(records + 48);
    return u32_at(records + 16) == 0 && u32_at(records + 20) == 0;
}

int compare_entries(const void* a, const void* b) {
    const uint64_t x = static_cast<const IndexEntry*>(a)->local_offset;
    const uint64_t y = static_cast<const IndexEntry*>(b)->local_offset;
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Reads the directory's count entries into entries; false when it does not hold.
bool read_entries(IndexReadAt read_at, void* context, const EndRecords& end) {
    if (end.directory_size > end.records_start || end.count > end.directory_size / CENTRAL_SIZE) {
        return false;
    }
    directory_start = end.records_start - end.directory_size;
    if (end.directory_offset > directory_start) {
        return false;
    }
    // Bytes in front of the archive that its offsets do not count: the stub, mostly.
    const uint64_t bias = directory_start - end.directory_offset;
    buffer = static_cast<uint8_t*>(alloc_zeroed(READ_BUFFER_SIZE));
    field = static_cast<uint8_t*>(alloc_zeroed(2 * 0xFFFF));
    entries = static_cast<IndexEntry*>(alloc_zeroed(
        static_cast<std::size_t>(end.count != 0 ? end.count : 1) * sizeof(IndexEntry)));
    DirectoryReader reader{read_at, context, directory_start, directory_start + end.directory_size,
                           0,       0};
    char name[PATH_SIZE];
    for (uint64_t i = 0; i < end.count; ++i) {
        uint8_t c[CENTRAL_SIZE];
        if (!reader.take(c, sizeof c) || !is_record(c, CENTRAL_KIND)) {
            return false;
        }
        const std::size_t name_size = u16_at(c + 28);
        const std::size_t extra_size = u16_at(c + 30);
        if (!reader.take(field, name_size + extra_size) || !reader.take(nullptr, u16_at(c + 32))) {
            return false;
        }
        uint64_t packed_size = u32_at(c + 20);
        uint64_t size = u32_at(c + 24);
        uint64_t local_offset = u32_at(c + 42);
        if ((size == DEFERS || packed_size == DEFERS || local_offset == DEFERS) &&
            !apply_zip64(field + name_size, extra_size, size, packed_size, local_offset)) {
            return false;
        }
        // The local header's fixed part and name, and the data, lie in front of the directory.
        const uint64_t extent = LOCAL_SIZE + name_size + packed_size;
        if (local_offset > end.directory_offset || packed_size > directory_start ||
            extent > directory_start - (bias + local_offset)) {
            return false;
        }
        StoredName stored{field, name_size, u16_at(c + 8), nullptr, 0, 0};
        find_unicode_path(field + name_size, extra_size, stored);
        const bool whole = decode_member_name(stored, name, sizeof name);
        const std::size_t length = std::strlen(name);
        for (std::size_t k = 0; k < length; ++k) {
            if (name[k] == '/') {
                name[k] = '\\';
            }
        }
        IndexEntry& entry = entries[entry_count++];
        entry.local_offset = bias + local_offset;
        entry.data_end = entry.local_offset + extent;
        entry.packed_size = packed_size;
        entry.size = size;
        entry.crc32 = u32_at(c + 16);
        entry.external_attributes = u32_at(c + 38);
        entry.name_offset = append(names, names_size, names_capacity, name, length);
        entry.name_length = static_cast<uint32_t>(length);
        entry.made_by = u16_at(c + 4);
        entry.flags = u16_at(c + 8);
        entry.method = u16_at(c + 10);
        entry.dos_time = u16_at(c + 12);
        entry.dos_date = u16_at(c + 14);
        entry.name_cut = !whole;
    }
    // The entries fill the directory, and their members lie one behind the other.
    if (reader.next - reader.held + reader.at != reader.end) {
        return false;
    }
    std::qsort(entries, entry_count, sizeof(IndexEntry), compare_entries);
    for (std::size_t i = 1; i < entry_count; ++i) {
        if (entries[i].local_offset < entries[i - 1].data_end) {
            return false;
        }
    }
    // The bytes in front of the archive are counted right when the first local header is
    // where its entry says; the walk meets each of the others where its entry says, or it is
    // not listed.
    uint8_t signature[4];
    return entry_count == 0 || (read_at(context, entries[0].local_offset, signature,
                                        sizeof signature) == sizeof signature &&
                                is_record(signature, LOCAL_KIND));
}

}  // namespace

void free_index() {
    free_buffers();
    std::free(entries);
    std::free(names);
    std::free(paths);
    std::free(path_offsets);
    std::free(path_lengths);
    std::free(slots);
    entries = nullptr;
    names = nullptr;
    paths = nullptr;
    path_offsets = nullptr;
    path_lengths = nullptr;
    slots = nullptr;
    entry_count = 0;
    names_size = 0;
    names_capacity = 0;
    paths_size = 0;
    paths_capacity = 0;
    slot_count = 0;
    directory_start = 0;
    holds = false;
}

void read_index(IndexReadAt read_at, void* context, uint64_t archive_end) {
    free_index();
    EndRecords end{};
    holds = find_end(read_at, context, archive_end, end) && read_entries(read_at, context, end);
    free_buffers();
    if (!holds) {
        free_index();
        return;
    }
    index_directories();
}

namespace {

std::size_t read_file_at(void* context, uint64_t offset, void* out, std::size_t size) {
    auto* file = static_cast<std::FILE*>(context);
    return seek_file(file, offset) ? std::fread(out, 1, size, file) : 0;
}

}  // namespace

bool seek_file(std::FILE* file, uint64_t offset) {
#ifdef _WIN32
    // The C run time's fseek takes a 32-bit offset; its fpos_t has 64 bits.
    const fpos_t position = static_cast<fpos_t>(offset);
    return fsetpos(file, &position) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

void read_index_of_file(std::FILE* file) {
#ifdef _WIN32
    const int64_t size = _filelengthi64(_fileno(file));
#else
    const bool at_end = fseeko(file, 0, SEEK_END) == 0;
    const int64_t size = at_end ? ftello(file) : -1;
#endif
    if (size < 0) {
        free_index();
        return;
    }
    // A signed program's certificate table lies behind the archive.
    const uint64_t end = certificate_offset != 0 && certificate_offset < static_cast<uint64_t>(size)
                             ? certificate_offset
                             : static_cast<uint64_t>(size);
    read_index(read_file_at, file, end);
}

bool index_holds() {
    return holds;
}

const IndexEntry* index_entries() {
    return entries;
}

std::size_t index_entry_count() {
    return entry_count;
}

const IndexEntry* index_entry_at(uint64_t offset) {
    std::size_t low = 0;
    std::size_t high = entry_count;
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (entries[mid].local_offset < offset) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return low < entry_count && entries[low].local_offset == offset ? &entries[low] : nullptr;
}

uint64_t index_directory_start() {
    return directory_start;
}

bool index_name_is(const IndexEntry& entry, const char* name, bool cut) {
    return !entry.name_cut && !cut && std::strlen(name) == entry.name_length &&
           (entry.name_length == 0 ||
            std::memcmp(names + entry.name_offset, name, entry.name_length) == 0);
}

void index_name_of(const IndexEntry& entry, char* out, std::size_t capacity) {
    std::size_t n = entry.name_length < capacity ? entry.name_length : capacity - 1;
    // A cut falls in front of a character, never inside its UTF-8 bytes.
    while (n > 0 && n < entry.name_length &&
           (static_cast<unsigned char>(names[entry.name_offset + n]) & 0xC0) == 0x80) {
        --n;
    }
    if (n != 0) {
        std::memcpy(out, names + entry.name_offset, n);
    }
    out[n] = 0;
}

bool index_entry_is_directory(const IndexEntry& entry) {
    if (entry.name_length != 0 && !entry.name_cut &&
        names[entry.name_offset + entry.name_length - 1] == '\\') {
        return true;
    }
    return entry.packed_size == 0 && entry.size == 0 &&
           attributes_name_directory(entry.made_by, entry.external_attributes);
}

const IndexEntry* index_directory_entry(const char* path, std::size_t length) {
    if (slot_count == 0) {
        return nullptr;
    }
    const uint32_t slot = slot_of(path, length);
    return slot != 0 ? &entries[slot - 1] : nullptr;
}
