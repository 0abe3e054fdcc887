// keldra_walk - fuzzes the walk over a bound ZIP with the listing callback.
//
// The input is the whole program file: it is walked from its first byte, and every local
// header found is listed (no dialog is open, so the lines only go to line_text). When the
// input begins with the headers of a signed Windows program, the walk passes over them and
// over the certificate table they name, as it does in the program. The walk must reach the
// end of the input without touching memory it does not own.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "keldra/keldra.h"
#include "keldra/listing.h"
#include "keldra/pe_image.h"
#include "keldra/walk.h"
#include "unzip/unzip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    dialog_window = nullptr;
    member_count = 0;
    total_size = 0;
    total_packed = 0;
    encrypted_seen = false;
    note_signed_parts(data, size < pe_image::kHeadSize ? size : pe_image::kHeadSize);
    in_open_memory(data, size);
    MemberHeader member{};
    walk_archive(list_member, false, member);
    // The totals line or the "no archive" line always ends the listing.
    if (std::strncmp(line_text, "Original:", 9) != 0 &&
        std::strcmp(line_text, NOT_BOUND_TEXT) != 0) {
        __builtin_trap();
    }
    return 0;
}
