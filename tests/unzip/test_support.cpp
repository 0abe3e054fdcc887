// test_support.cpp - running members, bit writing and ZIP reading for the unzip tests.
#include "tests/unzip/test_support.h"

#include <zlib.h>

#include <cstdio>
#include <memory>

#include "tests/support/files.h"
#include "tests/unzip/error_stub.h"
#include "unzip/unzip.h"

namespace {

struct Capture {
    Bytes bytes;
    std::vector<std::size_t> writes;
};

std::size_t capture_write(void* context, const uint8_t* data, std::size_t size) {
    auto* capture = static_cast<Capture*>(context);
    capture->bytes.insert(capture->bytes.end(), data, data + size);
    capture->writes.push_back(size);
    return size;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Opens and releases the library's window and input around one run.
struct LibrarySession {
    LibrarySession() { open_window(); }
    LibrarySession(const LibrarySession&) = delete;
    LibrarySession& operator=(const LibrarySession&) = delete;
    ~LibrarySession() {
        in_close();
        close_window();
    }
};

uint16_t le16(const Bytes& b, std::size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

uint32_t le32(const Bytes& b, std::size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
           uint32_t{b[at + 3]} << 24;
}

}  // namespace

MemberRun run_member(const Member& member, const Bytes& archive, Source source) {
    return run_members({member}, archive, source).front();
}

std::vector<MemberRun> run_members(const std::vector<Member>& members, const Bytes& archive,
                                   Source source) {
    std::vector<MemberRun> runs;
    std::unique_ptr<std::FILE, FileCloser> file;
    LibrarySession session;
    if (source == Source::file) {
        file.reset(std::tmpfile());
        if (!archive.empty()) {
            std::fwrite(archive.data(), 1, archive.size(), file.get());
        }
        std::rewind(file.get());
        in_open_file(file.get());
    } else {
        in_open_memory(archive.data(), archive.size());
    }
    for (const Member& member : members) {
        MemberRun run{};
        Capture capture;
        out_open_sink(capture_write, &capture);
        try {
            run.supported = decode_member(member.method, member.flags, member.packed_size,
                                          member.size, member.crc32);
        } catch (const FatalError& e) {
            run.error = e.code;
        }
        run.output = std::move(capture.bytes);
        run.writes = std::move(capture.writes);
        run.compressed_left = unzip_io.compressed_left;
        runs.push_back(std::move(run));
        if (runs.back().error != 0) {
            break;
        }
    }
    return runs;
}

Bytes random_bytes(std::size_t size, uint32_t seed) {
    Rng rng(seed);
    Bytes b(size);
    for (auto& x : b) {
        x = rng.byte();
    }
    return b;
}

uint32_t zip_crc(const Bytes& data) {
    return static_cast<uint32_t>(
        crc32(crc32(0, nullptr, 0), data.data(), static_cast<uInt>(data.size())));
}

void BitWriter::put(uint32_t value, unsigned bits) {
    for (unsigned i = 0; i < bits; ++i) {
        if (count_ % 8 == 0) {
            bytes_.push_back(0);
        }
        if ((value >> i) & 1) {
            bytes_.back() = static_cast<uint8_t>(bytes_.back() | 1 << (count_ % 8));
        }
        ++count_;
    }
}

void BitWriter::put_code(uint32_t code, unsigned bits) {
    for (unsigned i = bits; i-- > 0;) {
        put((code >> i) & 1, 1);
    }
}

void BitWriter::align() {
    while (count_ % 8 != 0) {
        put(0, 1);
    }
}

Bytes BitWriter::bytes() const {
    return bytes_;
}

Bytes read_file(const std::string& path) {
    return test::read_bytes(path);
}

std::vector<ZipEntry> read_zip(const Bytes& a) {
    std::vector<ZipEntry> entries;
    if (a.size() < 22) {
        return entries;
    }
    std::size_t eocd = a.size() - 22;
    while (le32(a, eocd) != 0x06054b50) {
        if (eocd == 0) {
            return entries;
        }
        --eocd;
    }
    const unsigned count = le16(a, eocd + 10);
    std::size_t at = le32(a, eocd + 16);
    for (unsigned i = 0; i < count && at + 46 <= a.size() && le32(a, at) == 0x02014b50; ++i) {
        ZipEntry e{};
        e.member.flags = le16(a, at + 8);
        e.member.method = le16(a, at + 10);
        e.member.crc32 = le32(a, at + 16);
        e.member.packed_size = le32(a, at + 20);
        e.member.size = le32(a, at + 24);
        const unsigned name_length = le16(a, at + 28);
        const unsigned extra_length = le16(a, at + 30);
        const unsigned comment_length = le16(a, at + 32);
        const std::size_t local = le32(a, at + 42);
        e.name.assign(a.begin() + static_cast<std::ptrdiff_t>(at + 46),
                      a.begin() + static_cast<std::ptrdiff_t>(at + 46 + name_length));
        if (local + 30 <= a.size() && le32(a, local) == 0x04034b50) {
            e.data_offset = local + 30 + le16(a, local + 26) + le16(a, local + 28);
            e.local_matches =
                le16(a, local + 6) == e.member.flags && le16(a, local + 8) == e.member.method &&
                le32(a, local + 14) == e.member.crc32 &&
                le32(a, local + 18) == e.member.packed_size && le32(a, local + 22) == e.member.size;
        }
        entries.push_back(e);
        at += 46 + name_length + extra_length + comment_length;
    }
    return entries;
}

std::string fixture_dir() {
    return std::string(UNZIP_FIXTURE_DIR) + "/zip-legacy";
}
