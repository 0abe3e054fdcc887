// pass.cpp - preparing and running a pass, and the rules every run applies to its members,
// to the end of its walk and to its exit code.
//
// Before each pass the program file's headers are read: a signed Windows program carries a
// certificate table behind the bound ZIP, which the walk must pass over (pe_image.h). So is
// the bound ZIP's central directory, when it can be found from the end (index.h), and what
// the pass will meet is counted (plan.h): an archive whose members are found but whose end
// is not cannot be whole, and no member of it is decoded.
#include "keldra/pass.h"

#include <cstring>

#include "keldra/attributes.h"
#include "keldra/dirutil.h"
#include "keldra/errors.h"
#include "keldra/extract.h"
#include "keldra/index.h"
#include "keldra/keldra.h"
#include "keldra/listing.h"
#include "keldra/pe_image.h"
#include "keldra/progress.h"
#include "keldra/walk.h"
#include "keldra/writer.h"
#include "unzip/unzip.h"

PlanTotals pass_totals;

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

bool prepare_pass(int16_t kind) {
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
    if (kind != PASS_LIST || index_holds()) {
        count_members(pass_totals);
    } else {
        pass_totals = PlanTotals{0, 0, false, false};
    }
    if (kind != PASS_LIST && pass_totals.members != 0 && !pass_totals.end_record) {
        return false;
    }
    if (output_directory[0] != 0 && change_drive_and_directory(output_directory) != CHDIR_OK &&
        !listing_pass && enter_directory_path(output_directory) != ENTER_OK) {
        failure_reason = GetLastError();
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
    return true;
}

void reset_counts() {
    member_count = 0;
    total_size = 0;
    total_packed = 0;
    encrypted_seen = false;
    members_left_out = false;
}

void run_pass(int16_t kind, MemberCallback callback, bool status_line) {
    listing_pass = kind != PASS_EXTRACT;
    reset_counts();
    if (!prepare_pass(kind)) {
        stop_run(ARCHIVE_CUT_SHORT_TEXT);
    }
    begin_progress(kind, pass_totals, status_line);
    plan_members(kind, callback);
    end_progress();
}

bool member_is_directory(const MemberHeader& member) {
    const std::size_t n = std::strlen(member.name);
    if (!member.name_cut && n != 0 && member.name[n - 1] == '\\') {
        return true;
    }
    return member.attributes_known && member.packed_size == 0 && member.size == 0 &&
           attributes_name_directory(member.made_by, member.external_attributes);
}

MemberProblem member_problem(const MemberHeader& member, const char* name_refusal) {
    if ((member.flags & FLAG_ENCRYPTED) != 0) {
        return {PROBLEM_ENCRYPTED, "encrypted"};
    }
    if (member.disagreement != nullptr) {
        return {PROBLEM_REFUSED, member.disagreement};
    }
    if (name_refusal != nullptr) {
        return {PROBLEM_REFUSED, name_refusal};
    }
    if (member_is_directory(member)) {
        return {PROBLEM_NONE, nullptr};
    }
    if (!method_supported(member.method)) {
        return {PROBLEM_REFUSED, "its compression method is not supported"};
    }
    if (member_refused(member.method, member.flags)) {
        return {PROBLEM_STOP, nullptr};
    }
    if ((member.flags & FLAG_DATA_DESCRIPTOR) != 0 &&
        !sizes_known(member.method, member.packed_size, member.size)) {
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

int run_exit_code() {
    if (members_seen == 0) {
        return EXIT_NOTHING_BOUND;
    }
    return members_left_out ? EXIT_INCOMPLETE : EXIT_COMPLETE;
}
