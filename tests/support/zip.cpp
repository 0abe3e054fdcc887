// zip.cpp - ZIP archives made and read for tests, with zlib's CRC-32 and deflate.
#include "tests/support/zip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>

namespace test {

namespace {

static_assert(Z_DEFAULT_STRATEGY == 0, "zip.h gives the default strategy as 0");

void put16(std::string& s, std::uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

std::uint32_t le(std::string_view s, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = v << 8 | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    }
    return v;
}

std::string_view text_of(const Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::uint32_t zip_crc(std::string_view data) {
    return static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0),
                                            reinterpret_cast<const Bytef*>(data.data()),
                                            static_cast<uInt>(data.size())));
}

std::uint32_t zip_crc(const Bytes& data) {
    return zip_crc(text_of(data));
}

Bytes zlib_deflate(const Bytes& data, const std::vector<Piece>& pieces) {
    z_stream z{};
    EXPECT_EQ(Z_OK, deflateInit2(&z, pieces[0].level, Z_DEFLATED, -15, 8, pieces[0].strategy));
    Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 64 * pieces.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    std::size_t at = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            EXPECT_EQ(Z_OK, deflateParams(&z, pieces[i].level, pieces[i].strategy));
        }
        const std::size_t size = std::min(pieces[i].size, data.size() - at);
        z.next_in = const_cast<Bytef*>(data.data() + at);
        z.avail_in = static_cast<uInt>(size);
        at += size;
        const bool last = i + 1 == pieces.size();
        // A sync flush ends the piece's blocks with an empty stored block.
        EXPECT_NE(Z_STREAM_ERROR, deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH));
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Bytes zlib_deflate(const Bytes& data, int level, int strategy) {
    return zlib_deflate(data, {Piece{data.size(), level, strategy}});
}

std::string zlib_deflate(std::string_view data, int level, int strategy) {
    const Bytes stream = zlib_deflate(Bytes(data.begin(), data.end()), level, strategy);
    return std::string(stream.begin(), stream.end());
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
            payload = zlib_deflate(m.data);
        } else {
            payload = m.data;
        }
        const std::uint32_t data_crc = zip_crc(m.data);
        const std::uint32_t crc = m.crc32.value_or(data_crc);
        const auto payload_size = static_cast<std::uint32_t>(payload.size());
        const auto data_size = static_cast<std::uint32_t>(m.data.size());
        const std::uint16_t flags = m.streamed ? m.flags | 8 : m.flags;
        const auto offset = static_cast<std::uint32_t>(zip.size());
        zip += "PK\x03\x04";
        put16(zip, m.version_needed);
        put16(zip, flags);
        put16(zip, m.method);
        put16(zip, m.dos_time);
        put16(zip, m.dos_date);
        put32(zip, m.streamed ? 0 : crc);
        put32(zip, m.streamed ? 0 : m.packed_size.value_or(payload_size));
        put32(zip, m.streamed ? 0 : m.size.value_or(data_size));
        put16(zip, static_cast<std::uint32_t>(m.name.size()));
        put16(zip, static_cast<std::uint32_t>(m.extra.size()));
        zip += m.name + m.extra + payload;
        if (m.descriptor || m.streamed) {
            if (m.descriptor_signature || m.streamed) {
                zip += "PK\x07\x08";
            }
            put32(zip, m.streamed ? crc : data_crc);
            put32(zip, payload_size);
            put32(zip, data_size);
        }
        directory += "PK\x01\x02";
        put16(directory, m.made_by);
        put16(directory, m.version_needed);
        put16(directory, flags);
        put16(directory, m.method);
        put16(directory, m.dos_time);
        put16(directory, m.dos_date);
        put32(directory, crc);
        put32(directory, m.central_packed_size.value_or(payload_size));
        put32(directory, m.central_size.value_or(data_size));
        const std::string& central_extra = m.central_extra.value_or(m.extra);
        put16(directory, static_cast<std::uint32_t>(m.name.size()));
        put16(directory, static_cast<std::uint32_t>(central_extra.size()));
        put16(directory, 0);  // comment length
        put16(directory, 0);  // disk number
        put16(directory, 0);  // internal attributes
        put32(directory, m.external_attributes);
        put32(directory, offset);
        directory += m.name + central_extra;
    }
    if (central) {
        const auto directory_offset = static_cast<std::uint32_t>(zip.size());
        zip += directory;
        zip += "PK\x05\x06";
        put16(zip, 0);
        put16(zip, 0);
        put16(zip, static_cast<std::uint32_t>(members.size()));
        put16(zip, static_cast<std::uint32_t>(members.size()));
        put32(zip, static_cast<std::uint32_t>(directory.size()));
        put32(zip, directory_offset);
        put16(zip, static_cast<std::uint32_t>(comment.size()));
        zip += comment;
    }
    return zip;
}

void write_spread_zip(const std::string& path, const std::string& prefix,
                      const std::vector<ZipMember>& members, std::uint64_t gap) {
    constexpr std::uint64_t most_classic = 0xFFFFFFFEu;
    const auto put64 = [](std::string& s, std::uint64_t v) {
        put32(s, static_cast<std::uint32_t>(v));
        put32(s, static_cast<std::uint32_t>(v >> 32));
    };
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(prefix.data(), static_cast<std::streamsize>(prefix.size()));
    std::string directory;
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const ZipMember& m = members[i];
        if (i != 0) {
            offset += gap;
        }
        std::string payload = m.data;
        if (m.payload) {
            payload = *m.payload;
        } else if (m.method == 8) {
            payload = zlib_deflate(m.data);
        }
        const std::uint32_t crc = zip_crc(m.data);
        const auto size = static_cast<std::uint32_t>(m.data.size());
        const auto packed_size = static_cast<std::uint32_t>(payload.size());
        std::string local = "PK";
        put16(local, 20);
        put16(local, 0);  // flags
        put16(local, m.method);
        put16(local, m.dos_time);
        put16(local, m.dos_date);
        put32(local, crc);
        put32(local, packed_size);
        put32(local, size);
        put16(local, static_cast<std::uint32_t>(m.name.size()));
        put16(local, 0);
        local += m.name + payload;
        out.seekp(static_cast<std::streamoff>(prefix.size() + offset));
        out.write(local.data(), static_cast<std::streamsize>(local.size()));
        const bool far = offset > most_classic;
        directory += "PK";
        put16(directory, 20);
        put16(directory, far ? 45 : 20);
        put16(directory, 0);
        put16(directory, m.method);
        put16(directory, m.dos_time);
        put16(directory, m.dos_date);
        put32(directory, crc);
        put32(directory, packed_size);
        put32(directory, size);
        put16(directory, static_cast<std::uint32_t>(m.name.size()));
        put16(directory, far ? 12 : 0);
        put16(directory, 0);  // comment length
        put16(directory, 0);  // disk number
        put16(directory, 0);  // internal attributes
        put32(directory, 0);  // external attributes
        put32(directory, far ? 0xFFFFFFFFu : static_cast<std::uint32_t>(offset));
        directory += m.name;
        if (far) {
            put16(directory, 1);
            put16(directory, 8);
            put64(directory, offset);
        }
        offset += local.size();
    }
    const std::uint64_t directory_offset = offset;
    std::string end = directory;
    const bool far = directory_offset > most_classic;
    if (far) {
        end += "PK";
        put64(end, 44);
        put16(end, 45);
        put16(end, 45);
        put32(end, 0);
        put32(end, 0);
        put64(end, members.size());
        put64(end, members.size());
        put64(end, directory.size());
        put64(end, directory_offset);
        end += "PK";
        put32(end, 0);
        put64(end, directory_offset + directory.size());
        put32(end, 1);
    }
    end += "PK";
    put16(end, 0);
    put16(end, 0);
    put16(end, static_cast<std::uint32_t>(members.size()));
    put16(end, static_cast<std::uint32_t>(members.size()));
    put32(end, static_cast<std::uint32_t>(directory.size()));
    put32(end, far ? 0xFFFFFFFFu : static_cast<std::uint32_t>(directory_offset));
    put16(end, 0);
    out.seekp(static_cast<std::streamoff>(prefix.size() + directory_offset));
    out.write(end.data(), static_cast<std::streamsize>(end.size()));
    out.close();
    EXPECT_FALSE(out.fail()) << "cannot write " << path;
}

std::string unicode_path_field(const std::string& stored, const std::string& name) {
    std::string field = "up";
    put16(field, static_cast<std::uint32_t>(5 + name.size()));
    field += '\x01';
    put32(field, zip_crc(stored));
    return field + name;
}

std::vector<ZipEntry> read_zip(std::string_view a) {
    std::vector<ZipEntry> entries;
    if (a.size() < 22) {
        return entries;
    }
    std::size_t end = a.size() - 22;
    while (a.substr(end, 4) != "PK\x05\x06") {
        if (end == 0) {
            return entries;
        }
        --end;
    }
    const std::uint32_t count = le(a, end + 10, 2);
    std::size_t at = le(a, end + 16, 4);
    for (std::uint32_t i = 0; i < count && at + 46 <= a.size() && a.substr(at, 4) == "PK\x01\x02";
         ++i) {
        ZipEntry e{};
        e.member.flags = static_cast<std::uint16_t>(le(a, at + 8, 2));
        e.member.method = static_cast<std::uint16_t>(le(a, at + 10, 2));
        e.dos_time = static_cast<std::uint16_t>(le(a, at + 12, 2));
        e.dos_date = static_cast<std::uint16_t>(le(a, at + 14, 2));
        e.member.crc32 = le(a, at + 16, 4);
        e.member.packed_size = le(a, at + 20, 4);
        e.member.size = le(a, at + 24, 4);
        const std::uint32_t name_length = le(a, at + 28, 2);
        const std::uint32_t extra_length = le(a, at + 30, 2);
        const std::uint32_t comment_length = le(a, at + 32, 2);
        const std::size_t local = le(a, at + 42, 4);
        e.name = std::string(a.substr(at + 46, name_length));
        if (local + 30 <= a.size() && a.substr(local, 4) == "PK\x03\x04") {
            e.data_offset = local + 30 + le(a, local + 26, 2) + le(a, local + 28, 2);
            e.local_matches = le(a, local + 6, 2) == e.member.flags &&
                              le(a, local + 8, 2) == e.member.method &&
                              le(a, local + 14, 4) == e.member.crc32 &&
                              le(a, local + 18, 4) == e.member.packed_size &&
                              le(a, local + 22, 4) == e.member.size;
        }
        entries.push_back(e);
        at += 46 + name_length + extra_length + comment_length;
    }
    return entries;
}

std::vector<ZipEntry> read_zip(const Bytes& archive) {
    return read_zip(text_of(archive));
}

}  // namespace test
