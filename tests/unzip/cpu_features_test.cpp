// cpu_features_test.cpp - the switch that keeps the dispatched paths off, and the variable
// that sets it for a whole run.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "tests/unzip/error_stub.h"
#include "tests/unzip/test_support.h"
#include "unzip/cpu_features.h"
#include "unzip/crc32.h"
#include "unzip/inflate.h"

namespace {

// The paths the dispatch should take with the features disabled.
Crc32Path expected_crc32_path(unsigned disabled) {
    if (crc32_avx512_available() &&
        (disabled & (CPU_AVX512 | CPU_VPCLMULQDQ | CPU_PCLMULQDQ)) == 0) {
        return Crc32Path::avx512;
    }
    if (crc32_wide_available() && (disabled & (CPU_VPCLMULQDQ | CPU_PCLMULQDQ)) == 0) {
        return Crc32Path::wide;
    }
    if (crc32_clmul_available() && (disabled & CPU_PCLMULQDQ) == 0) {
        return Crc32Path::clmul;
    }
    return Crc32Path::portable;
}

// The features the run was started with, as the tests' run time read them.
unsigned features_of_the_run() {
    const char* const list = std::getenv(DISABLE_CPU_FEATURES_VARIABLE);
    return list == nullptr ? 0 : cpu_features_named(list).value_or(0);
}

// Puts the run's switch back whatever a test did.
class CpuFeatures : public ::testing::Test {
  protected:
    void TearDown() override { set_disabled_cpu_features(features_of_the_run()); }
};

TEST(CpuFeatureNames, ListsGiveTheirFeatures) {
    const struct {
        const char* list;
        std::optional<unsigned> features;
    } cases[] = {
        {"", 0u},
        {"bmi2", CPU_BMI2},
        {"vpclmulqdq", CPU_VPCLMULQDQ},
        {"avx512", CPU_AVX512},
        {"pclmulqdq,bmi2", CPU_PCLMULQDQ | CPU_BMI2},
        {"all", CPU_ALL},
        {"bmi2,all", CPU_ALL},
        {"avx2", std::nullopt},
        {"BMI2", std::nullopt},
        {"bmi2,", std::nullopt},
        {",bmi2", std::nullopt},
        {"bmi2 pclmulqdq", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(c.features, cpu_features_named(c.list));
    }
}

// The ctest entries that run these tests once per path set the variable; each must have
// reached the dispatch, or the run would test the default paths again.
TEST_F(CpuFeatures, TheVariableChoosesThePathsOfTheRun) {
    const unsigned disabled = features_of_the_run();
    EXPECT_EQ(expected_crc32_path(disabled), crc32_path());
    const bool bmi2_allowed = (disabled & CPU_BMI2) == 0;
    if (!bmi2_allowed) {
        EXPECT_EQ(FastLoopPath::plain, inflate_fast_path());
    }
    std::printf("%s=%s: CRC-32 %s, inflate fast loop %s\n", DISABLE_CPU_FEATURES_VARIABLE,
                std::getenv(DISABLE_CPU_FEATURES_VARIABLE) != nullptr
                    ? std::getenv(DISABLE_CPU_FEATURES_VARIABLE)
                    : "(unset)",
                crc32_path() == Crc32Path::avx512  ? "avx512"
                : crc32_path() == Crc32Path::wide  ? "wide"
                : crc32_path() == Crc32Path::clmul ? "clmul"
                                                   : "portable",
                inflate_fast_path() == FastLoopPath::bmi2 ? "bmi2" : "plain");
}

// Switched while the program runs, every path still decodes alike: a deflated member with its
// CRC-32 and a CRC-32 over a block, with each set of disabled features.
TEST_F(CpuFeatures, EverySettingDecodesAlike) {
    const Bytes data = random_bytes(200000, 51);
    Bytes text;
    for (int i = 0; text.size() < 300000; ++i) {
        const std::string line = "line " + std::to_string(i * 7919 % 1000) + " of the text\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    const Bytes stream = zlib_deflate(text, 6, Z_DEFAULT_STRATEGY);
    const Member member{8, 0, static_cast<uint32_t>(stream.size()),
                        static_cast<uint32_t>(text.size()), zip_crc(text)};
    for (const unsigned disabled :
         {0u, unsigned{CPU_AVX512}, unsigned{CPU_VPCLMULQDQ}, unsigned{CPU_PCLMULQDQ},
          unsigned{CPU_BMI2}, unsigned{CPU_ALL}}) {
        SCOPED_TRACE(disabled);
        set_disabled_cpu_features(disabled);
        EXPECT_EQ(expected_crc32_path(disabled), crc32_path());
        if ((disabled & CPU_BMI2) != 0) {
            EXPECT_EQ(FastLoopPath::plain, inflate_fast_path());
        }
        uint32_t crc = 0xFFFFFFFFu;
        crc32_update_block(data.data(), data.size(), crc);
        EXPECT_EQ(zip_crc(data), ~crc);
        const MemberRun run = run_member(member, stream);
        EXPECT_EQ(0, run.error);
        EXPECT_TRUE(run.output == text);
    }
}

}  // namespace
