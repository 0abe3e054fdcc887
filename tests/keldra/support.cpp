// support.cpp - helpers of keldra's tests.
#include "tests/keldra/support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <ctime>
#include <filesystem>

#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

void put16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

}  // namespace

std::string deflate_raw(const std::string& data) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

uint32_t crc32_of(const std::string& data) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string make_zip(const std::vector<ZipMember>& members, const std::string& comment,
                     bool central) {
    std::string zip;
    std::string directory;
    for (const ZipMember& m : members) {
        std::string payload;
        if (m.payload) {
            payload = *m.payload;
        } else if (m.method == 8) {
            payload = deflate_raw(m.data);
        } else {
            payload = m.data;
        }
        const uint32_t crc = m.crc32.value_or(crc32_of(m.data));
        const uint32_t packed = m.packed_size.value_or(static_cast<uint32_t>(payload.size()));
        const uint32_t size = m.size.value_or(static_cast<uint32_t>(m.data.size()));
        const auto offset = static_cast<uint32_t>(zip.size());
        zip += "PK\x03\x04";
        put16(zip, 20);
        put16(zip, m.flags);
        put16(zip, m.method);
        put16(zip, m.dos_time);
        put16(zip, m.dos_date);
        put32(zip, crc);
        put32(zip, packed);
        put32(zip, size);
        put16(zip, static_cast<uint32_t>(m.name.size()));
        put16(zip, static_cast<uint32_t>(m.extra.size()));
        zip += m.name + m.extra + payload;
        if (m.descriptor) {
            if (m.descriptor_signature) {
                zip += "PK\x07\x08";
            }
            put32(zip, crc32_of(m.data));
            put32(zip, static_cast<uint32_t>(payload.size()));
            put32(zip, static_cast<uint32_t>(m.data.size()));
        }
        directory += "PK\x01\x02";
        put16(directory, m.made_by);
        put16(directory, 20);
        put16(directory, m.flags);
        put16(directory, m.method);
        put16(directory, m.dos_time);
        put16(directory, m.dos_date);
        put32(directory, crc);
        put32(directory, static_cast<uint32_t>(payload.size()));
        put32(directory, static_cast<uint32_t>(m.data.size()));
        const std::string& central_extra = m.central_extra.value_or(m.extra);
        put16(directory, static_cast<uint32_t>(m.name.size()));
        put16(directory, static_cast<uint32_t>(central_extra.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, m.external_attributes);
        put32(directory, offset);
        directory += m.name + central_extra;
    }
    if (central) {
        const auto directory_offset = static_cast<uint32_t>(zip.size());
        zip += directory;
        zip += "PK\x05\x06";
        put16(zip, 0);
        put16(zip, 0);
        put16(zip, static_cast<uint32_t>(members.size()));
        put16(zip, static_cast<uint32_t>(members.size()));
        put32(zip, static_cast<uint32_t>(directory.size()));
        put32(zip, directory_offset);
        put16(zip, static_cast<uint32_t>(comment.size()));
        zip += comment;
    }
    return zip;
}

std::string unicode_path_field(const std::string& stored, const std::string& name) {
    std::string field = "up";
    put16(field, static_cast<uint32_t>(5 + name.size()));
    field += '\x01';
    put32(field, crc32_of(stored));
    return field + name;
}

std::string stub_path() {
    return KELDRA_STUB;
}
std::string mksfx_path() {
    return KELDRA_MKSFX;
}
std::string fixture_dir() {
    return KELDRA_FIXTURE_DIR;
}

void make_package(const std::string& path, const std::string& zip) {
    test::write_file(path, test::read_file(stub_path()) + zip);
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

test::RunResult run_program(const std::vector<std::string>& argv, const std::string& input,
                            const std::string& cwd) {
    return test::run({.argv = argv, .input = input, .dir = cwd, .env = {{"TZ", TEST_TZ}}});
}

long long dos_time_in_test_tz(uint16_t dos_date, uint16_t dos_time) {
    std::tm tm{};
    tm.tm_year = 80 + (dos_date >> 9);
    tm.tm_mon = ((dos_date >> 5) & 15) - 1;
    tm.tm_mday = dos_date & 31;
    tm.tm_hour = dos_time >> 11;
    tm.tm_min = (dos_time >> 5) & 63;
    tm.tm_sec = (dos_time & 31) * 2;
    return static_cast<long long>(timegm(&tm)) - TEST_TZ_OFFSET;
}
