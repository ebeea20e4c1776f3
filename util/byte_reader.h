// The one bounded view every binary reader works through: a byte span, read at offsets or
// in order, where no read reaches past the end and no offset arithmetic can wrap.
#pragma once

#include <cstdint>
#include <span>

namespace util {

// A read that the span cannot satisfy. `what` names the part being read, in words the
// reader can hand on as its reason; it points at a string literal.
struct bounds_error {
    const char* what;
};

class byte_reader {
public:
    byte_reader() = default;
    explicit byte_reader(std::span<const uint8_t> bytes) : data_(bytes.data()), size_(bytes.size()) {}

    uint64_t size() const { return size_; }
    std::span<const uint8_t> bytes() const { return {data_, static_cast<size_t>(size_)}; }

    // Whether [offset, offset + length) lies inside; written so that neither sum can wrap.
    bool holds(uint64_t offset, uint64_t length) const { return offset <= size_ && length <= size_ - offset; }

    uint8_t u8(uint64_t offset, const char* what) const { return *at(offset, 1, what); }

    uint16_t u16(uint64_t offset, const char* what) const
    {
        const uint8_t* p = at(offset, 2, what);
        return static_cast<uint16_t>(p[0] | p[1] << 8);
    }

    uint32_t u32(uint64_t offset, const char* what) const
    {
        const uint8_t* p = at(offset, 4, what);
        return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[3]) << 24;
    }

    // [offset, offset + length) as a reader of its own, read from its start.
    byte_reader sub(uint64_t offset, uint64_t length, const char* what) const
    {
        return byte_reader(at(offset, length, what), length);
    }

    // f(record) for each whole record_size-byte record from the start, in order; bytes
    // after the last whole record are not visited. The loop's own bound is the only check.
    template <uint64_t record_size, typename F>
    void each_record(F f) const
    {
        static_assert(record_size > 0);
        for (uint64_t at = 0; size_ - at >= record_size; at += record_size)
            f(byte_reader(data_ + at, record_size));
    }

    // The sequential side: a position that take() steps over.
    uint64_t position() const { return position_; }
    uint64_t remaining() const { return size_ - position_; }

    void require(uint64_t length, const char* what) const
    {
        if (length > size_ - position_)
            fail(what);
    }

    // The next length bytes as a reader of their own; the position then moves past them.
    byte_reader take(uint64_t length, const char* what)
    {
        byte_reader part = sub(position_, length, what);
        position_ += length;
        return part;
    }

private:
    byte_reader(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}

    [[noreturn, gnu::cold, gnu::noinline]] static void fail(const char* what) { throw bounds_error{what}; }

    const uint8_t* at(uint64_t offset, uint64_t length, const char* what) const
    {
        if (!holds(offset, length))
            fail(what);
        return data_ + offset;
    }

    const uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
    uint64_t position_ = 0;
};

} // namespace util
