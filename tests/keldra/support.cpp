// support.cpp - helpers of keldra's tests.
#include "tests/keldra/support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

void ScratchDirTest::SetUp() {
    std::random_device random;
    for (int attempt = 0; attempt < 100 && dir_.empty(); ++attempt) {
        const fs::path candidate =
            fs::path(::testing::TempDir()) / ("keldra-test-" + std::to_string(random()));
        std::error_code error;
        if (fs::create_directory(candidate, error)) {
            dir_ = fs::canonical(candidate).string();
        }
    }
    ASSERT_FALSE(dir_.empty()) << "no fresh directory under " << ::testing::TempDir();
    previous_ = fs::current_path().string();
    fs::current_path(dir_);
}

void ScratchDirTest::TearDown() {
    std::error_code error;
    fs::current_path(previous_, error);
    for (const auto& entry : fs::recursive_directory_iterator(dir_, error)) {
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
    fs::remove_all(dir_, error);
}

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
        put16(directory, 20);
        put16(directory, 20);
        put16(directory, m.flags);
        put16(directory, m.method);
        put16(directory, m.dos_time);
        put16(directory, m.dos_date);
        put32(directory, crc);
        put32(directory, static_cast<uint32_t>(payload.size()));
        put32(directory, static_cast<uint32_t>(m.data.size()));
        put16(directory, static_cast<uint32_t>(m.name.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, 0);
        put32(directory, offset);
        directory += m.name;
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

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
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
    write_file(path, read_file(stub_path()) + zip);
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

bool RunResult::has_line(const std::string& line) const {
    for (const std::string& l : lines) {
        if (l == line) {
            return true;
        }
    }
    return false;
}

RunResult run_program(const std::vector<std::string>& argv, const std::string& input,
                      const std::string& cwd) {
    RunResult result;
    char input_name[] = "/tmp/keldra-input-XXXXXX";
    const int input_fd = ::mkstemp(input_name);
    if (input_fd < 0) {
        ADD_FAILURE() << "no input file: " << std::strerror(errno);
        return result;
    }
    EXPECT_EQ(::write(input_fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::lseek(input_fd, 0, SEEK_SET);
    ::unlink(input_name);
    int out_pipe[2];
    if (::pipe(out_pipe) != 0) {
        ADD_FAILURE() << "no pipe: " << std::strerror(errno);
        ::close(input_fd);
        return result;
    }
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(input_fd, 0);
        ::dup2(out_pipe[1], 1);
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        ::close(input_fd);
        if (::chdir(cwd.c_str()) != 0) {
            ::_exit(126);
        }
        ::setenv("TZ", TEST_TZ, 1);
        ::alarm(120);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(input_fd);
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::read(out_pipe[0], buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            break;
        }
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out_pipe[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        result.lines.push_back(line);
    }
    return result;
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

long long mtime_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_mtime) : -1;
}
