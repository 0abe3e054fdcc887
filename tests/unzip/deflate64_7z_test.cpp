// deflate64_7z_test.cpp - Deflate64 archives that 7z writes at test time, of real text and
// binary files, decode byte-exact.
//
// The files are the legacy fixtures' own: texts of the Canterbury corpus, and a DOS program and
// pictures, taken out of the fixture archives through the library (whose fixture tests check
// them against the CRC-32 their archives give). 7z runs on the host, so these tests are built
// where it runs; the Windows build's decoder, the same code, meets Deflate64 in the hand-made
// streams of inflate_test.cpp under Wine. 7z keeps its Deflate64 matches to 257 bytes, so the
// lengths past 258 (symbol 285 with 16 extra bits) come from those hand-made streams too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/unzip/test_support.h"

namespace {

// The bytes of the member name of a fixture archive.
Bytes fixture_file(const std::string& archive, const std::string& name) {
    const Bytes zip = test::read_bytes(fixture_dir() + "/" + archive);
    for (const ZipEntry& e : read_zip(zip)) {
        if (e.name == name) {
            const MemberRun run = run_member(
                e.member,
                Bytes(zip.begin() + static_cast<std::ptrdiff_t>(e.data_offset), zip.end()));
            EXPECT_EQ(0, run.error) << archive << " " << name;
            return run.output;
        }
    }
    ADD_FAILURE() << archive << " has no member " << name;
    return {};
}

class SevenZipDeflate64 : public test::TempDirTest {};

TEST_F(SevenZipDeflate64, TextAndBinaryArchivesDecodeByteExact) {
    const struct {
        const char* what;
        const char* archive;
        std::vector<std::string> names;
    } corpora[] = {
        {"text",
         "ab-shrink.zip",
         {"ALICE29.TXT", "ASYOULIK.TXT", "CP.HTM", "FIELDS.C", "LCET10.TXT", "PLRABN12.TXT"}},
        {"binary", "d2-pkz204-deflate-ex.zip", {"TEST.BMP", "TEST.EXE", "TEST.JPG", "TEST.PCX"}},
    };
    // 7z stores the names in sorted order, as they are listed here.
    for (const auto& corpus : corpora) {
        std::vector<Bytes> files;
        for (const std::string& name : corpus.names) {
            files.push_back(fixture_file(corpus.archive, name));
            test::write_file(HostPath(name), files.back());
        }
        for (const char* level : {"-mx=5", "-mx=9"}) {
            SCOPED_TRACE(std::string(corpus.what) + " " + level);
            const std::string zip = std::string(corpus.what) + level + ".zip";
            std::string command =
                "7z a -tzip -mm=Deflate64 " + std::string(level) + " -bso0 -bsp0 " + zip;
            for (const std::string& name : corpus.names) {
                command += " " + name;
            }
            const test::RunResult made =
                test::run({.argv = {"/bin/sh", "-c", command}, .dir = dir_});
            ASSERT_EQ(0, made.exit_code) << "7z (scripts/setup.sh installs it): " << made.err;
            const Bytes archive = test::read_bytes(HostPath(zip));
            const std::vector<ZipEntry> entries = read_zip(archive);
            ASSERT_EQ(corpus.names.size(), entries.size());

            // Each member by itself, from memory and from a file, and as the reference reads
            // it; then all of them in turn through one window, as an archive is extracted.
            unsigned farthest = 0;
            Bytes streams;
            std::vector<Member> members;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                const ZipEntry& e = entries[i];
                SCOPED_TRACE(e.name);
                ASSERT_EQ(corpus.names[i], e.name);
                ASSERT_EQ(9, e.member.method);
                const auto first = archive.begin() + static_cast<std::ptrdiff_t>(e.data_offset);
                const Bytes stream(first, first + e.member.packed_size);
                for (const Source source : {Source::memory, Source::file}) {
                    const MemberRun run = run_member(e.member, stream, source);
                    EXPECT_EQ(0, run.error);
                    EXPECT_TRUE(run.output == files[i]);
                }
                const ReferenceRun reference = reference_inflate(stream, true, files[i].size());
                EXPECT_TRUE(reference.complete);
                EXPECT_TRUE(reference.output == files[i]);
                farthest = std::max(farthest, reference.farthest_distance);
                streams.insert(streams.end(), stream.begin(), stream.end());
                members.push_back(e.member);
            }
            EXPECT_GT(farthest, 32768u) << "no distance beyond deflate's window";
            const std::vector<MemberRun> runs = run_members(members, streams);
            ASSERT_EQ(members.size(), runs.size());
            for (std::size_t i = 0; i < runs.size(); ++i) {
                EXPECT_EQ(0, runs[i].error) << corpus.names[i];
                EXPECT_TRUE(runs[i].output == files[i]) << corpus.names[i];
            }
        }
    }
}

}  // namespace
