// squeezer_test.cpp - TSqueezer: headers, method recognition, listing, expansion and its
// file-system rules.
//
// Archives are put together byte by byte here, so that each test shows the
// header fields it depends on; the stored data of RLE and LZH members are
// streams whose expansion is known.
#include "squeezer/squeezer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/classes.h"
#include "platform/sysutils.h"
#include "squeezer/format.h"
#include "tests/squeezer/bytes.h"
#include "tests/support/temp_dir.h"

namespace {

// 1997-06-15 13:45:30.
constexpr std::int32_t kDate =
    static_cast<std::int32_t>(((17u << 9 | 6u << 5 | 15u) << 16) | (13u << 11 | 45u << 5 | 15u));

// One member as the tests describe it, turned into bytes by Append. The fields are independent, so
// a test can combine a checksum, size or method that do not belong together; the defaults describe
// an unlocked, empty, stored member.
struct Member {
    std::string name;
    Bytes stored;
    std::int32_t expanded_size = 0;
    std::uint8_t method = kMethodNone;
    std::uint32_t checksum = 0;
    std::int32_t lock = 0;
    std::uint16_t attr = faArchive;
    std::int32_t date = kDate;
    std::optional<std::int32_t> stored_size_field;  // a StoredSize that differs from the data
};

// Sets the fields that describe the data. Lock, attributes and date keep the defaults of Member,
// and callers change them afterwards where a test needs it.
Member Coded(const std::string& name, const Bytes& stored, std::int32_t expanded_size,
             std::uint8_t method, std::uint32_t checksum) {
    Member m;
    m.name = name;
    m.stored = stored;
    m.expanded_size = expanded_size;
    m.method = method;
    m.checksum = checksum;
    return m;
}

// A member stored as is, with its true checksum.
Member Stored(const std::string& name, const std::string& content) {
    // Stored data is its own expansion, so both sizes are the length of the content. The checksum
    // is the plain sum of the bytes, for example 532 for "hello".
    const Bytes data = Text(content);
    return Coded(name, data, static_cast<std::int32_t>(data.size()), kMethodNone, Sum(data));
}

// A run-length member of text without the escape byte 0x94, which is stored as itself.
Member Rle(const std::string& name, const std::string& content) {
    // Only the method code differs from a stored member: without the escape byte the coded form
    // equals the text, and sizes and checksum stay right. Content with 0x94 in it must not be
    // passed here.
    Member m = Stored(name, content);
    m.method = kMethodRle;
    return m;
}

// An LZH member holding "abc".
Member LzhAbc(const std::string& name) {
    // The four bytes are the coded form of three. The checksum belongs to the expanded text: 0x61
    // + 0x62 + 0x63 = 0x126.
    return Coded(name, {0xF6, 0xFB, 0xBD, 0xE0}, 3, kMethodLzh, 0x126);
}

// The archive type is a parameter so that tests can write types the reader has to refuse; caMulti
// is the one it accepts.
Bytes ArchiveHeaderBytes(const std::string& id, std::int32_t total, std::uint8_t type = caMulti) {
    TArchiveHeader h;
    h.MethodID = MethodIdField(id);
    h.TotalSize = total;
    h.ArchiveType = type;
    const auto bytes = EncodeArchiveHeader(h);
    return Bytes(bytes.begin(), bytes.end());
}

// Writes header, name and stored data in the order the reader expects. StoredSize may be
// overridden while the real data is still appended, which lets a header claim a length that its
// data does not have. Names above 255 characters are written with their true length, so that the
// reader meets the excess.
void Append(Bytes& out, const Member& m) {
    TMemberHeader h;
    h.NameLength = static_cast<std::uint16_t>(m.name.size());
    h.FileDate = m.date;
    h.FileAttr = m.attr;
    h.ExpandedSize = m.expanded_size;
    h.StoredSize = m.stored_size_field.value_or(static_cast<std::int32_t>(m.stored.size()));
    h.MethodCode = m.method;
    h.Checksum = m.checksum;
    h.LockValue = m.lock;
    const auto bytes = EncodeMemberHeader(h);
    out.insert(out.end(), bytes.begin(), bytes.end());
    out.insert(out.end(), m.name.begin(), m.name.end());
    out.insert(out.end(), m.stored.begin(), m.stored.end());
}

// An archive whose TotalSize is the sum of its members' expanded sizes unless given.
Bytes Archive(const std::vector<Member>& members, const std::string& id = "LZH",
              std::optional<std::int32_t> total_size = std::nullopt) {
    // Expansion stops once TotalSize is reached, so the true sum is the normal case. A test passes
    // its own total when another rule is to end the walk, or when the total itself is under test.
    std::int32_t total = 0;
    for (const auto& m : members)
        total += m.expanded_size;
    Bytes out = ArchiveHeaderBytes(id, total_size.value_or(total));
    for (const auto& m : members)
        Append(out, m);
    return out;
}

// Opens the internal operations to the tests and sets the free space the
// disk-space check sees.
class TestSqueezer : public TSqueezer {
  public:
    using TSqueezer::ExpandMember;
    using TSqueezer::ForceDirectoryPath;
    using TSqueezer::FreeSpaceFor;
    using TSqueezer::IsDirectory;
    using TSqueezer::ReadArchiveHeader;
    using TSqueezer::ReadMemberHeader;
    using TSqueezer::RecognizeMethod;

    // Without a value the real free space is asked for; -1 stands for a drive whose free space is
    // unknown.
    std::optional<std::int64_t> drive_free;
    // The path of the latest question, kept to show that the component passes the output path on
    // unchanged.
    std::string asked_path;

  protected:
    std::int64_t PathFreeBytes(const std::string& path) override {
        asked_path = path;
        return drive_free ? *drive_free : TSqueezer::PathFreeBytes(path);
    }
};

// Frees the scanned objects of a list when the test ends.
class ScannedList : public TStringList {
  public:
    // A temporary squeezer is enough, because the scanned objects hang on the list and not on the
    // squeezer that scanned them. Entries without an object, such as names added by hand, pass
    // through here as well.
    ~ScannedList() override { TSqueezer().ClearFileList(this); }
};

// A selection list of names.
TStringList Select(const std::vector<std::string>& names) {
    // Expansion reads the list as the selection of member names and replaces it with the paths it
    // wrote, so tests build a new one for each run.
    TStringList list;
    for (const auto& n : names)
        list.Add(n);
    return list;
}

std::vector<std::string> Names(const TStrings& list) {
    std::vector<std::string> names;
    for (int i = 0; i < list.Count(); ++i)
        names.push_back(list.Strings(i));
    return names;
}

// --- Headers -----------------------------------------------------------------------

TEST(ArchiveHeader, EncodesTheDocumentedBytes) {
    // Five signature bytes, the three letters of the method, TotalSize in little-endian order
    // (1000 = 0x3E8, so E8 03 00 00), the archive type 1 and eight zero bytes: 21 in all.
    const Bytes expected = {0x51, 0x56, 0x41, 0x52, 0x1A, 0x4C, 0x5A, 0x48, 0xE8, 0x03, 0x00,
                            0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(ArchiveHeaderBytes("LZH", 1000), expected);
}

// A stream too short for a header counts as a new, empty archive and not as an error. The 0xEE
// bytes would fail the signature check if they were read as a header. The lock flag follows the
// key, but only a positive one sets it: 7 gives 1, -7 gives 0.
TEST(ArchiveHeader, StreamsOfTwentyBytesOrLessHoldAnEmptyArchive) {
    for (std::int32_t key : {0, 7, -7}) {
        for (std::size_t size = 0; size <= 20; ++size) {
            SCOPED_TRACE("size " + std::to_string(size) + " key " + std::to_string(key));
            TestSqueezer sq;
            sq.Key = key;
            TMemoryStream s = StreamOf(Bytes(size, 0xEE));
            TArchiveHeader h;
            // TotalSize and the method id start with values of their own, so the checks below show
            // that the call replaces them.
            h.TotalSize = 99;
            std::string id = "x";
            sq.ReadArchiveHeader(s, h, id);
            EXPECT_EQ(h.TotalSize, 0);
            EXPECT_EQ(h.ArchiveType, caMulti);
            EXPECT_EQ(h.Signature, kArchiveSignature);
            EXPECT_EQ(h.LockFlag, key > 0 ? 1 : 0);
            EXPECT_EQ(id.size(), 3u);
        }
    }
}

// The header is read and nothing behind it. The following member read then finds the end of the
// stream and reports that there is no member, without an exception.
TEST(ArchiveHeader, ValidHeaderLeavesTheStreamAtTheFirstMember) {
    TestSqueezer sq;
    TMemoryStream s = StreamOf(ArchiveHeaderBytes("LZH", 0));
    TArchiveHeader h;
    std::string id;
    sq.ReadArchiveHeader(s, h, id);
    EXPECT_EQ(id, "LZH");
    EXPECT_EQ(s.Position(), kArchiveHeaderSize);
    TMemberHeader m;
    std::string name;
    EXPECT_FALSE(sq.ReadMemberHeader(s, m, name));
}

TEST(ArchiveHeader, RejectsSignatureTypeAndMethodInThatOrder) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::string message;
    };
    // Both the signature and the type are wrong here, so the message shows which check comes
    // first. Index 4 is the last signature byte.
    Bytes bad_signature = ArchiveHeaderBytes("LZH", 0, 0);
    bad_signature[4] = 0x1B;
    Bytes no_type = ArchiveHeaderBytes("LZH", 0, 0);
    const Case cases[] = {
        {"signature before type", bad_signature, "Can't recognize compressed file header"},
        {"type 0", no_type, "Archive type must be caMulti"},
        {"type 2", ArchiveHeaderBytes("LZH", 0, 2), "Archive type must be caMulti"},
        {"lower-case id", ArchiveHeaderBytes("lzh", 0),
         "Unrecognized compression method in header"},
        {"custom id without OnExpand", ArchiveHeaderBytes("CUS", 0),
         "Unrecognized compression method in header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestSqueezer sq;
        TMemoryStream s = StreamOf(c.bytes);
        TArchiveHeader h;
        std::string id;
        // The messages are compared in full, because they tell which of the checks refused the
        // header; an exception of the right kind from the wrong check would not do.
        try {
            sq.ReadArchiveHeader(s, h, id);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

// A header that cannot start a member gives false and no exception. The stream position shows how
// far the reader went: a whole header of "a.txt" ends at 25 + 5 = 30, while a refused header
// leaves it at 25, before the name.
TEST(MemberHeader, ReadsOrEndsTheMemberList) {
    struct Case {
        const char* what;
        Bytes bytes;
        bool ok;
        std::int64_t position;  // where the stream is left
    };
    Bytes one;
    Append(one, Stored("a.txt", "hi"));
    Bytes empty_name;
    Append(empty_name, Stored("", ""));
    Bytes long_name;
    Append(long_name, Stored(std::string(255, 'n'), ""));
    // NameLength is the first field, low byte first, so 00 01 reads as 256, one more than a name
    // may have.
    Bytes too_long = long_name;
    too_long[0] = 0x00;  // NameLength 256
    too_long[1] = 0x01;
    // Bytes 12 to 15 hold StoredSize, which becomes -1. ExpandedSize lies in bytes 8 to 11, so
    // setting only the top byte to 0x80 below is enough to make it negative.
    Bytes negative_stored = one;
    negative_stored[12] = negative_stored[13] = negative_stored[14] = negative_stored[15] = 0xFF;
    Bytes negative_expanded = one;
    negative_expanded[11] = 0x80;
    const Case cases[] = {
        {"whole header and name", one, true, 30},
        {"empty name", empty_name, true, 25},
        {"name of 255", long_name, true, 280},
        {"24 header bytes", Bytes(one.begin(), one.begin() + 24), false, 24},
        {"name cut short", Bytes(one.begin(), one.begin() + 28), false, 28},
        {"name length 256 is not read", too_long, false, 25},
        {"negative stored size", negative_stored, false, 25},
        {"negative expanded size", negative_expanded, false, 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestSqueezer sq;
        TMemoryStream s = StreamOf(c.bytes);
        TMemberHeader h;
        std::string name;
        EXPECT_EQ(sq.ReadMemberHeader(s, h, name), c.ok);
        EXPECT_EQ(s.Position(), c.position);
    }
}

// The values reach into the top bits, so a field read with the wrong width, sign or byte order
// shows. The checksum must stay unsigned, while size and lock value must come back negative.
TEST(MemberHeader, DecodesEveryField) {
    Bytes bytes;
    Member m = Coded("x", {1, 2}, -0x7654321, kMethodLzh, 0xFEDCBA98u);
    m.lock = -1;
    m.attr = 0x21;
    Append(bytes, m);
    TestSqueezer sq;
    TMemoryStream s = StreamOf(bytes);
    TMemberHeader h;
    std::string name;
    // A negative expanded size ends the list; the fields are decoded all the same.
    EXPECT_FALSE(sq.ReadMemberHeader(s, h, name));
    EXPECT_EQ(h.NameLength, 1);
    EXPECT_EQ(h.FileDate, kDate);
    EXPECT_EQ(h.FileAttr, 0x21);
    EXPECT_EQ(h.ExpandedSize, -0x7654321);
    EXPECT_EQ(h.StoredSize, 2);
    EXPECT_EQ(h.MethodCode, 2);
    EXPECT_EQ(h.Checksum, 0xFEDCBA98u);
    EXPECT_EQ(h.LockValue, -1);
}

// --- Method recognition ----------------------------------------------------------------

TEST(RecognizeMethod, FixedIdsThenCustomOnesThroughTheEvents) {
    // kNone installs no OnRecognize handler, kRefuse installs one that answers no, and kAccept one
    // that answers yes.
    enum Recognize { kNone, kRefuse, kAccept };
    struct Case {
        const char* id;
        bool on_expand;
        Recognize on_recognize;
        int expected;  // -1: EUnrecognizedCompressionMethod
        bool asked;    // OnRecognize was called
    };
    // Custom methods need OnExpand, and without it OnRecognize is not even asked. "CUS" is then
    // method 3 at once, while other unknown ids depend on the handler's answer. "NON" is offered
    // to the handler too and falls back to 0 when refused; "LZH" keeps its code 2 without a
    // question.
    const Case cases[] = {
        {"NON", false, kNone, 0, false},    {"RLE", false, kNone, 1, false},
        {"LZH", false, kNone, 2, false},    {"lzh", false, kNone, -1, false},
        {"CUS", false, kAccept, -1, false}, {"CUS", true, kNone, 3, false},
        {"XYZ", true, kNone, -1, false},    {"XYZ", true, kRefuse, -1, true},
        {"XYZ", true, kAccept, 3, true},    {"NON", true, kAccept, 3, true},
        {"NON", true, kRefuse, 0, true},    {"NON", false, kAccept, 0, false},
        {"LZH", true, kAccept, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + (c.on_expand ? " with OnExpand" : "") + " recognize " +
                     std::to_string(c.on_recognize));
        TestSqueezer sq;
        bool asked = false;
        // The handler does nothing, as only its presence matters for recognition.
        if (c.on_expand)
            sq.OnExpand = TExpandEvent([](TStream&, TStream&, std::int32_t, std::int32_t,
                                          const std::string&, std::int32_t&) {});
        // The flag must arrive as false, so a handler that leaves it alone refuses the id. The
        // asked variable records the call itself, which the returned method code would not show
        // for a refusal.
        if (c.on_recognize != kNone)
            sq.OnRecognize = TRecognizeEvent([&](const std::string& id, bool& recognized) {
                EXPECT_EQ(id, c.id);
                EXPECT_FALSE(recognized);
                asked = true;
                recognized = c.on_recognize == kAccept;
            });
        if (c.expected < 0)
            EXPECT_THROW(sq.RecognizeMethod(c.id), EUnrecognizedCompressionMethod);
        else
            EXPECT_EQ(sq.RecognizeMethod(c.id), c.expected);
        EXPECT_EQ(asked, c.asked);
    }
}

// --- Listing -----------------------------------------------------------------------

TEST(Scan, StreamsShorterThan46BytesAddNothing) {
    // 46 bytes are the least an archive with a member can have: 21 for the archive header, 25 for
    // the member header, and an empty name and no data.
    Bytes valid = Archive({Stored("", "")});
    ASSERT_EQ(valid.size(), 46u);
    struct Case {
        const char* what;
        Bytes bytes;
        int count;
    };
    const Case cases[] = {
        {"45 bytes of garbage", Bytes(45, 0x33), 0},
        {"45 bytes of an archive", Bytes(valid.begin(), valid.end() - 1), 0},
        {"46 bytes: one empty member", valid, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TSqueezer sq;
        ScannedList list;
        // An entry already in the list must survive, since a scan adds to the list and does not
        // clear it; hence the 1 + in the expected count.
        list.Add("kept");
        TMemoryStream s = StreamOf(c.bytes);
        sq.ScanArchiveStream(s, list);
        EXPECT_EQ(list.Count(), 1 + c.count);
    }
}

TEST(Scan, ListsEveryMemberWithItsHeaderFields) {
    // The checksum is raised by 77, as a lock with key 77 would do it. The listing must show the
    // raw field, because a scan knows no key. A lock value of -1, in the next member, does not
    // count as locked.
    Member locked = Rle("LOCKED.TXT", "secret");
    locked.lock = 1;
    locked.checksum += 77;
    Member not_locked = Stored("dir\\minus.txt", "x");
    not_locked.lock = -1;
    not_locked.attr = 0x23;
    const Bytes bytes = Archive({Stored("a.txt", "hello"), locked, not_locked, LzhAbc("abc")});
    TSqueezer sq;
    ScannedList list;
    TMemoryStream s = StreamOf(bytes);
    sq.ScanArchiveStream(s, list);
    ASSERT_EQ(Names(list),
              (std::vector<std::string>{"a.txt", "LOCKED.TXT", "dir\\minus.txt", "abc"}));
    struct Expected {
        std::int32_t offset, expanded, stored;
        std::uint8_t method;
        std::uint32_t checksum;
        bool locked;
        std::uint16_t attr;
    };
    // Each offset is that of the member's header: the archive header, then 25 bytes and the name
    // and data lengths of every member before it. They come to 21, 56, 97 and 136; the step from
    // 56 to 97 is 25 + 10 for "LOCKED.TXT" + 6 for its data.
    const Expected expected[] = {
        {21, 5, 5, kMethodNone, 532, false, faArchive},
        {21 + 25 + 5 + 5, 6, 6, kMethodRle, 646 + 77, true, faArchive},
        {21 + 2 * 25 + 10 + 16, 1, 1, kMethodNone, 120, false, 0x23},
        {21 + 3 * 25 + 10 + 16 + 14, 3, 4, kMethodLzh, 0x126, false, faArchive},
    };
    for (int i = 0; i < list.Count(); ++i) {
        SCOPED_TRACE(list.Strings(i));
        // The list holds its objects by a base type. The dynamic cast checks that the scan really
        // attached file information before the fields are read.
        const auto* info = dynamic_cast<const TCompressedFileInfo*>(list.Objects(i));
        ASSERT_NE(info, nullptr);
        const auto& e = expected[i];
        EXPECT_EQ(info->HeaderOffset, e.offset);
        EXPECT_EQ(info->ExpandedSize, e.expanded);
        EXPECT_EQ(info->StoredSize, e.stored);
        EXPECT_EQ(info->MethodCode, e.method);
        EXPECT_EQ(static_cast<std::uint32_t>(info->Checksum), e.checksum);
        EXPECT_EQ(info->Locked, e.locked);
        EXPECT_EQ(info->FileAttr, e.attr);
        EXPECT_EQ(info->FileDate, kDate);
    }
}

// Two kinds of ending: a header that breaks a rule is not listed itself, so only "first" remains,
// while a member whose data runs past the end is still listed and only the ones behind it are
// lost.
TEST(Scan, EndsTheListAtHeadersThatCannotStartAMember) {
    struct Case {
        const char* what;
        Member last;  // appended behind a regular member, then another regular member
        int count;
    };
    Member long_name = Stored(std::string(300, 'n'), "");
    Member negative = Stored("back.txt", "");
    // Following this size would move the walk backwards, so that it could read the same bytes
    // again as headers. Refusing negative sizes keeps each step going forward.
    negative.stored_size_field = -1;  // one byte back, onto its own header
    Member past_end = Stored("past.txt", "");
    past_end.stored_size_field = 65536;
    const Case cases[] = {
        {"name length above 255", long_name, 1},
        {"negative stored size", negative, 1},
        {"stored data running past the end", past_end, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = Archive({Stored("first", "1")});
        Append(bytes, c.last);
        Append(bytes, Stored("after", "2"));
        TSqueezer sq;
        ScannedList list;
        TMemoryStream s = StreamOf(bytes);
        sq.ScanArchiveStream(s, list);
        EXPECT_EQ(list.Count(), c.count);
    }
}

// TotalSize is 1 and is used up by "a", yet "behind" is listed. Expansion differs here: it stops
// at TotalSize when the next member carries data.
TEST(Scan, IgnoresTotalSizeAndListsDataBehindTheArchive) {
    Bytes bytes = Archive({Stored("a", "1")});
    Append(bytes, Stored("behind", "2"));
    TSqueezer sq;
    ScannedList list;
    TMemoryStream s = StreamOf(bytes);
    sq.ScanArchiveStream(s, list);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"a", "behind"}));
}

TEST(Scan, HeaderErrorsPropagateAndLeaveTheListAlone) {
    Bytes bytes = Archive({Stored("a", "1")});
    // Breaks the first signature byte. The exception must come before anything is added.
    bytes[0] = 'X';
    TSqueezer sq;
    ScannedList list;
    TMemoryStream s = StreamOf(bytes);
    EXPECT_THROW(sq.ScanArchiveStream(s, list), EInvalidHeader);
    EXPECT_EQ(list.Count(), 0);
}

TEST(ClearFileList, IgnoresNullAndFreesWhatTheScanAttached) {
    TSqueezer sq;
    sq.ClearFileList(nullptr);
    // A plain list, not a ScannedList, because the call that frees the objects is itself under
    // test.
    TStringList list;
    TMemoryStream s = StreamOf(Archive({Stored("a", "1"), Stored("b", "2")}));
    sq.ScanArchiveStream(s, list);
    ASSERT_EQ(list.Count(), 2);
    // LeakSanitizer reports the objects if they are not freed here.
    sq.ClearFileList(&list);
    EXPECT_EQ(list.Count(), 0);
}

// --- Expansion into files ------------------------------------------------------------

class Expand : public test::TempDirTest {
  protected:
    void SetUp() override {
        // The base class comes first, as it provides the directory that becomes the target path.
        test::TempDirTest::SetUp();
        sq_.SetTargetPath(dir_);
    }
    // Empties the target directory between the cases of a table.
    void ClearDir() const {
        std::error_code error;
        // remove_all deletes a symbolic link itself and does not follow it, so the link tests can
        // clear the directory without reaching through their links. Errors are ignored here; a
        // leftover would show in the case that follows.
        for (const auto& entry : std::filesystem::directory_iterator(dir_, error))
            std::filesystem::remove_all(entry.path(), error);
    }

    static std::string Content(const std::string& path) {
        TFileStream in(path, fmOpenRead);
        std::string s(static_cast<std::size_t>(in.Size()), '\0');
        in.ReadBuffer(s.data(), static_cast<std::int64_t>(s.size()));
        return s;
    }
    static void Write(const std::string& path, const std::string& content) {
        TFileStream out(path, fmCreate);
        out.WriteBuffer(content.data(), static_cast<std::int64_t>(content.size()));
    }
    // The names in the target directory, sorted.
    std::vector<std::string> Files() const {
        // FindFirst and FindNext give 0 as long as there is an entry. The order of a directory is
        // not fixed, so the names are sorted, and callers compare with a sorted list.
        std::vector<std::string> names;
        TSearchRec rec;
        for (int r = FindFirst(Path("*"), faAnyFile, rec); r == 0; r = FindNext(rec))
            if (rec.Name != "." && rec.Name != "..")
                names.push_back(rec.Name);
        FindClose(rec);
        std::sort(names.begin(), names.end());
        return names;
    }
    // The list works both ways: it selects members on entry and holds the written paths on return.
    // Without a list every member is expanded.
    void ExpandBytes(const Bytes& bytes, TStrings* list = nullptr) {
        TMemoryStream s = StreamOf(bytes);
        sq_.ExpandArchiveStream(s, list);
    }

    // Shared by all cases of a test, so a handler, key or option set in one case stays in force
    // for the next unless it is set again.
    TestSqueezer sq_;
};

// One member for each built-in method. The list goes in with member names and comes back with full
// paths, in archive order.
TEST_F(Expand, WritesEveryMethodWithDateAndAttributes) {
    Member read_only = Rle("ro.txt", "read only");
    read_only.attr = faReadOnly | faArchive;
    TStringList written = Select({"a.txt", "ro.txt", "abc.txt"});
    ExpandBytes(Archive({Stored("a.txt", "hello"), read_only, LzhAbc("abc.txt")}), &written);
    EXPECT_EQ(Content(Path("a.txt")), "hello");
    EXPECT_EQ(Content(Path("ro.txt")), "read only");
    EXPECT_EQ(Content(Path("abc.txt")), "abc");
    EXPECT_EQ(FileAge(Path("a.txt")), kDate);
    EXPECT_EQ(FileAge(Path("abc.txt")), kDate);
    EXPECT_EQ(FileGetAttr(Path("ro.txt")), faReadOnly | faArchive);
    EXPECT_EQ(FileGetAttr(Path("a.txt")), faArchive);
    EXPECT_EQ(Names(written),
              (std::vector<std::string>{dir_ + "\\a.txt", dir_ + "\\ro.txt", dir_ + "\\abc.txt"}));
}

TEST_F(Expand, ReplacesAnExistingFile) {
    // The old content is longer than the new, so a file that was overwritten but not shortened
    // would keep a tail and fail the comparison.
    Write(Path("a.txt"), "a much longer old content");
    ExpandBytes(Archive({Stored("a.txt", "new")}));
    EXPECT_EQ(Content(Path("a.txt")), "new");
}

TEST_F(Expand, SelectionListMatchesWholeNamesFoldingOnlyAToZ) {
    // "letter.doc" matches "LETTER.DOC" but not "old\\letter.doc", because the whole stored name
    // counts and not only its last part. The bytes 0xC4 and 0xE4 are a pair of upper and lower
    // case in some code pages; they are not folded, so only the name with 0xE4 is selected.
    TStringList list;
    list.Add("letter.doc");
    list.Add("\xE4.txt");
    ExpandBytes(Archive({Stored("LETTER.DOC", "1"), Stored("old\\letter.doc", "2"),
                         Stored("\xC4.TXT", "3"), Stored("\xE4.TXT", "4")}),
                &list);
    EXPECT_EQ(Names(list), (std::vector<std::string>{Path("LETTER.DOC"), Path("\xE4.TXT")}));
    EXPECT_EQ(Content(Path("LETTER.DOC")), "1");
    EXPECT_FALSE(FileExists(Path("old\\letter.doc")));
    // A host may fold the case of \xC4 and \xE4 in file names; the list shows what was written.
    EXPECT_EQ(Content(Path("\xE4.TXT")), "4");
}

// The handler may change the path it is given: empty skips the member, "*" ends the run, and
// another path becomes the output file. It sees the complete output path, target included, and not
// the stored name.
TEST_F(Expand, CheckFileSeesOutputPathsInArchiveOrderAndMaySkipOrStop) {
    struct Case {
        const char* what;
        int stop_at;  // answer "*" at this member (0-based), -1 never
        bool skip_all;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"skip every member", -1, true, {}},
        {"stop at the second member", 1, false, {"one"}},
        {"stop at the first member", 0, false, {}},
        {"rename every member", -1, false, {"renamed0", "renamed1", "renamed2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClearDir();
        std::vector<std::string> offered;
        sq_.OnCheckFile = TFilenameCheckEvent([&](std::string& path, TCProcessMode mode) {
            EXPECT_EQ(mode, cpmExpand);
            // Taken before the path is recorded, so it is the 0-based number of the member on
            // offer.
            const int index = static_cast<int>(offered.size());
            offered.push_back(path);
            if (c.skip_all)
                path.clear();
            else if (index == c.stop_at)
                path = "*";
            else if (c.stop_at < 0)
                path = Path("renamed" + std::to_string(index));
        });
        TStringList list = Select({"one", "two", "three"});
        ExpandBytes(Archive({Stored("one", "1"), Stored("two", "2"), Stored("three", "3")}), &list);
        std::vector<std::string> expected_paths;
        for (const auto& f : c.files)
            expected_paths.push_back(Path(f));
        EXPECT_EQ(Names(list), expected_paths);
        for (const auto& p : expected_paths)
            EXPECT_TRUE(FileExists(p)) << p;
        // No case writes these two under their own names: they are skipped, come after the stop,
        // or are renamed.
        EXPECT_FALSE(FileExists(Path("two")));
        EXPECT_FALSE(FileExists(Path("three")));
        // The member at which the handler stops has been offered itself, so stopping at index 1
        // means two calls.
        const std::size_t reached = c.stop_at < 0 ? 3 : static_cast<std::size_t>(c.stop_at) + 1;
        ASSERT_EQ(offered.size(), reached);
        EXPECT_EQ(offered[0], Path("one"));
    }
}

// The handler records each path and then clears it, so nothing is written to the made-up drive. A
// stored name with a leading backslash reaches the handler without the target in front.
TEST_F(Expand, TargetPathGoesInFrontOfNamesWithoutALeadingBackslash) {
    struct Case {
        const char* target;
        const char* stored;
        const char* output;
    };
    const Case cases[] = {
        {"C:\\OUT", "A\\B.TXT", "C:\\OUT\\A\\B.TXT"},
        {"C:\\OUT\\", "A\\B.TXT", "C:\\OUT\\A\\B.TXT"},
        {"C:\\OUT", "\\B.TXT", "\\B.TXT"},
        {"", "A\\B.TXT", "A\\B.TXT"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " + " + c.stored);
        TSqueezer sq;
        sq.SetTargetPath(c.target);
        std::vector<std::string> offered;
        sq.OnCheckFile = TFilenameCheckEvent([&](std::string& path, TCProcessMode) {
            offered.push_back(path);
            path.clear();
        });
        TMemoryStream s = StreamOf(Archive({Stored(c.stored, "x")}));
        sq.ExpandArchiveStream(s, nullptr);
        EXPECT_EQ(offered, std::vector<std::string>{c.output});
    }
    TSqueezer sq;
    sq.SetTargetPath("C:\\OUT");
    // A backslash is added to a target path that lacks one. An empty path stays empty; a backslash
    // there would turn relative names into names below the root.
    EXPECT_EQ(sq.TargetPath(), "C:\\OUT\\");
    sq.SetTargetPath("");
    EXPECT_EQ(sq.TargetPath(), "");
}

// A locked member's checksum is the sum of its data plus the key. No key is refused at once, and a
// wrong key shows only when the sum does not fit after expansion. In both cases no file may remain
// and the list must still hold the selection.
TEST_F(Expand, LockedMemberNeedsTheKeyItWasLockedWith) {
    struct Case {
        std::int32_t key;
        bool ok;
    };
    const std::int32_t lock_key = -123456;  // members may be locked with a negative key
    const Case cases[] = {{0, false}, {lock_key, true}, {99, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("key " + std::to_string(c.key));
        DeleteFile(Path("locked.txt"));
        Member locked = Rle("locked.txt", "abc");
        locked.lock = 1;
        // The addition wraps at 32 bits: 294 - 123456 = -123162, which is stored as 4294844134.
        // The reader has to use the same unsigned arithmetic.
        locked.checksum = 0x126u + static_cast<std::uint32_t>(lock_key);
        sq_.Key = c.key;
        TStringList list;
        list.Add("locked.txt");
        if (c.ok) {
            ExpandBytes(Archive({locked}), &list);
            EXPECT_EQ(Content(Path("locked.txt")), "abc");
            EXPECT_EQ(list.Count(), 1);
        } else {
            try {
                ExpandBytes(Archive({locked}), &list);
                ADD_FAILURE() << "no exception";
            } catch (const EInvalidKey& e) {
                EXPECT_EQ(e.Message(), "File locked -- valid key required");
            }
            EXPECT_FALSE(FileExists(Path("locked.txt")));
            EXPECT_EQ(Names(list), std::vector<std::string>{"locked.txt"}) << "list untouched";
        }
    }
}

// Calls the inner step directly, with key 0 and the locked flag set. Position 0 and an empty
// destination show that the refusal comes before any data is touched.
TEST_F(Expand, LockedMemberWithoutKeyReadsNothing) {
    TestSqueezer sq;
    TMemoryStream source = StreamOf(Text("abc"));
    TMemoryStream dest;
    EXPECT_THROW(sq.ExpandMember(dest, source, 3, 3, 0x126, kMethodRle, "RLE", true), EInvalidKey);
    EXPECT_EQ(source.Position(), 0);
    EXPECT_EQ(dest.Size(), 0);
}

// A damaged file is kept, unlike that of a member with a wrong key. Its attributes are set, but
// its date is not, the run ends before the next member, and the selection list stays as it was.
TEST_F(Expand, BadChecksumLeavesTheDamagedFileWithItsAttributesButNotItsDate) {
    Member damaged = Rle("bad.txt", "damaged");
    damaged.checksum += 1;
    damaged.attr = faReadOnly | faArchive;
    TStringList list = Select({"bad.txt", "later.txt"});
    try {
        ExpandBytes(Archive({damaged, Stored("later.txt", "x")}), &list);
        FAIL() << "no exception";
    } catch (const EBadChecksum& e) {
        EXPECT_EQ(e.Message(), "Bad checksum during expansion -- data may be invalid");
    }
    EXPECT_EQ(Content(Path("bad.txt")), "damaged");
    EXPECT_EQ(FileGetAttr(Path("bad.txt")), faReadOnly | faArchive);
    EXPECT_NE(FileAge(Path("bad.txt")), kDate);
    EXPECT_FALSE(FileExists(Path("later.txt")));
    EXPECT_EQ(Names(list), (std::vector<std::string>{"bad.txt", "later.txt"}));
}

// A wrong checksum on a member of method 0 passes without an exception, so the expanded content is
// the only thing to compare.
TEST_F(Expand, StoredMembersAreNeverChecksumTested) {
    Member wrong = Stored("wrong.txt", "content");
    wrong.checksum = 12345;
    ExpandBytes(Archive({wrong}));
    EXPECT_EQ(Content(Path("wrong.txt")), "content");
}

TEST_F(Expand, FileThatCannotBeCreatedIsSkippedUnlessExceptionOnFileError) {
    // A directory of the member's name makes the creation fail, for any user.
    ASSERT_TRUE(CreateDir(Path("blocked")));
    // The first run skips the member it cannot create and goes on to "next.txt".
    const Bytes bytes = Archive({Stored("blocked", "1"), Stored("next.txt", "2")});
    TStringList list = Select({"blocked", "next.txt"});
    ExpandBytes(bytes, &list);
    EXPECT_EQ(Names(list), std::vector<std::string>{Path("next.txt")});
    // Removed so that its absence after the second run proves that the exception ended that run at
    // the first member.
    DeleteFile(Path("next.txt"));

    sq_.ExceptionOnFileError = true;
    try {
        ExpandBytes(bytes);
        FAIL() << "no exception";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message(), "Cannot create file " + Path("blocked"));
    }
    EXPECT_FALSE(FileExists(Path("next.txt")));
}

// What counts is the free space plus the size of the file being replaced. For 1500 bytes with 600
// free, an old file of 1000 gives 1600 and is enough, while one of 300 gives 900 and is not.
// Unknown free space does not hinder expansion.
TEST_F(Expand, FreeSpaceCountsTheFileThatIsReplaced) {
    struct Case {
        const char* what;
        std::int64_t drive_free;
        int existing;  // bytes of an existing file of that name, -1 none
        bool ok;
    };
    const Case cases[] = {
        {"1000-byte file replaced, 600 free", 600, 1000, true},
        {"no file, 600 free", 600, -1, false},
        {"300-byte file replaced, 600 free", 600, 300, false},
        {"exactly enough", 1500, -1, true},
        {"free space unknown", -1, -1, true},
    };
    const Member big = Stored("big.bin", std::string(1500, 'b'));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClearDir();
        if (c.existing >= 0)
            Write(Path("big.bin"), std::string(static_cast<std::size_t>(c.existing), 'o'));
        sq_.drive_free = c.drive_free;
        sq_.MakeDirectories = true;
        // The same data in a subdirectory that does not exist yet. When space is short, the check
        // must fail before MakeDirectories has created "sub".
        Member in_dir = big;
        in_dir.name = "sub\\big.bin";
        if (c.ok) {
            ExpandBytes(Archive({big}));
            EXPECT_EQ(Content(Path("big.bin")).size(), 1500u);
        } else {
            try {
                ExpandBytes(Archive({big}));
                ADD_FAILURE() << "no exception";
            } catch (const EInsufficientDiskSpace& e) {
                EXPECT_EQ(e.Message(), "Not enough disk space to expand " + Path("big.bin"));
            }
            // A refused replacement must leave the old file in place, so the file exists
            // afterwards exactly when it did before.
            EXPECT_EQ(FileExists(Path("big.bin")), c.existing >= 0) << "nothing created";
            EXPECT_THROW(ExpandBytes(Archive({in_dir})), EInsufficientDiskSpace);
            EXPECT_FALSE(sq_.IsDirectory(Path("sub"))) << "directories come after the check";
        }
    }
}

// Which drive or file system a path is written to is the file services' rule
// (DiskFreeFor); the component asks about the output path itself.
TEST_F(Expand, FreeSpaceAsksWhereThePathIsWritten) {
    // Paths with and without a drive, a relative one, a rooted one and an empty one: none may be
    // changed or interpreted on the way to PathFreeBytes.
    for (const char* path : {"D:\\X.TXT", "c:x.txt", "x.txt", "\\x.txt", "1:x", ""}) {
        SCOPED_TRACE(path);
        sq_.drive_free = 5;
        EXPECT_EQ(sq_.FreeSpaceFor(path), 5);
        EXPECT_EQ(sq_.asked_path, path);
    }
    // The result is capped at 2147483647, the largest signed 32-bit number, and unknown space is
    // reported as that maximum too. Adding the 5 bytes of an existing file to it would overflow,
    // so the addition is left out there; with 100 free it gives 105.
    sq_.drive_free = -1;
    EXPECT_EQ(sq_.FreeSpaceFor(Path("none")), 2147483647);
    sq_.drive_free = 10'000'000'000;
    EXPECT_EQ(sq_.FreeSpaceFor(Path("none")), 2147483647) << "more than a Longint holds";
    Write(Path("some"), "12345");
    EXPECT_EQ(sq_.FreeSpaceFor(Path("some")), 2147483647) << "the maximum is not added to";
    sq_.drive_free = 100;
    EXPECT_EQ(sq_.FreeSpaceFor(Path("some")), 105);
}

TEST_F(Expand, MakeDirectoriesCreatesShortAndHiddenLevels) {
    // The test works with relative names and no target path, so it enters the temporary directory
    // and returns at the end.
    const std::string here = GetCurrentDir();
    ASSERT_TRUE(SetCurrentDir(dir_));
    ASSERT_TRUE(CreateDir(".hidden"));
    // The levels cover names of one and two letters, several new levels at once, and a new level
    // below a hidden directory that is already there.
    TSqueezer sq;
    sq.MakeDirectories = true;
    // A name stored with slashes, as other archivers write them, is a path too.
    TMemoryStream s =
        StreamOf(Archive({Stored("ab\\c.txt", "1"), Stored("a\\b\\cd\\e.txt", "2"),
                          Stored(".hidden\\x\\f", "3"), Stored("s/t\\u/v.txt", "4")}));
    sq.ExpandArchiveStream(s, nullptr);
    EXPECT_EQ(Content("ab\\c.txt"), "1");
    EXPECT_EQ(Content("a\\b\\cd\\e.txt"), "2");
    EXPECT_EQ(Content(".hidden\\x\\f"), "3");
    EXPECT_EQ(Content("s\\t\\u\\v.txt"), "4");
    ASSERT_TRUE(SetCurrentDir(here));
}

TEST_F(Expand, ForceDirectoryPathStopsAtDrivesAndRootsAndReportsFailures) {
    // None of these names a directory that could be created, so the call must end quietly and not
    // go on asking for a parent.
    for (const char* path : {"", "C:", "C:\\", "\\", "c:"}) {
        SCOPED_TRACE(path);
        EXPECT_NO_THROW(sq_.ForceDirectoryPath(path));
    }
    // A file stands where a directory is needed. This must surface as an I/O error with its code,
    // not as a silent return.
    Write(Path("file"), "x");
    try {
        sq_.ForceDirectoryPath(Path("file\\sub\\"));
        FAIL() << "no exception";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.ErrorCode, 5);
        EXPECT_EQ(e.Message(), "I/O error 5 (access denied)");
    }
    // With a drive letter in front, as on a DOS host.
    const std::string with_drive = dir_.size() > 1 && dir_[1] == ':' ? dir_ : "C:" + dir_;
    sq_.ForceDirectoryPath(with_drive + "\\p\\q\\");
    EXPECT_TRUE(sq_.IsDirectory(Path("p\\q")));
}

// A trailing backslash does not matter, while files, names that do not exist and the empty path
// all give false.
TEST_F(Expand, IsDirectoryTellsDirectoriesFromFiles) {
    ASSERT_TRUE(CreateDir(Path("d")));
    Write(Path("f"), "x");
    struct Case {
        std::string path;
        bool dir;
    };
    const Case cases[] = {
        {Path("d"), true},     {Path("d\\"), true}, {Path("f"), false},
        {Path("none"), false}, {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(sq_.IsDirectory(c.path), c.dir);
    }
}

// The walk places the source behind each member's stored data, whatever its
// method read; without that the next header came from inside the data.
TEST_F(Expand, MemberWithoutExpanderDoesNotShiftTheNextHeader) {
    struct Case {
        const char* what;
        std::uint8_t method;
        bool on_expand;
        std::int64_t handler_reads;  // bytes the OnExpand handler takes
    };
    // The stored data is 10 bytes long. Reading 2 leaves the source inside it, and reading 14
    // takes 4 bytes of the next member's header; in both cases the walk has to go to the end of
    // the stored data by itself.
    const Case cases[] = {
        {"custom method without OnExpand", kMethodCustom, false, 0},
        {"method code 9", 9, false, 0},
        {"OnExpand reads too little", kMethodCustom, true, 2},
        {"OnExpand reads too much", kMethodCustom, true, 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClearDir();
        TSqueezer sq;
        sq.SetTargetPath(dir_);
        if (c.on_expand)
            sq.OnExpand =
                TExpandEvent([&](TStream& dest, TStream& source, std::int32_t size, std::int32_t,
                                 const std::string& id, std::int32_t& checksum) {
                    EXPECT_EQ(size, 10);
                    EXPECT_EQ(id, "CUS");
                    std::string buf(static_cast<std::size_t>(c.handler_reads), '\0');
                    source.Read(buf.data(), c.handler_reads);
                    dest.WriteBuffer(buf.data(), c.handler_reads);
                    // Must equal the checksum given to the member below, or the run would end with
                    // a bad checksum before it reaches "next.txt".
                    checksum = 42;
                });
        // Without a handler nothing is expanded, and the sum of nothing is 0, so the member
        // carries 0 in those cases to pass the check.
        const Member odd = Coded("odd", Text("0123456789"), 10, c.method, c.on_expand ? 42u : 0u);
        // The id "CUS" is accepted only with OnExpand present. The cases without it use "LZH", so
        // that the archive header passes and only the member's method code is unusual.
        TMemoryStream s =
            StreamOf(Archive({odd, Stored("next.txt", "next")}, c.on_expand ? "CUS" : "LZH"));
        sq.ExpandArchiveStream(s, nullptr);
        EXPECT_EQ(Content(Path("next.txt")), "next");
        EXPECT_TRUE(FileExists(Path("odd")));
    }
}

// Nothing expands method 200, so the sum stays 0 and differs from 0x126. The file has been created
// by then and remains, empty.
TEST_F(Expand, UnknownMethodWithChecksumIsABadChecksum) {
    const Member odd = Coded("odd", Text("xyz"), 3, 200, 0x126);
    EXPECT_THROW(ExpandBytes(Archive({odd})), EBadChecksum);
    EXPECT_EQ(Content(Path("odd")), "");
}

// The member with the negative size is not created either: its header ends the walk before the
// member is offered or written.
TEST_F(Expand, NegativeStoredSizeEndsTheWalk) {
    Member back = Stored("back", "22");
    back.stored_size_field = -1;
    // TotalSize claims more than the members hold, so only the walk's own rule stops it.
    const Bytes bytes = Archive({Stored("first", "1"), back, Stored("after", "3")}, "LZH", 100);
    ExpandBytes(bytes);
    EXPECT_EQ(Files(), std::vector<std::string>{"first"});
}

TEST_F(Expand, StopsAtTotalSizeBeforeDataBehindTheArchive) {
    struct Case {
        const char* what;
        Bytes behind;
    };
    Bytes member_behind;
    Append(member_behind, Stored("behind.txt", "data"));
    // The members built here all have ExpandedSize 0 and would not exceed TotalSize. Each differs
    // from a truly empty member in one or more other fields: the stored size, the method or the
    // checksum.
    Member far = Stored("empty_far.txt", "");
    far.stored_size_field = 9;  // stored data past the end of the stream
    Bytes empty_behind_past_end;
    Append(empty_behind_past_end, far);
    // Headers of ExpandedSize 0 that still carry something were taken for empty
    // members: 11 bytes behind became x.txt, and a fake LZH one failed the run.
    Member with_data = Stored("x.txt", "");
    with_data.stored = Text("eleven byte");
    Bytes empty_with_data;
    Append(empty_with_data, with_data);
    Member fake_lzh = LzhAbc("fake.txt");
    fake_lzh.expanded_size = 0;
    Bytes empty_lzh_with_data;
    Append(empty_lzh_with_data, fake_lzh);
    Member summed = Stored("sum.txt", "");
    summed.checksum = 7;
    Bytes empty_with_checksum;
    Append(empty_with_checksum, summed);
    const Case cases[] = {
        {"a member with data", member_behind},
        {"zero padding", Bytes(64, 0)},
        {"text", Text("This is some text behind the archive, long enough for a header.")},
        {"an empty member whose data would run past the end", empty_behind_past_end},
        {"an empty member with stored data", empty_with_data},
        {"an empty LZH member with stored data and a checksum", empty_lzh_with_data},
        {"an empty member with a checksum", empty_with_checksum},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClearDir();
        // TotalSize is worked out from "a.txt" alone, so it is 3. The bytes appended afterwards
        // lie behind an archive that is already complete.
        Bytes bytes = Archive({Stored("a.txt", "abc")});
        bytes.insert(bytes.end(), c.behind.begin(), c.behind.end());
        ExpandBytes(bytes);
        EXPECT_EQ(Files(), std::vector<std::string>{"a.txt"});
    }
}

TEST_F(Expand, EmptyMembersAtTheEndAreCreated) {
    struct Case {
        const char* what;
        std::vector<Member> members;
        std::optional<std::int32_t> total_size;
        std::vector<std::string> files;
    };
    // An empty member adds nothing to the total, so reaching TotalSize cannot be the sign to stop
    // for it. Behind that point, members with no expanded size, no stored data and checksum 0 are
    // still created, and the first one that carries anything ends the run.
    const Case cases[] = {
        {"behind a member",
         {Stored("a.txt", "abc"), Stored("e1", ""), Rle("e2", "")},
         std::nullopt,
         {"a.txt", "e1", "e2"}},
        // The LZH member behind the empty one has data and is taken for data behind the archive.
        {"total size 0", {Stored("e1", ""), LzhAbc("e2")}, 0, {"e1"}},
        {"empty member first",
         {Stored("e0", ""), Stored("a.txt", "abc"), Stored("e1", "")},
         std::nullopt,
         {"e0", "a.txt", "e1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClearDir();
        ExpandBytes(Archive(c.members, "LZH", c.total_size));
        std::vector<std::string> expected = c.files;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Files(), expected);
    }
}

TEST_F(Expand, ShortArchivesExpandNothing) {
    // The whole archive has 47 bytes. At 20 not even its header is complete, at 21 there is a
    // header without a member, and 45 is one byte under the smallest size with a member.
    for (std::size_t size : {0u, 20u, 21u, 45u}) {
        SCOPED_TRACE(size);
        Bytes bytes = Archive({Stored("a", "")});
        bytes.resize(size);
        TStringList list;
        // The list must come back empty although nothing was expanded, as it reports written files
        // and none were written.
        list.Add("stale");
        ExpandBytes(bytes, &list);
        EXPECT_EQ(list.Count(), 0);
    }
}

// ExceptionOnFileError is off here, yet all three calls raise: that option covers the members'
// output files and not the archive itself.
TEST_F(Expand, ArchiveFileThatCannotBeOpenedRaisesOpenError) {
    TStringList list;
    EXPECT_THROW(sq_.ScanArchiveFile(Path("none.sqz"), list), EFOpenError);
    EXPECT_THROW(sq_.ExpandArchiveFile(Path("none.sqz"), nullptr), EFOpenError);
    EXPECT_THROW(sq_.TestArchiveFile(Path("none.sqz")), EFOpenError);
}

// The stored member reports nothing. The two coded ones are so small that each reports only once,
// with 100.
TEST_F(Expand, ProgressReachesTheHandlerForCodedMembers) {
    std::vector<std::int32_t> seen;
    sq_.OnShowProgress =
        TShowProgressEvent([&](std::int32_t& percent) { seen.push_back(percent); });
    ExpandBytes(Archive({Stored("n", "stored"), Rle("r", "rle"), LzhAbc("l")}));
    EXPECT_EQ(seen, (std::vector<std::int32_t>{100, 100}));
}

// The bootstrap lists the archive file, then expands it with no list while its
// handler picks one member by its whole name and names the target.
TEST_F(Expand, ServesSingleMemberExpansionOfTheBootstrap) {
    {
        const Bytes bytes = Archive({Stored("<temp>\\wizard.ini", "[Languages]"),
                                     Rle("<temp>\\wizrun.exe", "MZ"), Stored("notes.txt", "n")});
        // The inner block closes the file, so that it is complete before the scan below opens it.
        TFileStream out(Path("setup.sqz"), fmCreate);
        out.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    }
    struct Case {
        const char* wanted;
        bool written;
    };
    // The archive holds the name with a small "<temp>", so the first case must match without
    // regard to case. The second is one letter short and must not match as a beginning of the
    // name.
    const Case cases[] = {{"<Temp>\\wizard.ini", true}, {"<Temp>\\wizard.in", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wanted);
        // Old content that is longer than the member shows that a match replaces the file
        // entirely, and that without a match it is left alone.
        Write(Path("target.ini"), "an older and longer file");
        TSqueezer sq;
        // The component is used without any setup, so these defaults are part of what the test
        // relies on.
        EXPECT_EQ(sq.TargetPath(), "");
        EXPECT_FALSE(sq.MakeDirectories);
        EXPECT_FALSE(sq.ExceptionOnFileError);
        EXPECT_EQ(sq.Key, 0);
        ScannedList files;
        sq.ScanArchiveFile(Path("setup.sqz"), files);
        int calls = 0;
        sq.OnCheckFile = TFilenameCheckEvent([&](std::string& path, TCProcessMode mode) {
            EXPECT_EQ(mode, 1);
            ++calls;
            // An empty path skips the member. The answer depends on the handler's own comparison
            // and on the list from the scan, whose IndexOf must ignore case as well.
            path = LowerCase(path) == LowerCase(c.wanted) && files.IndexOf(c.wanted) >= 0
                       ? Path("target.ini")
                       : "";
        });
        sq.ExpandArchiveFile(Path("setup.sqz"), nullptr);
        // The handler is asked about each of the three members, even after the wanted one has been
        // found.
        EXPECT_EQ(calls, 3);
        EXPECT_EQ(Content(Path("target.ini")) == "[Languages]", c.written);
    }
}

// Zero bits behind the stored data used to expand to the whole ExpandedSize:
// a 54-byte archive gave a file of 100 MiB, left behind after the bad checksum.
TEST_F(Expand, LzhMemberWithoutStoredDataEndsWithBadChecksum) {
    struct Case {
        const char* what;
        Bytes stored;
        std::int32_t lock;
        std::uint32_t checksum;
        std::size_t kept;  // bytes of the file left behind
    };
    // In each case the checksum fits the bytes that can be expanded: 0 for none, 77 for none plus
    // the key, and 0x126 for "abc". Only the stored data running out can therefore reveal that the
    // member is incomplete.
    const Case cases[] = {
        {"no stored data, checksum 0", {}, 0, 0, 0},
        {"locked, with the key", {}, 1, 77, 0},
        {"abc, then nothing", {0xF6, 0xFB, 0xBD, 0xE0}, 0, 0x126, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClearDir();
        Member m = Coded("big.bin", c.stored, 100 << 20, kMethodLzh, c.checksum);
        m.lock = c.lock;
        // Set for all cases; the unlocked members do not use it.
        sq_.Key = 77;
        try {
            ExpandBytes(Archive({m, Stored("later.txt", "x")}));
            ADD_FAILURE() << "no exception";
        } catch (const EBadChecksum& e) {
            EXPECT_EQ(e.Message(), "Bad checksum during expansion -- data may be invalid");
        }
        ASSERT_TRUE(FileExists(Path("big.bin")));
        EXPECT_EQ(Content(Path("big.bin")).size(), c.kept);
    }
}

// Target path and name together were cut to 255 characters, so that a member
// of a 40-character name was written under the first few of them.
TEST_F(Expand, PathLongerThan255CharactersIsRefusedNotCut) {
    // No single name is too long for a file system, since the parts have 200 and 40 characters.
    // Only the path as a whole passes 255, and the two assertions on sizes keep it that way
    // wherever the temporary directory lies.
    const std::string deep = std::string(200, 'd');
    ASSERT_TRUE(CreateDir(Path(deep)));
    sq_.SetTargetPath(Path(deep));
    const std::string target = sq_.TargetPath();
    ASSERT_LT(target.size(), 255u);
    const std::string name = std::string(40, 'n');
    ASSERT_GT(target.size() + name.size(), 255u);
    std::vector<std::string> offered;
    sq_.OnCheckFile =
        TFilenameCheckEvent([&](std::string& path, TCProcessMode) { offered.push_back(path); });
    TStringList list = Select({name, "short.txt"});
    const Bytes bytes = Archive({Stored(name, "long"), Stored("short.txt", "short")});
    ExpandBytes(bytes, &list);
    EXPECT_EQ(offered.front(), target + name) << "the handler sees the whole path";
    EXPECT_EQ(Names(list), std::vector<std::string>{target + "short.txt"});
    std::vector<std::string> files;
    // Lists what is really in the directory, because a file under a shortened name would not show
    // in the list of written paths.
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(dir_) / deep))
        files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"short.txt"}) << "nothing under a cut name";

    // With this option the same refusal ends the run with an exception instead of skipping the
    // member.
    sq_.ExceptionOnFileError = true;
    EXPECT_THROW(ExpandBytes(bytes), EFCreateError);
}

// Links already in the target directory were followed: a file link let a
// member overwrite a file outside, a dangling one created its target outside,
// and a directory link put link\member outside.
TEST_F(Expand, NeverWritesThroughLinksBelowTheTarget) {
    namespace fs = std::filesystem;
    const fs::path target = fs::path(dir_) / "target";
    const fs::path outside = fs::path(dir_) / "outside";
    struct Case {
        const char* what;
        const char* link;    // below target
        const char* points;  // below outside
        bool directory;
        const char* member;
    };
    const Case cases[] = {
        {"a file link to a file outside", "f.txt", "victim.txt", false, "f.txt"},
        {"a dangling link", "d.txt", "new.txt", false, "d.txt"},
        {"a directory link", "sub", "", true, "sub\\m.txt"},
        {"a directory link deeper down", "a\\ln", "", true, "a\\ln\\deep\\m.txt"},
    };
    // Each link is tried in both modes: the member must be refused whether the refusal is silent
    // or raised.
    for (const bool exception_on_error : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (exception_on_error ? ", raising" : ""));
            ClearDir();
            fs::create_directories(target / "a");
            fs::create_directories(outside);
            { TFileStream(Path("outside\\victim.txt"), fmCreate).WriteBuffer("precious", 8); }
            std::string link = c.link;
            // The table writes paths with backslashes, but the link is made through the standard
            // library, where a forward slash separates directories on every host.
            std::replace(link.begin(), link.end(), '\\', '/');
            std::error_code error;
            if (c.directory)
                fs::create_directory_symlink(outside, target / link, error);
            else
                fs::create_symlink(outside / c.points, target / link, error);
            if (error)
                GTEST_SKIP() << "no symbolic links here: " << error.message();
            TestSqueezer sq;
            sq.SetTargetPath(target.string());
            // Needed for the last case, whose directory "deep" would otherwise not be created at
            // all. With it on, directories must not appear behind the link either.
            sq.MakeDirectories = true;
            sq.ExceptionOnFileError = exception_on_error;
            TStringList list = Select({c.member, "next.txt"});
            TMemoryStream s =
                StreamOf(Archive({Stored(c.member, "evil"), Stored("next.txt", "n")}));
            if (exception_on_error) {
                EXPECT_THROW(sq.ExpandArchiveStream(s, &list), EFCreateError);
            } else {
                sq.ExpandArchiveStream(s, &list);
                EXPECT_EQ(Names(list), std::vector<std::string>{sq.TargetPath() + "next.txt"})
                    << "the run goes on";
            }
            EXPECT_EQ(Content(Path("outside\\victim.txt")), "precious");
            std::vector<std::string> out_files;
            // The search is recursive and lists directories too, so that a "deep" created outside
            // would be noticed even without a file in it.
            for (const auto& entry : fs::recursive_directory_iterator(outside))
                out_files.push_back(entry.path().filename().string());
            EXPECT_EQ(out_files, std::vector<std::string>{"victim.txt"}) << "nothing new outside";
            EXPECT_TRUE(fs::is_symlink(target / link)) << "the link stays as it was";
        }
    }
}

// Calls a handler right before the free-space check of each member: after the component has
// looked for links on the way to it, before its directories and file are made.
class SwappingSqueezer : public TSqueezer {
  public:
    // Receives the output path of the member about to be written. Left empty, the class behaves
    // like its base.
    std::function<void(const std::string& path)> before_free_check;

  protected:
    std::int64_t PathFreeBytes(const std::string& path) override {
        if (before_free_check)
            before_free_check(path);
        return TSqueezer::PathFreeBytes(path);
    }
};

// Whether this host makes symbolic links to directories (Wine and unprivileged Windows
// users make none), tried in dir.
bool MakesDirectoryLinks(const std::filesystem::path& dir) {
    // With an error code the attempt does not throw. The probe is removed afterwards, so that the
    // caller finds the directory as it was.
    std::error_code error;
    std::filesystem::create_directory_symlink(dir, dir / "probe", error);
    const bool made = !error;
    std::filesystem::remove(dir / "probe", error);
    return made;
}

// Renames dir away and puts a symbolic link to target in its place.
void SwapForLink(const std::filesystem::path& dir, const std::filesystem::path& target) {
    // The old directory keeps its content under the name with ".real" added, where a test can
    // still look at files written before the swap.
    std::filesystem::rename(dir, dir.string() + ".real");
    std::filesystem::create_directory_symlink(target, dir);
}

// The directory a/b, checked for links once a member of it was placed, was then made into a
// link to a directory outside, and the member was written there: the directories and the
// file are now reached from the target without following a link.
TEST_F(Expand, DirectorySwappedForALinkAfterTheCheckIsNotWrittenThrough) {
    namespace fs = std::filesystem;
    const fs::path target = fs::path(dir_) / "target";
    const fs::path outside = fs::path(dir_) / "outside";
    if (!MakesDirectoryLinks(dir_))
        GTEST_SKIP() << "no symbolic links here";
    for (const bool make_directories : {true, false}) {
        for (const bool exception_on_error : {false, true}) {
            SCOPED_TRACE(std::string(make_directories ? "making directories" : "not making them") +
                         (exception_on_error ? ", raising" : ""));
            ClearDir();
            // Both levels exist beforehand, so "f1" can be written even in the runs that do not
            // make directories.
            fs::create_directories(target / "a" / "b");
            fs::create_directories(outside);
            SwappingSqueezer sq;
            sq.SetTargetPath(target.string());
            sq.MakeDirectories = make_directories;
            sq.ExceptionOnFileError = exception_on_error;
            bool swapped = false;
            sq.before_free_check = [&](const std::string& path) {
                // The swap waits for "f2", after "f1" has been written to the real directory, and
                // happens once only; a second swap would rename the link.
                if (!swapped && path.find("f2") != std::string::npos) {
                    swapped = true;
                    SwapForLink(target / "a" / "b", outside);
                }
            };
            // "f2" would go straight through the link and "f3" would need a new directory behind
            // it, while "next.txt" lies outside the swapped part and shows whether the run
            // continues.
            TStringList list = Select({"a\\b\\f1", "a\\b\\f2", "a\\b\\c\\f3", "next.txt"});
            TMemoryStream s =
                StreamOf(Archive({Stored("a\\b\\f1", "1"), Stored("a\\b\\f2", "evil"),
                                  Stored("a\\b\\c\\f3", "evil"), Stored("next.txt", "n")}));
            if (exception_on_error) {
                EXPECT_THROW(sq.ExpandArchiveStream(s, &list), EFCreateError);
            } else {
                sq.ExpandArchiveStream(s, &list);
                EXPECT_EQ(Names(list), (std::vector<std::string>{sq.TargetPath() + "a\\b\\f1",
                                                                 sq.TargetPath() + "next.txt"}))
                    << "the members behind the link are skipped, and the run goes on";
            }
            // Directories count here as well as files, so a "c" created behind the link would fail
            // the test.
            EXPECT_TRUE(fs::is_empty(outside)) << "nothing written outside";
            EXPECT_EQ(Content(Path("target\\a\\b.real\\f1")), "1");
        }
    }
}

// A member's directory made into a link while the member was expanded: its attributes were
// then set, and a member with a wrong key deleted, through the link, on a file outside of
// that name.
TEST_F(Expand, DirectorySwappedForALinkWhileExpandingChangesNothingOutside) {
    namespace fs = std::filesystem;
    const fs::path target = fs::path(dir_) / "target";
    const fs::path outside = fs::path(dir_) / "outside";
    struct Case {
        const char* what;
        std::int32_t key;  // a key that does not unlock the member, or 0 for an unlocked one
    };
    // The two cases reach different steps after expansion: with key 0 the member is good and its
    // read-only attribute is applied, and with key 5 the checksum fails and the output has to be
    // deleted.
    const Case cases[] = {{"read-only attributes", 0}, {"a wrong key", 5}};
    if (!MakesDirectoryLinks(dir_))
        GTEST_SKIP() << "no symbolic links here";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearDir();
        fs::create_directories(target / "a");
        fs::create_directories(outside);
        Write(Path("outside\\victim.txt"), "precious");
        TSqueezer sq;
        sq.SetTargetPath(target.string());
        sq.Key = c.key;
        // The handler runs in the middle of a member, with the output already open. It delivers
        // correct data first and then swaps the directory, so everything the component does by
        // path from then on would meet the link.
        sq.OnExpand = TExpandEvent([&](TStream& dest, TStream& source, std::int32_t stored,
                                       std::int32_t, const std::string&, std::int32_t& checksum) {
            std::string data(static_cast<std::size_t>(stored), '\0');
            source.ReadBuffer(data.data(), stored);
            dest.WriteBuffer(data.data(), stored);
            checksum = static_cast<std::int32_t>(Sum(Text(data)));
            SwapForLink(target / "a", outside);
        });
        // The member has the same name as the file outside, so that a path followed through the
        // link would hit exactly that file.
        Member m = Stored("a\\victim.txt", "evil");
        m.method = kMethodCustom;
        m.attr = faReadOnly | faArchive;
        if (c.key != 0) {
            // With key 5 the checksum would have to be the sum plus 5. The sum plus 1 fits neither
            // that nor the plain sum, so the key is rejected.
            m.lock = 1;
            m.checksum += 1;  // neither with the key nor without it
        }
        TMemoryStream s = StreamOf(Archive({m}, "CUS"));
        if (c.key != 0)
            EXPECT_THROW(sq.ExpandArchiveStream(s, nullptr), EInvalidKey);
        else
            sq.ExpandArchiveStream(s, nullptr);
        EXPECT_EQ(Content(Path("outside\\victim.txt")), "precious");
        // The content alone would not show a changed attribute, so it is checked separately
        // against that of an ordinary new file.
        EXPECT_EQ(FileGetAttr(Path("outside\\victim.txt")), faArchive) << "not made read-only";
    }
}

// Without a target path nothing is known of the tree, but a link in the place
// of the output file is still not written through.
TEST_F(Expand, OutputFileThatIsALinkIsNotFollowed) {
    namespace fs = std::filesystem;
    {
        TFileStream(Path("victim.txt"), fmCreate).WriteBuffer("precious", 8);
    }
    std::error_code error;
    fs::create_symlink(fs::path(dir_) / "victim.txt", fs::path(dir_) / "link.txt", error);
    if (error)
        GTEST_SKIP() << "no symbolic links here: " << error.message();
    TSqueezer sq;
    // The handler moves the output onto the link. No target path is set, so the search for links
    // below a target has nothing to start from, and the creation of the file itself must refuse.
    sq.OnCheckFile =
        TFilenameCheckEvent([&](std::string& path, TCProcessMode) { path = Path("link.txt"); });
    TMemoryStream s = StreamOf(Archive({Stored("member", "evil")}));
    sq.ExpandArchiveStream(s, nullptr);
    EXPECT_EQ(Content(Path("victim.txt")), "precious");
}

// An archive holding a member of its own name, expanded into its own
// directory, was truncated under its reader on POSIX hosts ("Stream read
// error"); the member now fails to be created, as on Windows.
TEST_F(Expand, MemberOfTheArchivesOwnNameIsSkipped) {
    // The member with the archive's name stands between two ordinary ones: "a.txt" shows that the
    // run began and "b.txt" that the archive could still be read afterwards.
    const Bytes bytes =
        Archive({Stored("a.txt", "a"), Stored("self.sqz", "evil"), Stored("b.txt", "b")});
    {
        TFileStream out(Path("self.sqz"), fmCreate);
        out.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    }
    TStringList list = Select({"a.txt", "self.sqz", "b.txt"});
    sq_.ExpandArchiveFile(Path("self.sqz"), &list);
    EXPECT_EQ(Names(list), (std::vector<std::string>{Path("a.txt"), Path("b.txt")}));
    const std::string kept = Content(Path("self.sqz"));
    EXPECT_TRUE(Bytes(kept.begin(), kept.end()) == bytes) << "the archive is untouched";
}

#ifndef _WIN32
// A path without a drive letter was checked against the current directory's
// file system: from /proc (read-only, 0 bytes free even for root) nothing
// could be expanded anywhere.
TEST_F(Expand, FreeSpaceIsThatOfTheTargetNotOfTheCurrentDirectory) {
    // DiskFree(0) asks about the current directory. The test means something only where that has
    // no free space, since any other result could hide a question about the wrong place.
    if (!SetCurrentDir("/proc") || DiskFree(0) != 0)
        GTEST_SKIP() << "no /proc with 0 bytes free here";
    TSqueezer sq;
    sq.SetTargetPath(dir_);
    TMemoryStream s = StreamOf(Archive({Stored("a.txt", std::string(1000, 'a'))}));
    EXPECT_NO_THROW(sq.ExpandArchiveStream(s, nullptr));
    EXPECT_EQ(Content(Path("a.txt")).size(), 1000u);
}
#endif

TEST(LastWalk, TellsAnArchiveReadToItsEndFromAWalkThatStopped) {
    struct Case {
        const char* what;
        Bytes bytes;
        TWalkStop expand_stop;  // expansion and test
        TWalkStop scan_stop;
        std::int64_t offset;  // where both stopped; -1: the end of the stream
    };
    const Bytes two = Archive({Stored("a", "1"), Stored("b", "22")});
    // The second member's header begins at 21 + 25 + 2 = 48, behind the archive header and the
    // first member with its one-letter name and one byte of data.
    const auto second = static_cast<std::int64_t>(kArchiveHeaderSize + kMemberHeaderSize + 2);
    Bytes long_name = two;
    // The high byte of the name length; the low byte is already 1 for "b", so the field reads 257.
    long_name[static_cast<std::size_t>(second) + 1] = 0x01;  // NameLength 256 + 1
    Bytes negative = two;
    negative[static_cast<std::size_t>(second) + 15] = 0x80;  // StoredSize < 0
    Bytes small_total = two;
    // The members hold 1 + 2 = 3 bytes. With a total of 1 the expansion is finished after "a" and
    // stops before "b", which carries data, while a scan ignores the total and reads on.
    small_total[8] = 1;  // TotalSize 1
    Bytes trailing = two;
    // Eleven bytes cannot hold a member header of 25, so the walk ends at a header that is too
    // short and not at the end of the archive.
    trailing.resize(trailing.size() + 11, 'z');
    Bytes empty_behind = two;
    Append(empty_behind, Stored("e", ""));
    const Case cases[] = {
        {"read to its end", two, wsEndOfArchive, wsEndOfArchive, -1},
        {"an empty member behind TotalSize", empty_behind, wsEndOfArchive, wsEndOfArchive, -1},
        {"name length 257", long_name, wsBadHeader, wsBadHeader, second},
        {"negative stored size", negative, wsBadHeader, wsBadHeader, second},
        {"TotalSize smaller than the members", small_total, wsTotalSize, wsEndOfArchive, second},
        {"11 bytes behind", trailing, wsShortHeader, wsShortHeader,
         static_cast<std::int64_t>(two.size())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::int64_t size = static_cast<std::int64_t>(c.bytes.size());
        const std::int64_t offset = c.offset < 0 ? size : c.offset;
        const bool early = c.offset >= 0;
        TSqueezer sq;
        // Every member is skipped, so the expansion walks over the archive without writing a file.
        sq.OnCheckFile =
            TFilenameCheckEvent([](std::string& path, TCProcessMode) { path.clear(); });
        // Nothing rewinds this stream between the three walks; their results agree only if each
        // walk starts at the beginning by itself.
        TMemoryStream s = StreamOf(c.bytes);
        sq.ExpandArchiveStream(s, nullptr);
        EXPECT_EQ(sq.LastWalk().Stop, c.expand_stop);
        EXPECT_EQ(sq.LastWalk().Offset, offset);
        EXPECT_EQ(sq.LastWalk().StreamSize, size);
        EXPECT_EQ(sq.LastWalk().EndedEarly(), early);
        // An empty handler removes the skipping one, so the test pass goes through all members.
        sq.OnCheckFile = TFilenameCheckEvent();
        sq.TestArchiveStream(s);
        EXPECT_EQ(sq.LastWalk().Stop, c.expand_stop);
        EXPECT_EQ(sq.LastWalk().EndedEarly(), early);
        ScannedList list;
        sq.ScanArchiveStream(s, list);
        EXPECT_EQ(sq.LastWalk().Stop, c.scan_stop);
        EXPECT_EQ(sq.LastWalk().EndedEarly(), c.scan_stop != wsEndOfArchive);
    }
    TSqueezer sq;
    // assign rather than = "*": GCC 12 warns wrongly of overlapping copies for the latter here.
    sq.OnCheckFile =
        TFilenameCheckEvent([](std::string& path, TCProcessMode) { path.assign(1, '*'); });
    TMemoryStream s = StreamOf(two);
    sq.ExpandArchiveStream(s, nullptr);
    EXPECT_EQ(sq.LastWalk().Stop, wsStopped);
    // The offset is that of the member at which the handler stopped, here the first, right behind
    // the archive header. TotalSize is the header's value and not what was expanded.
    EXPECT_EQ(sq.LastWalk().Offset, kArchiveHeaderSize);
    EXPECT_EQ(sq.LastWalk().TotalSize, 3);
}

// --- Test pass -----------------------------------------------------------------------

TEST(TestArchive, ExpandsIntoNothingWithTheSameChecks) {
    // A test pass offers the stored names without the target path, although one is set, and its
    // result counts only the members really tested: of three offered, one is skipped, which leaves
    // 2.
    TSqueezer sq;
    std::vector<std::string> offered;
    sq.OnCheckFile = TFilenameCheckEvent([&](std::string& name, TCProcessMode mode) {
        EXPECT_EQ(mode, cpmTest);
        offered.push_back(name);
        if (name == "skip")
            name.clear();
    });
    sq.SetTargetPath("C:\\OUT");
    TMemoryStream good = StreamOf(Archive({Stored("a", "1"), LzhAbc("skip"), Rle("\\b", "22")}));
    EXPECT_EQ(sq.TestArchiveStream(good), 2);
    EXPECT_EQ(offered, (std::vector<std::string>{"a", "skip", "\\b"}));

    Member damaged = Rle("bad", "x");
    damaged.checksum = 1;
    TMemoryStream bad = StreamOf(Archive({Stored("a", "1"), damaged}));
    EXPECT_THROW(sq.TestArchiveStream(bad), EBadChecksum);
    // The lock value only marks the member as locked. What ties it to key 5 is the checksum,
    // raised by the same number.
    Member locked = LzhAbc("locked");
    locked.lock = 5;
    locked.checksum += 5;
    TMemoryStream lock = StreamOf(Archive({locked}));
    EXPECT_THROW(sq.TestArchiveStream(lock), EInvalidKey);
    sq.Key = 5;
    lock.SetPosition(0);
    EXPECT_EQ(sq.TestArchiveStream(lock), 1);
}

// --- Names -------------------------------------------------------------------------

TEST(ContainedMemberName, RefusesAbsoluteNamesDrivesAndParentSteps) {
    struct Case {
        const char* name;
        bool contained;
    };
    // Dots are refused only as a whole component "..", so "..x" and "a..b" pass. A parent step is
    // refused even where it would stay inside, as in "a/../b", and so are a colon in any component
    // and control characters such as a tab.
    const Case cases[] = {
        {"a.txt", true},         {"dir\\sub\\a.txt", true},
        {"dir/sub/a.txt", true}, {"..x\\y..\\a..b", true},
        {".\\a", true},          {"", false},
        {"\\a.txt", false},      {"/etc/passwd", false},
        {"C:a.txt", false},      {"C:\\a.txt", false},
        {"dir\\C:x", false},     {"..", false},
        {"..\\a", false},        {"a\\..\\..\\b", false},
        {"a/../b", false},       {"a\\..", false},
        {"a\tb", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsContainedMemberName(c.name), c.contained);
    }
    // The length is given so that the string keeps all 10 characters; built from the literal alone
    // it would end at the NUL and be the harmless name "a".
    EXPECT_FALSE(IsContainedMemberName(std::string("a\0/../../x", 10))) << "NUL cuts host paths";
}

// On Windows a member named aux.txt, nul, COM1 or dir\nul went to a device and
// con.txt, prn.log or LPT1 stopped the run; extractors there rename them.
TEST(PlaceMember, RenamesForWindowsRefusesWhatLeavesTheTargetOrIsTooLong) {
    struct Case {
        std::string offered;
        bool windows;
        std::string path;  // empty: refused
        const char* refusal;
    };
    // Seven characters long, so a name of 248 makes exactly 255 and passes, while 249 makes 256
    // and is refused. "nul" with 245 dots has 248 too, but the "_" put in front brings the path to
    // 256.
    const std::string t = "C:\\OUT\\";
    const Case cases[] = {
        {t + "a\\b.txt", true, t + "a\\b.txt", ""},
        {t + "aux.txt", true, t + "_aux.txt", ""},
        {t + "nul", true, t + "_nul", ""},
        {t + "COM1", true, t + "_COM1", ""},
        {t + "dir\\nul", true, t + "dir\\_nul", ""},
        {t + "dir/Con.txt", true, t + "dir/_Con.txt", ""},
        {t + "prn.log", true, t + "_prn.log", ""},
        {t + "LPT1\\x", true, t + "_LPT1\\x", ""},
        {t + "a<b>c|d\"e?f*g", true, t + "a_b_c_d_e_f_g", ""},
        {t + "tab\there\x01", true, t + "tab_here_", ""},
        {t + "tab\there", false, "", "outside the target directory"},
        {t + std::string("nul\0/../x", 10), true, "", "outside the target directory"},
        {t + "COM10", true, t + "COM10", ""},
        {t + "aux.txt", false, t + "aux.txt", ""},
        {t + "*", false, t + "*", ""},
        {t + "..\\x", true, "", "outside the target directory"},
        // Components of dots and blanks only are left out on Windows, as keldra leaves them;
        // ".." itself stays refused.
        {t + "a\\.. \\b.txt", true, t + "a\\b.txt", ""},
        {t + "...\\b.txt", true, t + "b.txt", ""},
        {t + "a/./. .\\b.txt", true, t + "a/b.txt", ""},
        {t + "a\\...", true, t + "a", ""},
        {t + "...", true, "", "outside the target directory"},
        {t + ".. \\..\\x", true, "", "outside the target directory"},
        {t + "a\\.. \\b.txt", false, t + "a\\.. \\b.txt", ""},
        {"\\abs.txt", true, "", "outside the target directory"},
        {t + std::string(255 - t.size(), 'n'), true, t + std::string(255 - t.size(), 'n'), ""},
        {t + std::string(256 - t.size(), 'n'), true, "", "longer than 255 characters (256)"},
        // The leading "_" of a device name counts too.
        {t + "nul" + std::string(252 - t.size(), '.'), true, "", "longer than 255"},
    };
    // Each row says whether the rules for Windows apply, so both sets are tested on every host.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered + (c.windows ? " for Windows" : ""));
        const TMemberPlace place = PlaceMember(t, c.offered, c.windows);
        if (c.path.empty()) {
            EXPECT_NE(place.refusal.find(c.refusal), std::string::npos) << place.refusal;
        } else {
            EXPECT_EQ(place.refusal, "");
            EXPECT_EQ(place.path, c.path);
            // The renamed flag must follow from the paths alone: set when the path differs from
            // the one offered, and clear when it was taken over as it stood.
            EXPECT_EQ(place.renamed, c.path != c.offered);
        }
        // The name is the offered path without the target in front, unchanged by any renaming and
        // present for refused members too. A path that does not begin with the target is given
        // whole.
        EXPECT_EQ(place.name,
                  c.offered.compare(0, t.size(), t) == 0 ? c.offered.substr(t.size()) : c.offered);
    }
}

class Links : public test::TempDirTest {};

TEST_F(Links, FindLinkBelowNamesTheFirstLinkBelowTheTarget) {
    namespace fs = std::filesystem;
    fs::create_directories(fs::path(dir_) / "t" / "real");
    std::error_code error;
    fs::create_directory_symlink(fs::path(dir_) / "t" / "real", fs::path(dir_) / "t" / "ln", error);
    if (error)
        GTEST_SKIP() << "no symbolic links here: " << error.message();
    // A second link that leads to the target directory itself, for the cases where the target path
    // ends in a link.
    fs::create_directory_symlink(fs::path(dir_) / "t", fs::path(dir_) / "top", error);
    const std::string t = Path("t\\");
    struct Case {
        std::string target;
        std::string path;
        std::string link;
    };
    // The result is the path up to and including the first link, as it was written: "real\\..\\ln"
    // is not shortened. Levels that do not exist yet are not links, and with an empty target, or
    // one the path does not lie below, nothing is searched.
    const Case cases[] = {
        {t, t + "real\\x.txt", ""},
        {t, t + "new\\deeper\\x.txt", ""},
        {t, t + "ln", t + "ln"},
        {t, t + "ln\\x.txt", t + "ln"},
        {t, t + "real\\..\\ln\\x", t + "real\\..\\ln"},
        {Path("top\\"), Path("top\\real\\x.txt"), ""},  // the target itself may be a link
        {Path("top"), Path("top\\real\\x.txt"), ""},
        {"", t + "ln\\x.txt", ""},
        {Path("other\\"), t + "ln\\x.txt", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FindLinkBelow(c.target, c.path), c.link);
    }
    // PlaceMember makes use of the same search, and its refusal names the link and not the
    // member's file.
    const TMemberPlace place = PlaceMember(t, t + "ln\\x.txt", false);
    EXPECT_NE(place.refusal.find(t + "ln is a symbolic link"), std::string::npos) << place.refusal;
}

}  // namespace
