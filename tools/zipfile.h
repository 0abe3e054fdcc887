// zipfile.h - a ZIP archive read through its end record and central directory, and written
// again in the plain shape that keldra's walk reads.
//
// The reader is that of a packaging tool, not of an extractor: it decompresses nothing, but
// it takes an archive only when it is consistent. Every local header must agree with its
// central directory entry (the name, also as keldra decodes it with a Unicode Path field;
// method; the flags that tell how to read the data; the CRC-32 and sizes unless a data
// descriptor carries them, which must then agree too), and every member's data must lie
// inside the file, in front of the central directory and apart from every other member's.
// Whatever breaks that is an Error naming the member and reason. It finds the archive as ZIP
// readers do: the end record behind a comment, or the last one in the file's last 64 KiB when
// padding follows it or its comment's stated length is not the file's; and bytes in front of
// the archive that its offsets do not count (a stub, a prefix) are allowed for.
//
// The writer lays the members out again in the order of the central directory, with nothing
// between the records: each local header carries the CRC-32 and sizes of the directory entry
// (flag bit 3 cleared, the data descriptor dropped) and the member's compressed data follows
// as it was; then the central directory and the end record with the new offsets. A size or
// offset goes into its classic 32-bit field where it fits and into a ZIP64 extra field only
// where it does not (a member of 4 GiB or more, one that begins 4 GiB or more into the
// archive), and a ZIP64 end record is written only for more than 65534 members or a directory
// that lies or reaches that far. Names, the other extra fields, comments, attributes and
// "version made by" stay as they were. The output depends on nothing but the archive read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zipfile {

// The largest size or offset that a classic 32-bit field holds: 0xFFFFFFFF itself says "see
// the ZIP64 extra field".
constexpr std::uint64_t kMaxClassic = 0xFFFFFFFEu;
// The most members the classic end record counts: 0xFFFF says "see the ZIP64 end record".
constexpr std::uint64_t kMaxClassicCount = 0xFFFEu;

// Bits of the general-purpose flags.
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagDescriptor = 0x0008;  // CRC-32 and sizes follow the data
constexpr std::uint16_t kFlagUtf8 = 0x0800;        // the name and comment are UTF-8

// Why an archive cannot be read or written: member is the stored name of the member
// concerned, empty when the archive as a whole is; what() is the reason alone.
class Error : public std::runtime_error {
  public:
    Error(std::string member, const std::string& reason)
        : std::runtime_error(reason), member_(std::move(member)) {}
    const std::string& member() const { return member_; }

  private:
    std::string member_;
};

// The archive's bytes, read at any offset.
class Source {
  public:
    virtual ~Source() = default;
    virtual std::uint64_t Size() const = 0;
    // REQUIRES: offset + size <= Size(). Throws Error when the bytes cannot be read.
    virtual void Read(std::uint64_t offset, void* out, std::size_t size) = 0;
};

// Where the written archive goes. Write throws when the bytes cannot be written, and the
// exception leaves zipfile::Write as it is.
class Sink {
  public:
    virtual ~Sink() = default;
    virtual void Write(const void* data, std::size_t size) = 0;
};

// An archive held in memory (the bytes must outlive the source).
class MemorySource : public Source {
  public:
    MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint64_t Size() const override { return size_; }
    void Read(std::uint64_t offset, void* out, std::size_t size) override;

  private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// Collects what is written.
class StringSink : public Sink {
  public:
    void Write(const void* data, std::size_t size) override;
    std::string bytes;
};

// One member, as its central directory entry and its local header give it. The sizes and
// the local offset are the ZIP64 values where the classic fields defer to them.
struct Member {
    std::string name;  // the stored name's bytes
    std::uint16_t version_made_by = 0;
    std::uint16_t version_needed = 0;
    std::uint16_t flags = 0;  // of the central directory entry
    std::uint16_t method = 0;
    std::uint16_t dos_time = 0;
    std::uint16_t dos_date = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t packed_size = 0;
    std::uint64_t size = 0;
    std::uint16_t internal_attributes = 0;
    std::uint32_t external_attributes = 0;
    std::string extra;      // of the central directory entry, without its ZIP64 field
    std::string raw_extra;  // of the central directory entry, as stored
    std::string comment;

    // From the local header.
    std::uint16_t local_version_needed = 0;
    std::uint16_t local_flags = 0;
    std::uint16_t local_dos_time = 0;
    std::uint16_t local_dos_date = 0;
    std::string local_extra;         // without its ZIP64 field
    std::uint64_t local_offset = 0;  // where the local header is in the source
    std::uint64_t data_offset = 0;   // where the compressed data is in the source
};

struct Archive {
    std::vector<Member> members;  // in the order of the central directory
    std::string comment;
};

// Reads the archive in source. Throws Error when it cannot be read or is not consistent.
Archive Read(Source& source);

// The size of the archive that Write writes.
std::uint64_t WrittenSize(const Archive& archive);

// Writes an archive a member at a time in the shape described above, for Write and for
// archives made from other sources (a folder). Throws Error, having written part of the
// archive, when a member's extra field cannot take the ZIP64 field it needs or when the end
// records would look like other records to the stub's walk.
class Writer {
  public:
    explicit Writer(Sink& out) : out_(out) {}
    // Writes m's local header (its local fields, the sizes and CRC-32 of its entry); its
    // packed_size bytes of compressed data follow through Data before the next Add.
    void Add(const Member& m);
    void Data(const void* data, std::size_t size);
    // Writes the central directory of the members added and the end records, with comment;
    // returns the members as written (local_offset and data_offset in this archive).
    std::vector<Member> Finish(const std::string& comment);

  private:
    void Put(const void* data, std::size_t size);

    Sink& out_;
    std::uint64_t offset_ = 0;
    std::uint64_t data_left_ = 0;  // of the member added last
    std::string tail_;             // the last bytes written, up to a ZIP64 locator's size
    std::vector<Member> members_;
};

// Writes the archive read from source to out through a Writer. Throws Error as the Writer
// does, and when the source cannot be read.
void Write(const Archive& archive, Source& source, Sink& out);

// Little-endian fields appended to a record.
void Put16(std::string& s, std::uint64_t v);
void Put32(std::string& s, std::uint64_t v);
void Put64(std::string& s, std::uint64_t v);

// The data of the first field with tag id in an extra field, or nullptr; size gets its
// length.
const char* FindExtraField(const std::string& extra, std::uint16_t id, std::size_t& size);

}  // namespace zipfile
