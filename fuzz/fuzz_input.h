// A fuzz input read front to back. Every read past the end gives zeros, so a
// target never needs to check for the end before it reads; Exhausted() tells
// when the input is spent.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn::fuzz {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool Exhausted() const { return position_ >= size_; }
    std::size_t Remaining() const { return Exhausted() ? 0 : size_ - position_; }

    std::uint8_t Byte() { return Exhausted() ? 0 : data_[position_++]; }

    // Little-endian.
    std::uint16_t U16() {
        const std::uint8_t low = Byte();
        return static_cast<std::uint16_t>(low | Byte() << 8);
    }

    // Up to n bytes in place; *taken the bytes there were.
    const std::uint8_t* Take(std::size_t n, std::size_t* taken) {
        const std::uint8_t* at = data_ + (Exhausted() ? size_ : position_);
        *taken = n < Remaining() ? n : Remaining();
        position_ += *taken;
        return at;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

} // namespace vorn::fuzz
