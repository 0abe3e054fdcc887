// states_test.cpp - decompression states of their own decode at once on several threads, each
// as one state alone would, and a failure in one reaches its own hook and no other state.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/unzip/error_stub.h"
#include "tests/unzip/test_support.h"
#include "unzip/fatal_error.h"
#include "unzip/unzip.h"

namespace {

// One member: its header fields and its compressed data.
struct Case {
    std::string name;
    Member member;
    Bytes data;
};

// The unencrypted members of real archives of every legacy method (stored, shrunk, reduced
// with each factor, imploded), and deflate streams of zlib's of several kinds, each long
// enough to fill more than one output block.
std::vector<Case> good_cases() {
    std::vector<Case> cases;
    for (const char* archive :
         {"sc-shrink.zip", "sc-reduce1.zip", "sc-reduce2.zip", "sc-reduce3.zip", "sc-reduce4.zip",
          "sc-implode.zip", "d2-pkz110-implode-noexe.zip"}) {
        const Bytes zip = test::read_bytes(fixture_dir() + "/" + archive);
        for (const ZipEntry& e : read_zip(zip)) {
            if ((e.member.flags & 1) != 0 || !method_supported(e.member.method)) {
                continue;
            }
            const auto at = zip.begin() + static_cast<std::ptrdiff_t>(e.data_offset);
            cases.push_back({std::string(archive) + ":" + e.name, e.member,
                             Bytes(at, at + static_cast<std::ptrdiff_t>(e.member.packed_size))});
        }
    }
    Rng rng(61);
    Bytes text;
    static const char* const WORDS[] = {"state ", "window ", "member ",   "thread ", "block ",
                                        "code ",  "length ", "distance ", "\n"};
    while (text.size() < 300000) {
        const std::string word = WORDS[rng.below(9)];
        text.insert(text.end(), word.begin(), word.end());
    }
    const Bytes binary = random_bytes(150000, 62);
    const struct {
        const char* name;
        const Bytes& data;
        int level;
        int strategy;
    } streams[] = {{"text level 1", text, 1, Z_DEFAULT_STRATEGY},
                   {"text level 9", text, 9, Z_DEFAULT_STRATEGY},
                   {"text fixed", text, 6, Z_FIXED},
                   {"binary", binary, 6, Z_DEFAULT_STRATEGY}};
    for (const auto& s : streams) {
        const Bytes stream = zlib_deflate(s.data, s.level, s.strategy);
        cases.push_back({s.name,
                         Member{8, 0, static_cast<uint32_t>(stream.size()),
                                static_cast<uint32_t>(s.data.size()), zip_crc(s.data)},
                         stream});
    }
    return cases;
}

// Members that fail, each in its own way: a wrong CRC-32, a stream cut short, damaged bits,
// a method refused for its flags.
std::vector<Case> bad_cases(const std::vector<Case>& good) {
    std::vector<Case> cases;
    for (const Case& c : good) {
        Case wrong_crc = c;
        wrong_crc.name += " with a wrong CRC-32";
        wrong_crc.member.crc32 ^= 1;
        cases.push_back(wrong_crc);
        Case cut = c;
        cut.name += " cut short";
        cut.data.resize(cut.data.size() / 2);
        cases.push_back(cut);
        Case damaged = c;
        damaged.name += " damaged";
        for (std::size_t i = damaged.data.size() / 3; i < damaged.data.size(); i += 97) {
            damaged.data[i] ^= 0x5A;
        }
        cases.push_back(damaged);
    }
    Case refused = good.back();
    refused.name += " with its sizes after the data";
    refused.member.flags = 0x0008;
    cases.push_back(refused);
    return cases;
}

// The members one after the other in one archive.
Bytes archive_of(const std::vector<Case>& cases) {
    Bytes archive;
    for (const Case& c : cases) {
        archive.insert(archive.end(), c.data.begin(), c.data.end());
    }
    return archive;
}

std::vector<Member> members_of(const std::vector<Case>& cases) {
    std::vector<Member> members;
    for (const Case& c : cases) {
        members.push_back(c.member);
    }
    return members;
}

// Each member alone through keldra's state: what every other run must give.
std::vector<MemberRun> one_at_a_time(const std::vector<Case>& cases) {
    std::vector<MemberRun> runs;
    for (const Case& c : cases) {
        runs.push_back(run_member(c.member, c.data));
    }
    return runs;
}

void expect_same(const std::vector<Case>& cases, const std::vector<MemberRun>& expected,
                 const std::vector<MemberRun>& got) {
    ASSERT_EQ(expected.size(), got.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(expected[i].error, got[i].error);
        EXPECT_EQ(expected[i].supported, got[i].supported);
        EXPECT_TRUE(expected[i].output == got[i].output);
        EXPECT_EQ(expected[i].compressed_left, got[i].compressed_left);
    }
}

constexpr int ROUNDS = 3;

// Two threads, each with a state of its own kept through all its rounds, decode every member
// (the second in reverse order and from a file) at the same time; each member comes out as it
// does alone through keldra's state.
TEST(DecompressionStates, TwoThreadsThroughTheirOwnStatesDecodeAsOneAtATime) {
    const std::vector<Case> forward = good_cases();
    std::vector<Case> backward(forward.rbegin(), forward.rend());
    const std::vector<MemberRun> expected_forward = one_at_a_time(forward);
    const std::vector<MemberRun> expected_backward = one_at_a_time(backward);
    for (const MemberRun& run : expected_forward) {
        ASSERT_EQ(run.error, 0);
        ASSERT_TRUE(run.supported);
    }

    std::vector<std::vector<MemberRun>> runs[2];
    const auto worker = [](const std::vector<Case>& cases, Source source,
                           std::vector<std::vector<MemberRun>>& out) {
        UnzipIo io{};
        const Bytes archive = archive_of(cases);
        for (int round = 0; round < ROUNDS; ++round) {
            out.push_back(run_members(io, members_of(cases), archive, source));
        }
    };
    std::thread first(worker, std::cref(forward), Source::memory, std::ref(runs[0]));
    std::thread second(worker, std::cref(backward), Source::file, std::ref(runs[1]));
    first.join();
    second.join();

    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE(round);
        expect_same(forward, expected_forward, runs[0][static_cast<std::size_t>(round)]);
        expect_same(backward, expected_backward, runs[1][static_cast<std::size_t>(round)]);
    }
}

// What a state's hook was called with.
struct HookLog {
    std::vector<int16_t> codes;
};

void logging_hook(void* context, int16_t code) {
    static_cast<HookLog*>(context)->codes.push_back(code);
    throw FatalError{code};
}

// While one thread decodes damaged members, each failing through its state's hook, another
// decodes sound ones: the failures reach the first state's hook alone, with the codes each
// member gives alone, and the second state's members come out whole.
TEST(DecompressionStates, AFailureInOneStateReachesItsOwnHookAndNoOtherState) {
    const std::vector<Case> good = good_cases();
    const std::vector<Case> bad = bad_cases(good);
    const std::vector<MemberRun> expected_good = one_at_a_time(good);
    const std::vector<MemberRun> expected_bad = one_at_a_time(bad);
    std::vector<int16_t> expected_codes;
    for (const MemberRun& run : expected_bad) {
        ASSERT_NE(run.error, 0);
        expected_codes.push_back(run.error);
    }

    HookLog failing_log;
    HookLog sound_log;
    std::vector<std::vector<MemberRun>> failing_runs;
    std::vector<std::vector<MemberRun>> sound_runs;
    std::thread failing([&] {
        UnzipIo io{};
        io.fail = logging_hook;
        io.fail_context = &failing_log;
        for (int round = 0; round < ROUNDS; ++round) {
            std::vector<MemberRun> runs;
            // A run stops at its first failure: one run per member.
            for (const Case& c : bad) {
                runs.push_back(run_members(io, {c.member}, c.data).front());
            }
            failing_runs.push_back(std::move(runs));
        }
    });
    std::thread sound([&] {
        UnzipIo io{};
        io.fail = logging_hook;
        io.fail_context = &sound_log;
        const Bytes archive = archive_of(good);
        for (int round = 0; round < ROUNDS; ++round) {
            sound_runs.push_back(run_members(io, members_of(good), archive));
        }
    });
    failing.join();
    sound.join();

    std::vector<int16_t> all_codes;
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE(round);
        expect_same(bad, expected_bad, failing_runs[static_cast<std::size_t>(round)]);
        expect_same(good, expected_good, sound_runs[static_cast<std::size_t>(round)]);
        all_codes.insert(all_codes.end(), expected_codes.begin(), expected_codes.end());
    }
    EXPECT_EQ(failing_log.codes, all_codes);
    EXPECT_TRUE(sound_log.codes.empty());
}

void returning_hook(void* context, int16_t code) {
    static_cast<HookLog*>(context)->codes.push_back(code);
}

// A state without a hook fails through fatal_error; a hook that returns is followed by
// fatal_error, so the run still ends where the failure was met.
TEST(DecompressionStates, WithoutAHookOrAfterOneThatReturnsFatalErrorEndsTheRun) {
    Case wrong_crc = good_cases().back();
    wrong_crc.member.crc32 ^= 1;
    UnzipIo plain{};
    EXPECT_EQ(run_members(plain, {wrong_crc.member}, wrong_crc.data).front().error, ERR_CRC);

    HookLog log;
    UnzipIo hooked{};
    hooked.fail = returning_hook;
    hooked.fail_context = &log;
    const MemberRun run = run_members(hooked, {wrong_crc.member}, wrong_crc.data).front();
    EXPECT_EQ(run.error, ERR_CRC);
    EXPECT_TRUE(run.output == one_at_a_time({wrong_crc}).front().output);
    EXPECT_EQ(log.codes, std::vector<int16_t>{ERR_CRC});
}

}  // namespace
