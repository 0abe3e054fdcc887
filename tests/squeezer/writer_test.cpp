// writer_test.cpp - TArchiveWriter: archives it writes expand through TSqueezer to what went in.
#include "squeezer/writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/classes.h"
#include "platform/sysutils.h"
#include "squeezer/format.h"
#include "squeezer/squeezer.h"
#include "tests/squeezer/bytes.h"
#include "tests/support/temp_dir.h"

namespace {

// 1997-06-15 13:45:30.
constexpr std::int32_t kDate =
    static_cast<std::int32_t>(((17u << 9 | 6u << 5 | 15u) << 16) | (13u << 11 | 45u << 5 | 15u));

// Seeding with a constant makes this repeatable: two calls with one size return equal bytes, and a
// shorter text is a prefix of a longer one. Tests rely on that when they call it again to get the
// expected content.
Bytes Words(std::size_t size) {
    static const char* const words[] = {"the ",  "archive ", "member ", "setup ",   "wizard ",
                                        "file ", "of ",      "and ",    "data\r\n", "install ",
                                        "disk ", "a ",       "to ",     "Varnel ",  "program "};
    std::mt19937 random(3);
    Bytes out;
    while (out.size() < size) {
        const std::string w = words[random() % std::size(words)];
        out.insert(out.end(), w.begin(), w.end());
    }
    // The loop appends whole words and so can overshoot; the cut gives exactly size bytes, perhaps
    // ending inside a word.
    out.resize(size);
    return out;
}

// Takes the low byte of each draw from a fixed seed, so a second call with the same size rebuilds
// the same data for comparison.
Bytes Random(std::size_t size) {
    std::mt19937 random(11);
    Bytes out(size);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(random());
    return out;
}

// Builds runs of rising length: 300 bytes of 0, 301 of 1, 302 of 2 and so on, with 0x94 standing
// in for the value 7. For 50000 bytes it takes 137 runs, the last one cut short, so b ends at 136
// and 0x94 comes from that substitution alone.
Bytes Runs(std::size_t size) {
    Bytes out;
    for (std::uint8_t b = 0; out.size() < size; ++b)
        out.insert(out.end(), 300u + b, static_cast<std::uint8_t>(b == 7 ? 0x94 : b));
    out.resize(size);
    return out;
}

// Gives each member the same date and attribute, so that tests vary just the name and the data.
// The size passed is the full length of the source.
void Add(TArchiveWriter& writer, const std::string& name, const Bytes& data) {
    TMemoryStream source = StreamOf(data);
    writer.AddStream(name, source, static_cast<std::int64_t>(data.size()), kDate, faArchive);
}

// Scans an archive; the objects are freed before returning.
struct Listed {
    std::string name;
    TCompressedFileInfo info;
};
// Copies each name and info record by value, so the result stays usable after the list and its
// objects are gone.
std::vector<Listed> Scan(TStream& archive) {
    TSqueezer sq;
    TStringList list;
    sq.ScanArchiveStream(archive, list);
    std::vector<Listed> out;
    for (int i = 0; i < list.Count(); ++i)
        out.push_back({list.Strings(i), *static_cast<TCompressedFileInfo*>(list.Objects(i))});
    // This has to come after the copying loop, which reads through the object pointers that the
    // list holds.
    sq.ClearFileList(&list);
    return out;
}

class Writer : public test::TempDirTest {
  protected:
    // Sizes the buffer from the open file and then reads it whole, so a member expanded too long
    // or too short shows up as a difference in the comparison.
    Bytes Content(const std::string& path) const {
        TFileStream in(path, fmOpenRead);
        Bytes bytes(static_cast<std::size_t>(in.Size()));
        in.ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        return bytes;
    }
    // Expands below the test's own directory. The default key of 0 suits archives written without
    // a key; a locked archive needs the key its writer was given.
    void ExpandAll(TStream& archive, std::int32_t key = 0) {
        TSqueezer sq;
        sq.SetTargetPath(dir_);
        sq.Key = key;
        // Members such as "dir\\member.bin" name a directory that does not exist yet in the fresh
        // target.
        sq.MakeDirectories = true;
        sq.ExpandArchiveStream(archive, nullptr);
    }
};

TEST_F(Writer, RoundTripsEveryMethodThroughTheComponent) {
    struct Data {
        const char* what;
        Bytes bytes;
        bool rle_smaller, lzh_smaller;  // whether coding makes it smaller
    };
    const Data data[] = {
        {"empty", {}, false, false},
        {"one byte", {0x94}, false, false},
        {"text", Words(20000), false, true},
        {"long runs", Runs(50000), true, true},
        {"random", Random(100000), false, false},
        {"text over 64 KiB", Words(200000), false, true},
        {"text over 1 MiB", Words(1'300'000), false, true},
    };
    for (const std::uint8_t method : {kMethodNone, kMethodRle, kMethodLzh}) {
        for (const auto& d : data) {
            SCOPED_TRACE(std::string(d.what) + " method " + std::to_string(method));
            TMemoryStream archive;
            TArchiveWriter writer(archive, method);
            Add(writer, "dir\\member.bin", d.bytes);
            // A second, tiny member shows that the reader finds the next header after whatever
            // form the first member was stored in.
            Add(writer, "after.txt", {'o', 'k'});
            EXPECT_EQ(writer.Count(), 2);
            // The total counts expanded bytes, not stored ones: the 20000 bytes of text give 20002
            // under each method.
            EXPECT_EQ(writer.TotalSize(), static_cast<std::int32_t>(d.bytes.size() + 2));

            const auto listed = Scan(archive);
            ASSERT_EQ(listed.size(), 2u);
            const auto& info = listed[0].info;
            // The method asked for is only a wish, since a member it does not shrink is stored
            // plain. Text written with kMethodRle is therefore expected as kMethodNone, while the
            // long runs stay coded under both coding methods.
            const bool coded =
                (method == kMethodRle && d.rle_smaller) || (method == kMethodLzh && d.lzh_smaller);
            EXPECT_EQ(info.MethodCode, coded ? method : kMethodNone) << "stored when not smaller";
            if (coded) {
                EXPECT_LT(info.StoredSize, static_cast<std::int32_t>(d.bytes.size()));
            }
            EXPECT_EQ(info.ExpandedSize, static_cast<std::int32_t>(d.bytes.size()));

            ExpandAll(archive);
            EXPECT_TRUE(Content(Path("dir\\member.bin")) == d.bytes);
            EXPECT_EQ(Content(Path("after.txt")), (Bytes{'o', 'k'}));
            EXPECT_EQ(FileAge(Path("dir\\member.bin")), kDate);
        }
    }
}

TEST_F(Writer, LzhCompressesTextClearlyBetterThanRle) {
    const Bytes text = Words(100000);
    // Indexed by method code, so both codes in the loop must be below 3.
    std::int32_t stored[3] = {};
    for (const std::uint8_t method : {kMethodRle, kMethodLzh}) {
        TMemoryStream archive;
        TArchiveWriter writer(archive, method);
        Add(writer, "t", text);
        stored[method] = Scan(archive)[0].info.StoredSize;
    }
    // If RLE leaves the 100000 bytes of text as they are, LZH has to get below 50000.
    EXPECT_LT(stored[kMethodLzh] * 2, stored[kMethodRle]);
}

TEST_F(Writer, HeadersCarryMethodTotalAndLock) {
    struct Case {
        std::uint8_t method;
        std::int32_t key;
        const char* id;
        std::int32_t lock_flag;
    };
    // The keys cover zero, positive and negative. A negative key leaves the archive's lock flag at
    // 0, yet its members are still reported as locked, as the loop over the scan checks.
    const Case cases[] = {
        {kMethodNone, 0, "NON", 0},
        {kMethodRle, 5, "RLE", 1},
        {kMethodLzh, -5, "LZH", 0},
    };
    const Bytes abc = {'a', 'b', 'c'};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        TMemoryStream archive;
        TArchiveWriter writer(archive, c.method, c.key);
        Add(writer, "abc", abc);
        Add(writer, "abc2", abc);
        TArchiveHeaderBytes bytes;
        // Writing has moved the position on, and the archive header is at the very start.
        archive.SetPosition(0);
        archive.ReadBuffer(bytes.data(), kArchiveHeaderSize);
        const TArchiveHeader header = DecodeArchiveHeader(bytes);
        EXPECT_EQ(header.Signature, kArchiveSignature);
        EXPECT_EQ(MethodIdString(header), c.id);
        EXPECT_EQ(header.TotalSize, 6);
        EXPECT_EQ(header.ArchiveType, caMulti);
        EXPECT_EQ(header.LockFlag, c.lock_flag);
        for (const auto& m : Scan(archive)) {
            EXPECT_EQ(m.info.Locked, c.key != 0);
            // The checksum is the byte sum plus the key: 97 + 98 + 99 = 294 = 0x126, so key 5
            // gives 0x12b and key -5 gives 0x121. Unsigned arithmetic lets the negative key wrap
            // around instead of overflowing.
            EXPECT_EQ(static_cast<std::uint32_t>(m.info.Checksum),
                      0x126u + static_cast<std::uint32_t>(c.key));
        }
    }
}

TEST_F(Writer, LockedMembersOpenOnlyWithTheirKey) {
    struct Case {
        std::int32_t key;
        bool ok;
    };
    // Having no key must fail as well as having a wrong one, and 1235 shows that a key off by one
    // is enough to be refused.
    const Case cases[] = {{0, false}, {1234, true}, {1235, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        TMemoryStream archive;
        TArchiveWriter writer(archive, kMethodLzh, 1234);
        // Random data stays coded when locked, so the checksum test sees the key.
        Add(writer, "random.bin", Random(5000));
        // Without a key the same kind of data would be stored plain, and then no checksum would be
        // tested and a wrong key would go unnoticed.
        EXPECT_EQ(Scan(archive)[0].info.MethodCode, kMethodLzh);
        TSqueezer sq;
        sq.Key = c.key;
        if (c.ok)
            EXPECT_EQ(sq.TestArchiveStream(archive), 1);
        else
            EXPECT_THROW(sq.TestArchiveStream(archive), EInvalidKey);
    }
}

TEST_F(Writer, AddFileKeepsDateAndAttributes) {
    {
        // The inner scope closes the file before its attributes are changed and before the writer
        // opens it.
        TFileStream out(Path("ro.txt"), fmCreate);
        out.WriteBuffer("read only", 9);
        // The date is set after the write, because writing later would move it to the present.
        FileSetDate(out.Handle(), kDate);
    }
    ASSERT_EQ(FileSetAttr(Path("ro.txt"), faReadOnly | faArchive), 0);
    TMemoryStream archive;
    TArchiveWriter writer(archive, kMethodLzh);
    // The member gets a name other than the source's, so that expanding into the same directory
    // makes a new file and does not run into the read-only original.
    writer.AddFile("copy.txt", Path("ro.txt"));
    const auto listed = Scan(archive);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].info.FileDate, kDate);
    EXPECT_EQ(listed[0].info.FileAttr, faReadOnly | faArchive);
    ExpandAll(archive);
    EXPECT_EQ(Content(Path("copy.txt")), (Bytes{'r', 'e', 'a', 'd', ' ', 'o', 'n', 'l', 'y'}));
    EXPECT_EQ(FileAge(Path("copy.txt")), kDate);
    EXPECT_EQ(FileGetAttr(Path("copy.txt")), faReadOnly | faArchive);
}

// Members of size 0 behind the last non-empty one used to be dropped by the
// stop rule of expansion.
TEST_F(Writer, EmptyFilesAtTheEndOfAnArchiveAreExpanded) {
    TMemoryStream archive;
    TArchiveWriter writer(archive, kMethodLzh);
    Add(writer, "a.txt", Words(100));
    Add(writer, "empty1", {});
    // This one also needs its directory made, although it has no data to write there.
    Add(writer, "sub\\empty2", {});
    ExpandAll(archive);
    EXPECT_EQ(Content(Path("a.txt")).size(), 100u);
    EXPECT_TRUE(FileExists(Path("empty1")));
    EXPECT_TRUE(FileExists(Path("sub\\empty2")));
}

// A reader that follows the format stops once the members passed reach
// TotalSize, so empty members behind the last one with data were lost to it.
TEST_F(Writer, EmptyMembersGoFirstSoThatAReaderStoppingAtTotalSizeSeesThem) {
    for (const std::int32_t key : {0, 99}) {
        SCOPED_TRACE("key " + std::to_string(key));
        TMemoryStream archive;
        TArchiveWriter writer(archive, kMethodLzh, key);
        Add(writer, "a.txt", Words(100));
        Add(writer, "empty1", {});
        Add(writer, "big.bin", Random(200000));  // moved in several pieces
        Add(writer, "sub\\empty2", {});
        EXPECT_EQ(writer.Count(), 4);
        const auto listed = Scan(archive);
        std::vector<std::string> order;
        std::int64_t total = 0;
        for (const auto& m : listed) {
            // Plays the reader that stops at the total of 200100. The empty members add 0, "a.txt"
            // brings the sum to 100 and "big.bin" to 200100. In the order of adding, the loop
            // would end before "sub\\empty2".
            if (total >= writer.TotalSize())
                break;
            order.push_back(m.name);
            total += m.info.ExpandedSize;
        }
        // Within the empty members and within those with data, the order of adding is kept.
        EXPECT_EQ(order, (std::vector<std::string>{"empty1", "sub\\empty2", "a.txt", "big.bin"}));
        for (const auto& m : listed) {
            SCOPED_TRACE(m.name);
            const bool empty = m.info.ExpandedSize == 0;
            EXPECT_EQ(m.info.Locked, key != 0 && !empty) << "an empty member has nothing to lock";
            if (empty) {
                // The key is not added here, unlike in members with data, so the checksum is 0 for
                // key 99 too.
                EXPECT_EQ(m.info.Checksum, 0);
                EXPECT_EQ(m.info.StoredSize, 0);
            }
        }
        ExpandAll(archive, key);
        EXPECT_TRUE(Content(Path("big.bin")) == Random(200000));
        EXPECT_EQ(Content(Path("a.txt")), Words(100));
        EXPECT_TRUE(FileExists(Path("empty1")));
        EXPECT_TRUE(FileExists(Path("sub\\empty2")));
    }
}

TEST_F(Writer, RefusesWhatTheFormatCannotHold) {
    EXPECT_THROW(
        {
            TMemoryStream archive;
            TArchiveWriter writer(archive, kMethodCustom);
        },
        EArchiveWriteError);
    EXPECT_THROW(
        {
            TMemoryStream archive;
            TArchiveWriter writer(archive, kMethodNone, 5);
        },
        EArchiveWriteError)
        << "a reader tests no checksum, and so no key, of stored members";
    TMemoryStream archive;
    TArchiveWriter writer(archive, kMethodRle);
    EXPECT_THROW(Add(writer, std::string(256, 'n'), {1}), EArchiveWriteError);
    // 255 bytes is the longest name accepted, and the writer still works after refusing the longer
    // one.
    Add(writer, std::string(255, 'n'), {1});
    TMemoryStream short_source = StreamOf({1, 2, 3});
    // The source holds 3 bytes where 4 are announced, so the read fails rather than the write.
    EXPECT_THROW(writer.AddStream("short", short_source, 4, kDate, 0), EReadError);
    TMemoryStream empty;
    // The source is empty, yet the error is not EReadError: the size is checked before anything is
    // read. The byte already added makes the total at least 2147483648.
    EXPECT_THROW(writer.AddStream("huge", empty, 2147483647, kDate, 0), EArchiveWriteError)
        << "the total would pass 2147483647";
}

}  // namespace
