// The one bounded writer every binary writer fills its output through: bytes of a size
// fixed before the first write, little-endian fields put at offsets, no write past the end.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "util/byte_reader.h"

namespace util {

class byte_writer {
public:
    // size zero bytes, the whole output; the caller works the size out and checks it first.
    explicit byte_writer(uint64_t size) : bytes_(static_cast<size_t>(size)) {}

    uint64_t size() const { return bytes_.size(); }
    std::span<const uint8_t> bytes() const { return bytes_; }
    std::vector<uint8_t> take() && { return std::move(bytes_); }

    void u8(uint64_t offset, uint8_t value, const char* what) { at(offset, 1, what)[0] = value; }
    void u16(uint64_t offset, uint16_t value, const char* what) { put(offset, value, 2, what); }
    void u32(uint64_t offset, uint32_t value, const char* what) { put(offset, value, 4, what); }
    void u64(uint64_t offset, uint64_t value, const char* what) { put(offset, value, 8, what); }

    void copy(uint64_t offset, std::span<const uint8_t> data, const char* what)
    {
        if (!data.empty())
            std::memcpy(at(offset, data.size(), what), data.data(), data.size());
    }

private:
    void put(uint64_t offset, uint64_t value, int length, const char* what)
    {
        uint8_t* p = at(offset, static_cast<uint64_t>(length), what);
        for (int i = 0; i < length; ++i)
            p[i] = static_cast<uint8_t>(value >> (8 * i));
    }

    // Fails as the reader does, so that one handler covers both directions.
    uint8_t* at(uint64_t offset, uint64_t length, const char* what)
    {
        const uint64_t size = bytes_.size();
        if (offset > size || length > size - offset)
            throw bounds_error{what};
        return bytes_.data() + offset;
    }

    std::vector<uint8_t> bytes_;
};

} // namespace util
