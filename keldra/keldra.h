// keldra.h - the self-extractor's program-wide state and its routines.
//
// keldra is plain routines over one instance of each piece of state. Texts, paths and member
// names among them, are UTF-8 in PATH_SIZE-byte buffers, handed to the system through the U
// calls of win32api.h; every failure ends the run through fatal_error (errors.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "keldra/names.h"
#include "platform/win32api.h"

// Bytes of a path or name buffer, terminating zero included. Windows limits a path to
// MAX_PATH UTF-16 units (checked where member paths are made), which take up to three
// UTF-8 bytes each; POSIX's MAX_PATH already counts bytes.
#ifdef _WIN32
constexpr std::size_t PATH_SIZE = 3 * (MAX_PATH - 1) + 1;
#else
constexpr std::size_t PATH_SIZE = MAX_PATH;
#endif

// Walk over the bound ZIP (walk.cpp) -------------------------------------------------------------

// The phase a MemberCallback is called with.
constexpr int16_t PHASE_BEGIN = 0;    // once, before the first member
constexpr int16_t PHASE_MEMBER = 1;   // once per local file header, in file order
constexpr int16_t PHASE_END = 2;      // once, after the walk reached the end of the file
constexpr int16_t PHASE_CENTRAL = 3;  // once per central directory header, in file order

constexpr std::size_t MEMBER_HEADER_SIZE = 1024;

// The signature of the record last read (bytes 0 to 3) and its fixed part as stored.
struct MemberHeader {
    uint8_t bytes[MEMBER_HEADER_SIZE];
};

inline uint16_t header_u16(const MemberHeader& h, std::size_t offset) {
    return static_cast<uint16_t>(h.bytes[offset] | h.bytes[offset + 1] << 8);
}
inline uint32_t header_u32(const MemberHeader& h, std::size_t offset) {
    return static_cast<uint32_t>(header_u16(h, offset)) |
           static_cast<uint32_t>(header_u16(h, offset + 2)) << 16;
}

// Fields of a local file header.
inline uint16_t header_flags(const MemberHeader& h) {
    return header_u16(h, 6);
}
inline uint16_t header_method(const MemberHeader& h) {
    return header_u16(h, 8);
}
inline uint16_t header_dos_time(const MemberHeader& h) {
    return header_u16(h, 10);
}
inline uint16_t header_dos_date(const MemberHeader& h) {
    return header_u16(h, 12);
}
inline uint32_t header_crc32(const MemberHeader& h) {
    return header_u32(h, 14);
}
inline uint32_t header_packed_size(const MemberHeader& h) {
    return header_u32(h, 18);
}
inline uint32_t header_size(const MemberHeader& h) {
    return header_u32(h, 22);
}
inline uint16_t header_name_length(const MemberHeader& h) {
    return header_u16(h, 26);
}
inline uint16_t header_extra_length(const MemberHeader& h) {
    return header_u16(h, 28);
}

// Bits of the flags field.
constexpr uint16_t FLAG_ENCRYPTED = 0x0001;
constexpr uint16_t FLAG_DATA_DESCRIPTOR = 0x0008;  // sizes and CRC follow the data

// Fields of a central directory header.
inline uint16_t central_made_by(const MemberHeader& h) {
    return header_u16(h, 4);  // high byte: the system that made it
}
inline uint16_t central_flags(const MemberHeader& h) {
    return header_u16(h, 8);
}
inline uint32_t central_external_attributes(const MemberHeader& h) {
    return header_u32(h, 38);  // for a Unix system, st_mode in the high 16 bits
}

// The "version made by" system of a member whose external attributes hold Unix modes.
constexpr uint8_t MADE_BY_UNIX = 3;

// Called for each phase of a walk. A PHASE_MEMBER call finds the archive input at the
// member's first compressed byte and must leave it packed_size bytes further on. A
// PHASE_CENTRAL call finds the header's fixed part in header and its name in central_name;
// it must not move the input.
using MemberCallback = void (*)(int16_t phase, MemberHeader& header);

// Reads the archive input (unzip_io.in), which stands at the first byte of the program file,
// to its end in groups of four bytes, handing every local file header and every central
// directory header to callback. The parts of a signed Windows program that are no part of
// the archive (signed_headers_end, certificate_offset) are passed over.
void walk_archive(MemberCallback callback);
// With the signature read: reads a local header's fixed part, name and extra field into
// header and member_name (with its parts). False when the file ends inside the fixed part
// or the name.
bool read_local_header(MemberHeader& header);
// With the signature read: reads a central directory header's fixed part, name and extra
// field into header and central_name, and passes over its comment. False when the file ends
// inside the fixed part or the name.
bool skip_central_header(MemberHeader& header);
// With the signature read: passes over the end of central directory record and its comment,
// adding the members it lists to end_record_members.
void skip_end_record(MemberHeader& header);
// With the signature read: notes the member count of a ZIP64 end of central directory
// record, for the end record behind it; the record itself is left to the grouped scan.
void note_zip64_end_record();
// For a member whose sizes follow its data (FLAG_DATA_DESCRIPTOR), with the input standing
// right behind its packed_size bytes of data: looks at the data descriptor there without
// consuming it (12 bytes, or 16 beginning "PK" 7 8). True, with the descriptor's CRC-32 in
// crc, when it gives the same sizes as the local header.
bool peek_data_descriptor(uint32_t packed_size, uint32_t size, uint32_t& crc);

// What signing added to the program file or rewrote in it (keldra/pe_image.h), all 0 for a
// file that is not signed: its headers, which end at signed_headers_end, and its certificate
// table, from certificate_offset to certificate_end. The signature covers neither the table
// nor two fields of the headers (the checksum and the table's place), so a group of four there
// that looks like a ZIP record may be anything; the walk does not look at them. Set by
// prepare_pass.
extern uint64_t signed_headers_end;
extern uint64_t certificate_offset;
extern uint64_t certificate_end;
// Sets those three from the program file's first size bytes at head (pe_image::kHeadSize of
// them, or the whole file when it is shorter): all 0 unless they are the headers of a signed
// Windows program.
void note_signed_parts(const uint8_t* head, std::size_t size);

// The offset in the program file of the local header of the last PHASE_MEMBER call.
extern uint64_t member_offset;

// What the current walk has seen: its local headers (every PHASE_MEMBER call), whether it met
// an end of central directory record, and the sum of the member counts of those it met (a
// count of 0xFFFF stands for the one of the ZIP64 end record in front, when there is one).
extern uint32_t members_seen;
extern bool end_record_seen;
extern uint64_t end_record_members;

// The current member's name in UTF-8 (decode_member_name) with every "/" turned into a
// backslash, and its parts: drive, directory with its trailing backslash, base name,
// extension with its dot. When the stored name does not fit member_name whole (or holds a
// zero byte), name_cut is set and member_name holds what fits, for display only.
extern char member_name[PATH_SIZE];
extern bool name_cut;
extern char name_drive[3];
extern char name_dir[PATH_SIZE];
extern char name_base[PATH_SIZE];
extern char name_ext[PATH_SIZE];
// The same for the central directory header of the last PHASE_CENTRAL call.
extern char central_name[PATH_SIZE];
extern bool central_name_cut;

// Paths and names (paths.cpp; decoding and member paths: names.h) ----------------------------

// Splits path at its separators (backslash and slash): a leading letter and colon, the
// directory up to the last separator inclusive, the base name and the extension from the
// last dot behind it. Parts that do not fit are cut; drive holds 3 bytes, the others size.
void split_path(const char* path, char* drive, char* dir, char* base, char* ext, std::size_t size);
// How the dialog shows a member name: with the host's separator (a slash on POSIX, where
// the name keeps its backslashes only inside). out holds capacity bytes.
void make_shown_name(const char* name, char* out, std::size_t capacity);

// Program entry and dialog (winmain.cpp)
// -----------------------------------------------------------

extern char title_text[20];               // name and extension of the program file: every caption
extern char* start_directory;             // the directory current at start; restored at every end
extern char module_path[PATH_SIZE];       // the program file
extern char target_directory[PATH_SIZE];  // the directory the next pass enters, with a separator
extern char dir_list_path[PATH_SIZE];     // handed to and returned by the directory-list calls
extern char new_dir_name[PATH_SIZE];      // the text of the new-directory box
extern char output_directory[PATH_SIZE];  // the current directory of the running pass
extern bool listing_pass;                 // true in the listing pass, false in the extraction pass
extern HWND dialog_window;
extern int32_t member_count;  // members counted by the current pass
extern uint64_t total_size;   // sums of the listing pass
extern uint64_t total_packed;
extern char final_text[80];  // the sentence shown when the extraction pass has ended
// Set by the extraction pass when it leaves a member out (skipped after Yes to a question),
// finds another number of members than the archive's end record lists, or finds members but
// no end record: the run then ends with EXIT_INCOMPLETE instead of EXIT_COMPLETE.
extern bool members_left_out;
extern std::FILE* archive_file;  // the program file, open for the running pass

INT_PTR CALLBACK target_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Opens the archive and enters the target directory before a pass (creating it in the
// extraction pass).
void prepare_pass();
// title_text from the program file's base name and extension: as it is when it fits,
// otherwise the base name cut (at a whole character) so that the extension stays.
void make_title(const char* base, const char* ext);

// Contents listing (listing.cpp) ---------------------------------------------------------------

// The letter o with a stroke (U+00F8), in front of an encrypted member's name and the note.
constexpr char ENCRYPTED_MARK[] = "\xC3\xB8";
// A line holds up to LINE_TEXT_CHARS characters, up to four UTF-8 bytes each.
constexpr std::size_t LINE_TEXT_CHARS = 254;
constexpr std::size_t LINE_TEXT_SIZE = 4 * LINE_TEXT_CHARS + 1;

extern char line_text[LINE_TEXT_SIZE];
extern bool encrypted_seen;

void list_member(int16_t phase, MemberHeader& header);
// Adds line_text to the contents list and makes it the status; both are repainted at most
// every 50 ms while lines follow each other, and by show_held_lines.
void show_line();
// Repaints the list and the status with the lines show_line added since the last repaint.
void show_held_lines();
// Whole percent of space saved, 0 to 100; a tenth above a whole percent counts as the next.
uint16_t saved_percent(uint64_t size, uint64_t packed);
// Copies text into line_text, cut after LINE_TEXT_CHARS characters.
void set_line_text(const char* text);
// The decimal digits of value in out (at least 21 bytes): wsprintfA has no 64-bit conversion.
void format_u64(uint64_t value, char* out);

// Extraction (extract.cpp) ----------------------------------------------------------------------

void extract_member(int16_t phase, MemberHeader& header);
// Gives the member's file (the open temporary of create_temporary) the member's time, closes
// it, puts it under the member's name and checks its data and CRC-32 (member_crc). A member
// that fails the checks keeps its file under its name, as decoded.
void finish_member(const MemberHeader& header, HANDLE out);
// For a member whose sizes follow its data (flags bit 3): true when its local header gives
// them, so that its data can be found. Zero sizes count only when a signed descriptor of an
// empty member follows the header; a stored member's two sizes are equal.
bool sizes_known(uint16_t method, uint32_t packed_size, uint32_t size);
// After a member's method has run: the CRC-32 its data must have. That is the local
// header's, or for a member whose sizes follow its data the one of the data descriptor
// behind it when one gives the same sizes, and otherwise the local header's again, if it
// gives one. failure gets 0, or the error the member must end with: ERR_CRC when a local
// CRC-32 and the descriptor's differ, ERR_DATA_INTEGRITY when no CRC-32 is known.
uint32_t member_crc(const MemberHeader& header, int16_t& failure);

// Writing members (writer.cpp) ------------------------------------------------------------------

// The length of a temporary's name: ".kld" and eight hexadecimal digits.
constexpr std::size_t TEMPORARY_NAME_LENGTH = 12;

// The system's error of the failure that ends the run (GetLastError), or 0: shown with the
// error's text in a run without a dialog. Cleared before each member.
extern DWORD failure_reason;

// Opens output_directory as the directory every member of the extraction pass goes below;
// ends the run with ERR_TARGET_UNAVAILABLE when it cannot be opened.
void open_output_base();
void close_output_base();
// Opens the member's directory dir (a member path's directory part, without its last
// separator; empty for the output directory itself) below the output directory without
// following a link, making what is missing. ENTER_OK, ENTER_LINK (a component is a link or
// other reparse point), or ENTER_NO_DIRECTORY (a component is no directory, or cannot be
// made). *existing gets the number of leading components that were there: those behind them
// were made. Closes the directory opened before, discarding its temporary.
int8_t open_member_directory(const char* dir, int* existing);
void close_member_directory();
// Makes a new file of a temporary name in the member's directory, open for writing, with the
// permission bits mode (POSIX; masked by the umask); INVALID_HANDLE_VALUE when none can be
// made. It stays the live temporary until it is committed or discarded.
HANDLE create_temporary(DWORD mode);
// Closes the live temporary's file; false when that fails (its writes may be lost).
bool close_temporary();
// Closes the live temporary and renames it over name in the member's directory, replacing a
// file or link of that name; false when that fails (the temporary is then still live).
bool commit_temporary(const char* name);
// Closes and removes the live temporary, if there is one. fatal_error calls it.
void discard_temporary();
// Has SIGINT, SIGTERM and SIGHUP (POSIX) or the console's Ctrl+C, Ctrl+Break and close
// events (Windows, for a process on a console) remove the live temporary before they end the
// process as they would have.
void watch_for_interruptions();

// Directory and file utilities (dirutil.cpp) ---------------------------------------------------

// Result of change_drive_and_directory.
constexpr uint16_t CHDIR_OK = 0;            // the path is current (an empty path changes nothing)
constexpr uint16_t CHDIR_NO_DRIVE = 1;      // the drive cannot be selected; nothing changed
constexpr uint16_t CHDIR_NO_DIRECTORY = 2;  // the directory cannot be entered; drive restored
// Results of enter_directory_path and open_member_directory.
constexpr int8_t ENTER_OK = 0;             // the whole path is current (or open)
constexpr int8_t ENTER_NO_DIRECTORY = -1;  // a component can neither be entered nor created
constexpr int8_t ENTER_NO_DRIVE = -2;      // the drive cannot be selected
constexpr int8_t ENTER_LINK = -3;          // a component is a link (a reparse point)

// Selects the path's drive, if it names one, and makes the rest the current directory.
uint16_t change_drive_and_directory(const char* path);
// Makes path current, creating the components that are missing.
int8_t enter_directory_path(const char* path);
