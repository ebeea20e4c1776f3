// A fixed-size array held by value, whose at() checks the index.
#pragma once

#include <cstddef>
#include <stdexcept>

namespace util {

// N elements of T by value and nothing else: sizeof(array<T, N>) == sizeof(T[N]).
template <typename T, std::size_t N>
struct array {
    static_assert(N > 0, "util::array needs at least one element");

    T elements[N];

    // Element i; throws std::out_of_range("util::array::at") when i >= N.
    constexpr T& at(std::size_t i)
    {
        if (i >= N)
            throw std::out_of_range("util::array::at");
        return elements[i];
    }
    constexpr const T& at(std::size_t i) const
    {
        if (i >= N)
            throw std::out_of_range("util::array::at");
        return elements[i];
    }

    // Element i, unchecked.
    constexpr T& operator[](std::size_t i) { return elements[i]; }
    constexpr const T& operator[](std::size_t i) const { return elements[i]; }

    static constexpr std::size_t size() { return N; }

    constexpr T* data() { return elements; }
    constexpr const T* data() const { return elements; }
    constexpr T* begin() { return elements; }
    constexpr const T* begin() const { return elements; }
    constexpr T* end() { return elements + N; }
    constexpr const T* end() const { return elements + N; }

    friend constexpr bool operator==(const array&, const array&) = default;
};

} // namespace util
