// encoder_output.h - the buffered output of the encoders.
#pragma once

#include <array>
#include <cstdint>

#include "platform/classes.h"

// Collects stored bytes and hands them to the destination in writes of 8192
// bytes (the last one shorter); a short write raises EWriteError.
class EncoderOutput {
  public:
    static constexpr std::int32_t kBufferSize = 8192;

    explicit EncoderOutput(TStream& dest) : dest_(dest) {}
    EncoderOutput(const EncoderOutput&) = delete;
    EncoderOutput& operator=(const EncoderOutput&) = delete;

    void Put(std::uint8_t b) {
        if (len_ == kBufferSize)
            Flush();
        buffer_[static_cast<std::size_t>(len_++)] = b;
    }

    // Writes what is buffered; returns the count of bytes written in all.
    std::int64_t Finish() {
        Flush();
        return written_;
    }

  private:
    void Flush() {
        dest_.WriteBuffer(buffer_.data(), len_);
        written_ += len_;
        len_ = 0;
    }

    TStream& dest_;
    std::array<std::uint8_t, kBufferSize> buffer_;
    std::int32_t len_ = 0;
    std::int64_t written_ = 0;
};
