// plan.cpp - the members of a pass, from the index or from the walk.
//
// From the index, a pass that reads data moves the input to a member's local header only when
// it does not stand there already: the members of an archive lie one behind the other, so the
// pass reads the program file front to back as the walk does, through the input's buffer.
// Each local header must agree with its entry: the same name (as decoded), method and
// encryption, and unless its sizes follow its data the same CRC-32 and sizes; its data must
// end before the next member (or the central directory) begins. A member that breaks any of
// that is handed on with the reason, so that the pass refuses it, and the next member is read
// where its own entry says.
#include "keldra/plan.h"

#include <cstdio>
#include <cstring>

#include "keldra/index.h"
#include "keldra/pool.h"
#include "keldra/walk.h"
#include "unzip/unzip.h"

namespace {

// The one member a pass works on.
MemberHeader member;

// The input stands nowhere known.
constexpr uint64_t NOWHERE = UINT64_MAX;

// Moves the input to offset in the program file.
void seek_input(uint64_t offset) {
    seek_file(archive_file, offset);
    in_open_file(archive_file);
}

// The member of an entry as the entry alone gives it.
void member_of_entry(const IndexEntry& entry) {
    member.local_offset = entry.local_offset;
    member.packed_size = entry.packed_size;
    member.size = entry.size;
    member.crc32 = entry.crc32;
    member.flags = entry.flags;
    member.method = entry.method;
    member.dos_time = entry.dos_time;
    member.dos_date = entry.dos_date;
    member.attributes_known = true;
    member.made_by = entry.made_by;
    member.external_attributes = entry.external_attributes;
    member.disagreement = nullptr;
    member.name_cut = entry.name_cut;
    index_name_of(entry, member.name, sizeof member.name);
}

// Why the local header read into member cannot be right with entry, or null.
const char* disagreement_with(const IndexEntry& entry) {
    if (!index_name_is(entry, member.name, member.name_cut)) {
        return "its local header and the central directory give it different names";
    }
    if (member.method != entry.method) {
        return "its local header and the central directory give different methods";
    }
    if (((member.flags ^ entry.flags) & FLAG_ENCRYPTED) != 0) {
        return "its local header and the central directory differ on its encryption";
    }
    // With its sizes behind its data, a local header may leave its CRC-32 and each size 0.
    const bool deferred = (member.flags & FLAG_DATA_DESCRIPTOR) != 0;
    if (!deferred && member.crc32 != entry.crc32) {
        return "its local header and the central directory give different CRC-32";
    }
    const auto agrees = [deferred](uint64_t local, uint64_t central) {
        return local == central || (deferred && local == 0);
    };
    if (!agrees(member.packed_size, entry.packed_size) || !agrees(member.size, entry.size)) {
        return "its local header and the central directory give different sizes";
    }
    return nullptr;
}

// Reads the local header of entry, which lies in front of limit, into member, from where the
// input stands (at) or from the entry's offset; at is left where the member's data begins,
// or NOWHERE when the header cannot be used.
void read_member_of_entry(const IndexEntry& entry, uint64_t limit, uint64_t& at) {
    if (at != entry.local_offset) {
        seek_input(entry.local_offset);
    }
    uint8_t signature[4];
    const bool found = in_read(signature, sizeof signature) == sizeof signature &&
                       signature[0] == 'P' && signature[1] == 'K' && signature[2] == 3 &&
                       signature[3] == 4;
    const uint32_t length = found ? read_local_header(member) : 0;
    at = NOWHERE;
    if (length == 0) {
        member_of_entry(entry);
        member.disagreement = "there is no local header where the central directory says";
        return;
    }
    member.local_offset = entry.local_offset;
    member.attributes_known = true;
    member.made_by = entry.made_by;
    member.external_attributes = entry.external_attributes;
    member.disagreement = disagreement_with(entry);
    const uint64_t data = entry.local_offset + length;
    if (member.disagreement == nullptr && (data > limit || member.packed_size > limit - data)) {
        member.disagreement = "its data runs into the next member";
    }
    if (member.disagreement == nullptr) {
        at = data;
    }
}

void plan_from_index(int16_t kind, MemberCallback callback) {
    const IndexEntry* entries = index_entries();
    const std::size_t count = index_entry_count();
    members_seen = 0;
    end_record_seen = true;
    end_record_members = count;
    callback(PHASE_BEGIN, member);
    // The extraction pass hands what it can to its workers, and takes every member, its own
    // and theirs, in archive order.
    const bool ahead = kind == PASS_EXTRACT && pool_start();
    uint64_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const IndexEntry& entry = entries[i];
        if (kind == PASS_LIST) {
            member_of_entry(entry);
        } else {
            const uint64_t limit =
                i + 1 < count ? entries[i + 1].local_offset : index_directory_start();
            read_member_of_entry(entry, limit, at);
        }
        ++members_seen;
        if (ahead && at != NOWHERE && pool_offer(member, at, callback)) {
            in_skip(member.packed_size);
        } else {
            if (ahead) {
                pool_drain(callback);
            }
            callback(PHASE_MEMBER, member);
        }
        if (at != NOWHERE) {
            at += member.packed_size;
        }
    }
    if (ahead) {
        pool_drain(callback);
        pool_stop();
    }
    callback(PHASE_END, member);
}

// Counts each member a walk meets, and its size.
PlanTotals* counting;
void count_member(int16_t phase, MemberHeader& met) {
    if (phase == PHASE_MEMBER) {
        ++counting->members;
        counting->size += met.size;
    }
}

}  // namespace

void count_members(PlanTotals& totals) {
    totals = PlanTotals{0, 0, false, index_holds()};
    if (totals.from_index) {
        const IndexEntry* entries = index_entries();
        totals.members = static_cast<uint32_t>(index_entry_count());
        for (std::size_t i = 0; i < index_entry_count(); ++i) {
            totals.size += entries[i].size;
        }
        totals.end_record = true;
        return;
    }
    counting = &totals;
    in_open_file(archive_file);
    walk_archive(count_member, false, member);
    totals.end_record = end_record_seen;
    std::rewind(archive_file);
    in_open_file(archive_file);
}

void plan_members(int16_t kind, MemberCallback callback) {
    if (index_holds()) {
        plan_from_index(kind, callback);
        return;
    }
    walk_archive(callback, kind != PASS_LIST, member);
}
