// writer.h - TArchiveWriter, which writes the multi-file archives that TSqueezer reads.
//
// The archive header is written first and brought up to date after every
// member, so the archive is complete after each AddStream or AddFile. Each
// member's header is written ahead of its data and filled in once the data is
// encoded, so the destination must be able to seek back.
//
// Empty members go in front of every member with data, in the order they
// were added: a reader stops at the archive's TotalSize, which the last member
// with data reaches, and would never see an empty member behind it. An empty
// member added after members with data moves those forward by its header and
// name; callers that know their files beforehand add the empty ones first.
#pragma once

#include <cstdint>
#include <string>

#include "platform/classes.h"
#include "squeezer/codec.h"

// A member or an archive that the format cannot hold: a name longer than 255
// characters, a method the writer has no encoder for, or sizes beyond 2147483647.
class EArchiveWriteError : public Exception {
  public:
    using Exception::Exception;
};

class TArchiveWriter {
  public:
    // Starts an archive at offset 0 of dest whose members are coded with method
    // (kMethodNone, kMethodRle or kMethodLzh); the archive header names that
    // method. A key other than 0 locks every member with data with it (an
    // empty member has nothing to lock, and its checksum stays 0). Members of
    // method kMethodNone carry no checksum that a reader tests, so they cannot
    // be locked: a key with that method is refused.
    TArchiveWriter(TStream& dest, std::uint8_t method, std::int32_t key = 0,
                   const LzhEncodeOptions& lzh = LzhEncodeOptions());

    // Appends size bytes of source, from its current position, as the member
    // name, with a packed DOS date and time and DOS attribute bits. A member
    // that coding would not make smaller is stored as is instead, unless it is
    // locked: the checksum test that checks the key skips stored members.
    void AddStream(const std::string& name, TStream& source, std::int64_t size,
                   std::int32_t file_date, std::uint16_t file_attr);
    // Appends the file at path as the member name, with the file's date, time
    // and its read-only, hidden, system and archive bits.
    void AddFile(const std::string& name, const std::string& path);
    // The same for a file that the caller has opened as source (at its start),
    // so that the caller reports its own errors of opening and reading it.
    void AddFile(const std::string& name, const std::string& path, TStream& source);

    int Count() const { return count_; }
    std::int32_t TotalSize() const { return total_size_; }

  private:
    void WriteArchiveHeader();
    void AddEmpty(const std::string& name, std::int32_t file_date, std::uint16_t file_attr);

    TStream& dest_;
    std::uint8_t method_;
    std::int32_t key_;
    LzhEncodeOptions lzh_;
    std::int32_t total_size_ = 0;
    int count_ = 0;
    std::int64_t data_start_;  // where the first member with data begins
    std::int64_t end_;         // the end of the archive
};
