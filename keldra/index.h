// index.h - the bound ZIP's central directory, read from the end of the program file before
// a pass: the members it lists, in the order of their local headers, with everything the
// directory says of them.
//
// When it holds together, the passes take their members from it (plan.h): the listing and
// the totals come straight from it, the members are found through their offsets wherever
// they lie (bytes in front of the archive, members off the walk's grouping), and the
// extraction knows each member's attributes before it makes its file. Each member's local
// header is then held against its entry as the pass reaches it.
//
// The index is read only when the end record can be found from the end of the archive (behind
// an archive comment, and padding such as a signed program's in front of its certificate
// table) and the directory holds together: it lies inside the file, its entries fill what
// the end record says and no more, and the local headers they point to lie in front of the
// directory, one behind the other without overlapping, the first of them where its entry
// says (allowing for bytes in front of the archive, such as the stub itself). An archive
// without one (bound by hand, cut short, damaged) has no index, and the walk finds its
// members as it always has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// One central directory entry.
struct IndexEntry {
    uint64_t local_offset;  // of its local header in the program file
    uint64_t data_end;      // where its local header's fixed part, name and data end at the least
    uint64_t packed_size;   // ZIP64 values where the classic fields defer to them
    uint64_t size;
    uint32_t crc32;
    uint32_t external_attributes;  // MS-DOS attributes in the low byte; for Unix, st_mode above
    uint32_t name_offset;          // of its decoded name in the index's names
    uint32_t name_length;          // in bytes, without a zero
    uint16_t made_by;              // "version made by": the system in the high byte
    uint16_t flags;
    uint16_t method;
    uint16_t dos_time;
    uint16_t dos_date;
    bool name_cut;  // the decoded name does not fit PATH_SIZE whole
};

// Reads size bytes at offset into out; returns how many it read.
using IndexReadAt = std::size_t (*)(void* context, uint64_t offset, void* out, std::size_t size);

// Reads the index of the archive that ends at archive_end, through read_at; what a former
// call read is freed first. Afterwards index_holds() says whether there is one. Names are
// decoded as the walk decodes them (names.h), with every "/" turned into a backslash.
void read_index(IndexReadAt read_at, void* context, uint64_t archive_end);
// Moves file to offset, with 64-bit offsets in both builds; false when it cannot.
bool seek_file(std::FILE* file, uint64_t offset);
// read_index of the program file open as file, whose archive ends at its end, or at its
// certificate table when it is a signed Windows program (certificate_offset, walk.h). The
// file's position is left anywhere.
void read_index_of_file(std::FILE* file);
// Frees the index; there is none until the next read_index.
void free_index();

bool index_holds();
// The entries, ordered by local_offset, and how many.
const IndexEntry* index_entries();
std::size_t index_entry_count();
// Where the central directory begins in the program file: no member's data reaches past it.
uint64_t index_directory_start();
// The entry whose local header is at offset in the program file, or null.
const IndexEntry* index_entry_at(uint64_t offset);
// True when the entry's decoded name is name, and neither is cut.
bool index_name_is(const IndexEntry& entry, const char* name, bool cut);
// Copies the entry's decoded name into out (capacity bytes with the zero), cut to fit.
void index_name_of(const IndexEntry& entry, char* out, std::size_t capacity);
// True when the entry names a directory: its name ends with a separator, or (for an entry
// without data) its attributes say so (attributes.h).
bool index_entry_is_directory(const IndexEntry& entry);
// The entry of the directory member whose member path (names.h, for this host) is the
// length bytes at path, or null: what a directory made on the way to another member is made
// with.
const IndexEntry* index_directory_entry(const char* path, std::size_t length);
