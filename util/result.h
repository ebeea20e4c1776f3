// A value or the reason it could not be made: the one way a lower layer reports failure.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace util {

struct error {
    std::string what;
    std::string why;
    std::string text() const { return why.empty() ? what : what + "\n" + why; }
};

template <class T>
class result {
public:
    result(T value) : v_(std::move(value)) {}
    result(error e) : v_(std::move(e)) {}
    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const error& err() const { return std::get<1>(v_); }

private:
    std::variant<T, error> v_;
};

template <>
class result<void> {
public:
    result() = default;
    result(error e) : e_(std::move(e)) {}
    bool ok() const { return !e_; }
    explicit operator bool() const { return ok(); }
    const error& err() const { return *e_; }

private:
    std::optional<error> e_;
};

} // namespace util
