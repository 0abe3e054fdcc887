// pass.cpp - preparing and running a pass, and the rules every run applies to its members
// and to the end of its walk.
//
// Before each pass the program file's headers are read: a signed Windows program carries a
// certificate table behind the bound ZIP, which the walk must pass over (pe_image.h). So is
// the bound ZIP's central directory, when it can be found from the end (index.h).
#include "keldra/pass.h"

#include <cstring>

#include "keldra/dirutil.h"
#include "keldra/extract.h"
#include "keldra/keldra.h"
#include "keldra/listing.h"
#include "keldra/pe_image.h"
#include "keldra/writer.h"
#include "unzip/unzip.h"

namespace {

// Notes the parts of the program file that signing added or rewrote, for the walk, and
// leaves the file at its first byte.
void note_signed_parts(std::FILE* file) {
    uint8_t head[pe_image::kHeadSize];
    const std::size_t n = std::fread(head, 1, sizeof head, file);
    std::rewind(file);
    ::note_signed_parts(head, n);
}

}  // namespace

void prepare_pass() {
    lstrcpyA(output_directory, target_directory);
    const std::size_t length = std::strlen(output_directory);
    if (length != 0) {
        output_directory[length - 1] = 0;
    }
    if (archive_file != nullptr) {
        std::fclose(archive_file);
    }
    archive_file = fopenU(module_path, "rb");
    if (archive_file == nullptr) {
        fatal_error(ERR_OPEN_ARCHIVE);
    }
    note_signed_parts(archive_file);
    read_index_of_file(archive_file);
    std::rewind(archive_file);
    in_open_file(archive_file);
    if (output_directory[0] != 0 && change_drive_and_directory(output_directory) != CHDIR_OK &&
        !listing_pass && enter_directory_path(output_directory) != ENTER_OK) {
        fatal_error(ERR_TARGET_UNAVAILABLE);
    }
    // Members are placed below this directory, so the extraction pass needs it whole, and
    // opened: they are placed below its handle.
    if (!current_directory(output_directory, sizeof output_directory) && !listing_pass) {
        fatal_error(ERR_TARGET_UNAVAILABLE);
    }
    if (!listing_pass) {
        open_output_base();
        watch_for_interruptions();
    }
}

void reset_counts() {
    member_count = 0;
    total_size = 0;
    total_packed = 0;
    encrypted_seen = false;
    members_left_out = false;
}

void run_pass(bool listing, MemberCallback callback) {
    listing_pass = listing;
    reset_counts();
    prepare_pass();
    walk_archive(callback);
}

const IndexEntry* member_index_entry() {
    return index_holds() ? index_entry_at(member_offset) : nullptr;
}

bool member_is_directory() {
    const std::size_t n = std::strlen(member_name);
    return !name_cut && n != 0 && member_name[n - 1] == '\\';
}

MemberProblem member_problem(const MemberHeader& header, const char* name_refusal) {
    const uint16_t flags = header_flags(header);
    const uint16_t method = header_method(header);
    if ((flags & FLAG_ENCRYPTED) != 0) {
        return {PROBLEM_ENCRYPTED, "encrypted"};
    }
    const IndexEntry* entry = member_index_entry();
    if (entry != nullptr && !index_name_is(*entry, member_name, name_cut)) {
        return {PROBLEM_REFUSED,
                "its local header and the central directory give it different names"};
    }
    if (name_refusal != nullptr) {
        return {PROBLEM_REFUSED, name_refusal};
    }
    if (member_is_directory()) {
        return {PROBLEM_NONE, nullptr};
    }
    if (!method_supported(method)) {
        return {PROBLEM_REFUSED, "its compression method is not supported"};
    }
    if (member_refused(method, flags)) {
        return {PROBLEM_STOP, nullptr};
    }
    if ((flags & FLAG_DATA_DESCRIPTOR) != 0 &&
        !sizes_known(method, header_packed_size(header), header_size(header))) {
        return {PROBLEM_REFUSED, "its sizes are not in its local header"};
    }
    return {PROBLEM_NONE, nullptr};
}

int16_t walk_end(unsigned long& listed) {
    listed = static_cast<unsigned long>(end_record_members < 0xFFFFFFFFu ? end_record_members
                                                                         : 0xFFFFFFFFu);
    if (end_record_seen && end_record_members != members_seen) {
        members_left_out = true;
        return WALK_COUNT_DIFFERS;
    }
    if (!end_record_seen && members_seen != 0) {
        members_left_out = true;
        return WALK_END_MISSING;
    }
    return WALK_WHOLE;
}
