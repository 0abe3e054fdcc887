// index.h - the bound ZIP's central directory, read from the end of the program file before
// a pass, so that each member can be held against what the directory says of it.
//
// Other tools (Python's zipfile, 7z, mksfx) know an archive by its central directory, while
// keldra's walk takes every member from its local header. A local header whose name differs
// from its entry's would thus be shown to the user under one name and written under another;
// the extraction pass refuses such a member, and takes the permission bits a member made on
// Unix gets from its entry when it creates the member's file.
//
// The index is read only when the end record can be found from the end of the archive and
// the directory holds together: it lies inside the file, its entries fill what the end
// record says and no more, and the local headers they point to lie in front of the
// directory, one behind the other without overlapping, the first of them where its entry
// says (allowing for bytes in front of the archive, such as the stub itself). An archive without
// one (bound by hand, cut short, damaged) has no index, and the walk goes on as it always has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// One central directory entry.
struct IndexEntry {
    uint64_t local_offset;         // of its local header in the program file
    uint64_t data_end;             // where its local header's fixed part, name and data end
    uint32_t name_offset;          // of its decoded name in the index's names
    uint32_t name_length;          // in bytes, without a zero
    uint32_t external_attributes;  // for a Unix system, st_mode in the high 16 bits
    uint16_t made_by;              // "version made by": the system in the high byte
    bool name_cut;                 // the decoded name does not fit PATH_SIZE whole
};

// Reads size bytes at offset into out; returns how many it read.
using IndexReadAt = std::size_t (*)(void* context, uint64_t offset, void* out, std::size_t size);

// Reads the index of the archive that ends at archive_end, through read_at; what a former
// call read is freed first. Afterwards index_holds() says whether there is one. Names are
// decoded as the walk decodes them (names.h), with every "/" turned into a backslash.
void read_index(IndexReadAt read_at, void* context, uint64_t archive_end);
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
// The entry whose local header is at offset in the program file, or null.
const IndexEntry* index_entry_at(uint64_t offset);
// True when the entry's decoded name is name, and neither is cut.
bool index_name_is(const IndexEntry& entry, const char* name, bool cut);
