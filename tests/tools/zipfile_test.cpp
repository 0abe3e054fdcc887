// zipfile_test.cpp - mksfx's ZIP reader and writer in process: inconsistent archives that no
// tool writes, the writer's own output read again, and the ZIP64 end record's groups.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "tests/support/zip.h"
#include "tools/zipfile.h"

namespace {

void Put32At(std::string& s, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

zipfile::Archive ReadBytes(const std::string& zip) {
    zipfile::MemorySource source(reinterpret_cast<const uint8_t*>(zip.data()), zip.size());
    return zipfile::Read(source);
}

// What Write makes of the archive in zip.
std::string Normalised(const std::string& zip) {
    zipfile::MemorySource source(reinterpret_cast<const uint8_t*>(zip.data()), zip.size());
    const zipfile::Archive archive = zipfile::Read(source);
    zipfile::StringSink out;
    zipfile::Write(archive, source, out);
    EXPECT_EQ(out.bytes.size(), zipfile::WrittenSize(archive));
    return out.bytes;
}

TEST(ZipFile, InconsistentArchivesAreRefusedNamingTheMember) {
    struct Case {
        const char* what;
        std::function<std::string()> make;
        std::string member;
        std::string reason;
    };
    const Case cases[] = {
        {"two entries sharing one local header",
         [] {
             std::string zip = test::make_zip(
                 {{.name = "a.txt", .data = "one"}, {.name = "a.txt", .data = "one"}});
             // The second central entry points at the first local header.
             Put32At(zip, zip.rfind("PK\x01\x02") + 42, 0);
             return zip;
         },
         "a.txt", "it overlaps member \"a.txt\""},
        {"a data descriptor that disagrees with the directory",
         [] {
             return test::make_zip({{.name = "d.txt",
                                     .data = "data",
                                     .flags = 8,
                                     .crc32 = 0x12345678,
                                     .descriptor = true}});
         },
         "d.txt",
         "its data descriptor does not give the CRC-32 and sizes of the central directory"},
        {"data running into the central directory",
         [] {
             std::string zip = test::make_zip({{.name = "d.txt",
                                                .data = "data",
                                                .flags = 8,
                                                .crc32 = 0,
                                                .packed_size = 0,
                                                .size = 0}});
             Put32At(zip, zip.find("PK\x01\x02") + 20, 1000);
             return zip;
         },
         "d.txt", "its data runs past the start of the central directory"},
        {"no local header where the directory says",
         [] {
             std::string zip = test::make_zip({{.name = "a.txt", .data = "a"}});
             Put32At(zip, zip.find("PK\x01\x02") + 42, 2);
             return zip;
         },
         "a.txt", "no local header where the central directory says"},
        {"an end record counting more entries than there are",
         [] {
             std::string zip = test::make_zip({{.name = "a.txt", .data = "a"}});
             for (const std::size_t field : {8, 10})
                 zip[zip.rfind("PK\x05\x06") + field] = 2;
             return zip;
         },
         "", "the end record lists 2 members, more than the central directory holds"},
        {"a local Unicode Path field the central directory does not hold",
         [] {
             return test::make_zip(
                 {{.name = "shown.txt",
                   .data = "s",
                   .extra = test::unicode_path_field("shown.txt", "../../really.txt"),
                   .central_extra = ""}});
         },
         "shown.txt",
         "its local header names it \"../../really.txt\", the central directory \"shown.txt\""},
        {"Unicode Path fields that name two files",
         [] {
             return test::make_zip(
                 {{.name = "a.txt",
                   .data = "a",
                   .extra = test::unicode_path_field("a.txt", "local.txt"),
                   .central_extra = test::unicode_path_field("a.txt", "central.txt")}});
         },
         "a.txt", "its local header names it \"local.txt\", the central directory \"central.txt\""},
        {"bytes in front that the offsets do not count",
         [] { return std::string(8, 'x') + test::make_zip({{.name = "a.txt", .data = "a"}}); }, "",
         "8 bytes lie in front of the archive that its offsets do not count"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            ReadBytes(c.make());
            ADD_FAILURE() << "read";
        } catch (const zipfile::Error& e) {
            EXPECT_EQ(e.member(), c.member);
            EXPECT_EQ(std::string(e.what()).rfind(c.reason, 0), 0u) << e.what();
        }
    }
}

// Names decoded alike from both headers are the same name, however each header gives it.
TEST(ZipFile, TakesHeadersThatGiveOneNameAlike) {
    const zipfile::Archive archive = ReadBytes(test::make_zip(
        {{.name = "x.txt",
          .data = "x",
          .extra = test::unicode_path_field("x.txt", "f\xC3\xBC.txt")},
         // A field whose CRC-32 is not the stored name's is passed over in either header.
         {.name = "y.txt",
          .data = "y",
          .extra = test::unicode_path_field("other", "elsewhere.txt"),
          .central_extra = ""}}));
    EXPECT_EQ(archive.members.size(), 2u);
}

// What Write makes is a consistent archive that it writes again byte for byte; and an
// archive already in that shape is written as it is.
TEST(ZipFile, WrittenArchivesReadBackAndWriteTheSame) {
    std::string descriptors = test::make_zip(
        {{.name = "a.txt", .data = std::string(3000, 'a'), .method = 8, .descriptor = true},
         {.name = "dir/", .data = ""},
         {.name = "s.txt", .data = "stored", .flags = 8, .descriptor = true}},
        "comment");
    // The last member's local header leaves its CRC-32 and sizes to its descriptor.
    const std::size_t last = descriptors.rfind("PK\x03\x04");
    for (const std::size_t field : {14, 18, 22})
        Put32At(descriptors, last + field, 0);
    const std::string once = Normalised(descriptors);
    EXPECT_EQ(Normalised(once), once);
    EXPECT_EQ(once.find("PK\x07\x08"), std::string::npos);
    const zipfile::Archive archive = ReadBytes(once);
    ASSERT_EQ(archive.members.size(), 3u);
    EXPECT_EQ(archive.members[2].crc32, test::zip_crc("stored"));
    EXPECT_EQ(archive.comment, "comment");

    const std::string plain = test::make_zip({{.name = "p.txt", .data = "plain", .method = 8}});
    EXPECT_EQ(Normalised(plain), plain);
}

// Zeros at every offset, as many as asked for.
class ZeroSource : public zipfile::Source {
  public:
    explicit ZeroSource(uint64_t size) : size_(size) {}
    uint64_t Size() const override { return size_; }
    void Read(uint64_t, void* out, std::size_t size) override { std::memset(out, 0, size); }

  private:
    uint64_t size_;
};

class NullSink : public zipfile::Sink {
  public:
    void Write(const void*, std::size_t) override {}
};

// keldra's walk reads the ZIP64 end record in groups of four bytes, so a directory offset
// that reads as a local header's signature would make it take the record for a member.
TEST(ZipFile, Zip64EndRecordThatWouldFakeARecordIsRefused) {
    constexpr uint32_t kFakeOffset = 0x04034B50;  // "PK" 3 4
    for (const uint32_t directory_offset : {kFakeOffset, kFakeOffset + 4}) {
        SCOPED_TRACE(directory_offset);
        zipfile::Archive archive;
        archive.members.resize(0xFFFF);
        for (std::size_t i = 0; i < archive.members.size(); ++i)
            archive.members[i].name = "m";
        // Each local record is 31 bytes; the first member's data fills up the rest.
        archive.members[0].packed_size = directory_offset - 31 * archive.members.size();
        archive.members[0].size = archive.members[0].packed_size;
        ZeroSource source(archive.members[0].packed_size);
        NullSink sink;
        try {
            zipfile::Write(archive, source, sink);
            EXPECT_NE(directory_offset, kFakeOffset);
        } catch (const zipfile::Error& e) {
            EXPECT_EQ(directory_offset, kFakeOffset);
            EXPECT_STREQ(e.what(),
                         "the ZIP64 end record would hold bytes that the stub takes for a ZIP "
                         "record");
        }
    }
}

}  // namespace
