// zlib_deflate.cpp - raw deflate streams made by zlib for the unzip tests (test_support.h).
//
// A file of its own, so that the benchmarks, which link the same support library but make
// their streams themselves, do not take GoogleTest in with it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

#include "tests/unzip/test_support.h"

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
