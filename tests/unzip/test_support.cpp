// test_support.cpp - running members and bit writing for the unzip tests.
#include "tests/unzip/test_support.h"

#include <cstdio>
#include <memory>

#include "tests/unzip/error_stub.h"
#include "unzip/unzip.h"

namespace {

// Runs members through the library's decoder, recording what comes out, and builds test streams
// bit by bit. run_members opens the window and one input, then for each member points the output
// sink at a fresh Capture, calls decode_member and turns a return or a FatalError into a
// MemberRun. The library keeps its state globally, so two runs must not overlap.
struct Capture {
    Bytes bytes;
    std::vector<std::size_t> writes;
};

// Returning the full size reports a complete write; a smaller count makes decoding fail with
// ERR_WRITE_OUTPUT.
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

}  // namespace

MemberRun run_member(const Member& member, const Bytes& archive, Source source) {
    return run_members({member}, archive, source).front();
}

std::vector<MemberRun> run_members(const std::vector<Member>& members, const Bytes& archive,
                                   Source source) {
    std::vector<MemberRun> runs;
    std::unique_ptr<std::FILE, FileCloser> file;
    // Declared after file so that it is destroyed first: in_close runs before the FILE is closed.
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
        // Zeroed, so a FatalError leaves supported false and a normal return leaves error 0.
        MemberRun run{};
        Capture capture;
        out_open_sink(capture_write, &capture);
        try {
            run.supported = decode_member(member.method, member.flags, member.packed_size,
                                          member.size, member.crc32);
        } catch (const FatalError& e) {
            run.error = e.code;
        }
        // Collected after the catch, so a failing member keeps the bytes written before its error.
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

void BitWriter::put(uint32_t value, unsigned bits) {
    for (unsigned i = 0; i < bits; ++i) {
        if (count_ % 8 == 0) {
            bytes_.push_back(0);
        }
        if ((value >> i) & 1) {
            // On an empty writer put(5, 3) sets bits 0 and 2, giving 0x05.
            bytes_.back() = static_cast<uint8_t>(bytes_.back() | 1 << (count_ % 8));
        }
        ++count_;
    }
}

void BitWriter::put_code(uint32_t code, unsigned bits) {
    // The test precedes the decrement, so the unsigned index stops after bit 0: put_code(6, 3)
    // writes 1, 1, 0, or 0x03 in an empty writer.
    for (unsigned i = bits; i-- > 0;) {
        put((code >> i) & 1, 1);
    }
}

void BitWriter::align() {
    // Writes nothing when already on a boundary, otherwise one to seven bits.
    while (count_ % 8 != 0) {
        put(0, 1);
    }
}

Bytes BitWriter::bytes() const {
    return bytes_;
}

std::string fixture_dir() {
    return std::string(UNZIP_FIXTURE_DIR) + "/zip-legacy";
}
