// zipfile_test.cpp - mksfx's ZIP reader and writer in process: inconsistent archives that no
// tool writes, archives behind prefixes and in front of padding, the writer's own output read
// again, its ZIP64 fields, and the ZIP64 end record's groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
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
        {"a central directory further back than the end record says",
         [] {
             std::string zip = test::make_zip({{.name = "a.txt", .data = "a"}});
             Put32At(zip, zip.rfind("PK\x05\x06") + 16, 40);
             return zip;
         },
         "", "the central directory is not where the end record says"},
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

// Archives that ZIP readers find although they are off the plain shape: behind bytes that
// their offsets do not count (a stub, a prefix added by hand), in front of zero padding (an
// archiver's last block), and with an archive comment whose stated length is not what
// follows. Each is read as the archive it holds, and written as that archive alone.
TEST(ZipFile, FindsArchivesBehindPrefixesAndInFrontOfPaddingAsZipReadersDo) {
    const std::vector<test::ZipMember> members = {{.name = "a.txt", .data = "alpha"},
                                                  {.name = "b.txt", .data = "beta", .method = 8}};
    const std::string plain = test::make_zip(members, "note");
    const std::string comment_length_at = "PK\x05\x06";
    const auto with_comment_length = [&](std::string zip, uint16_t length) {
        const std::size_t at = zip.rfind(comment_length_at) + 20;
        zip[at] = static_cast<char>(length & 0xFF);
        zip[at + 1] = static_cast<char>(length >> 8);
        return zip;
    };
    struct Case {
        const char* what;
        std::string zip;
        std::string comment;  // as read
    };
    const Case cases[] = {
        {"89 bytes in front", std::string(89, 'x') + plain, "note"},
        {"a stub's worth in front", std::string(100000, '\x90') + plain, "note"},
        {"4079 zero bytes behind", plain + std::string(4079, '\0'), "note"},
        {"in front and behind", std::string(7, 'x') + plain + std::string(512, '\0'), "note"},
        {"a comment stated longer than the file", with_comment_length(plain, 100), "note"},
        {"a comment stated shorter than what follows", with_comment_length(plain, 2), "no"},
    };
    const std::string expected = Normalised(plain);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const zipfile::Archive archive = ReadBytes(c.zip);
        ASSERT_EQ(archive.members.size(), 2u);
        EXPECT_EQ(archive.comment, c.comment);
        std::string written = Normalised(c.zip);
        // The comment is written as it was read.
        EXPECT_EQ(written.substr(0, written.size() - c.comment.size() - 2),
                  expected.substr(0, expected.size() - 6));
        EXPECT_EQ(written.substr(written.size() - c.comment.size()), c.comment);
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

// Keeps what is written but the runs of zeros, so that an archive of 4 GiB and more costs
// little memory; read back as a Source, the zeros come back.
class SparseArchive : public zipfile::Sink, public zipfile::Source {
  public:
    void Write(const void* data, std::size_t size) override {
        const auto* p = static_cast<const char*>(data);
        if (std::any_of(p, p + size, [](char c) { return c != 0; }))
            pieces_[size_] = std::string(p, size);
        size_ += size;
    }
    uint64_t Size() const override { return size_; }
    void Read(uint64_t offset, void* out, std::size_t size) override {
        std::memset(out, 0, size);
        for (const auto& [at, bytes] : pieces_) {
            const uint64_t begin = std::max(at, offset);
            const uint64_t end = std::min(at + bytes.size(), offset + size);
            if (begin < end)
                std::memcpy(static_cast<char*>(out) + (begin - offset), bytes.data() + (begin - at),
                            static_cast<std::size_t>(end - begin));
        }
    }
    // The bytes from offset on, as far as they were kept in one piece.
    std::string At(uint64_t offset, std::size_t size) {
        std::string bytes(size, '\0');
        Read(offset, bytes.data(), size);
        return bytes;
    }
    // Writes the archive to path as a sparse file: the zeros left as holes.
    void Save(const std::string& path) const {
        std::ofstream out(path, std::ios::binary);
        for (const auto& [at, bytes] : pieces_) {
            out.seekp(static_cast<std::streamoff>(at));
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        out.close();
        std::filesystem::resize_file(path, size_);
    }

  private:
    std::map<uint64_t, std::string> pieces_;
    uint64_t size_ = 0;
};

uint64_t Le(const std::string& s, std::size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

class ZipFileOnDisk : public test::TempDirTest {};

// A member of 4 GiB and more gets ZIP64 sizes in both its headers, a member that begins 4 GiB
// or more into the archive a ZIP64 offset in its directory entry, and a directory that lies
// that far a ZIP64 end record; every other header keeps its classic fields alone. Python's
// zipfile reads the result, the member behind the large one with its data.
TEST_F(ZipFileOnDisk, Zip64FieldsGoWhereSizesAndOffsetsNeedThemAndNowhereElse) {
    constexpr uint64_t kBig = (uint64_t{1} << 32) + 5;
    const std::string ten(10, '\0');
    zipfile::Archive archive;
    archive.members.resize(3);
    const char* const names[] = {"first.bin", "big.bin", "after.bin"};
    for (std::size_t i = 0; i < 3; ++i) {
        zipfile::Member& m = archive.members[i];
        m.name = names[i];
        m.version_needed = m.local_version_needed = 20;
        m.size = m.packed_size = i == 1 ? kBig : ten.size();
        m.crc32 = i == 1 ? 0 : test::zip_crc(ten);
    }
    ZeroSource zeros(kBig);
    SparseArchive out;
    zipfile::Write(archive, zeros, out);
    EXPECT_EQ(out.Size(), zipfile::WrittenSize(archive));

    const zipfile::Archive back = zipfile::Read(out);
    ASSERT_EQ(back.members.size(), 3u);
    const uint64_t after_offset = (30 + 9 + 10) + (30 + 7 + 20) + kBig;
    const uint64_t offsets[] = {0, 30 + 9 + 10, after_offset};
    // The ZIP64 field's data each directory entry holds: none, both sizes, the offset.
    const std::size_t central_zip64[] = {0, 16, 8};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        const zipfile::Member& m = back.members[i];
        EXPECT_EQ(m.size, archive.members[i].size);
        EXPECT_EQ(m.packed_size, archive.members[i].size);
        EXPECT_EQ(m.local_offset, offsets[i]);
        std::size_t length = 0;
        const bool has_field = zipfile::FindExtraField(m.raw_extra, 1, length) != nullptr;
        EXPECT_EQ(has_field, central_zip64[i] != 0);
        EXPECT_EQ(length, central_zip64[i]);
        EXPECT_EQ(m.version_needed, central_zip64[i] != 0 ? 45 : 20);
        const std::string local = out.At(m.local_offset, 30);
        EXPECT_EQ(Le(local, 28, 2), i == 1 ? 20u : 0u) << "the local ZIP64 field";
        EXPECT_EQ(Le(local, 18, 4), i == 1 ? 0xFFFFFFFFu : 10u);
    }
    const std::string end = out.At(out.Size() - 22 - 20 - 56, 56 + 20 + 22);
    EXPECT_EQ(end.substr(0, 4), "PK\x06\x06");
    EXPECT_EQ(end.substr(56, 4), "PK\x06\x07");
    EXPECT_EQ(Le(end, 56 + 20 + 16, 4), 0xFFFFFFFFu) << "the directory's offset defers";

    const std::string path = HostPath("big.zip");
    out.Save(path);
    const test::RunResult python = test::run(
        {.argv = {"/usr/bin/python3", "-c",
                  "import sys, zipfile\n"
                  "z = zipfile.ZipFile(sys.argv[1])\n"
                  "for i in z.infolist(): print(i.filename, i.file_size, i.header_offset)\n"
                  "print(len(z.read('after.bin')))\n",
                  path}});
    EXPECT_EQ(python.exit_code, 0) << python.err;
    EXPECT_EQ(python.out, "first.bin 10 0\nbig.bin " + std::to_string(kBig) + " 49\nafter.bin 10 " +
                              std::to_string(after_offset) + "\n10\n");
}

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
