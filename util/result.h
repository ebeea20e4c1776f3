// util/: what every module stands on: results, the bounded reader, files read and safely written, the thread pool, the system's calls.
// The one way a step fails inside the program: a value, or the reason it could not be had.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace util {

// What a failure means to the caller: most are plainly failures; a step the user stopped
// is told apart, so that it is not reported as one, and so are memory running out and an
// output that could not be written, which a caller may handle or word its own way.
enum class error_kind { failed, cancelled, out_of_memory, write_failed };

// What failed, in the words the user sees first, and why, when the step knows.
struct error {
    std::string what;
    std::string why;
    error_kind kind = error_kind::failed;
    // A finer reason, in values the failing module's header names (0: none), for the
    // callers that word some reasons their own way.
    int code = 0;
    // Set by the picture writers on every failure of their own: the program then tells it
    // as its output's failure, naming the file it was writing.
    bool of_output = false;

    // The message as shown: what, then why on a second line when there is one.
    std::string text() const { return why.empty() ? what : what + "\n" + why; }
};

// The failure of a step whose progress callback asked it to stop.
inline error cancelled_error()
{
    return error{"Cancelled", {}, error_kind::cancelled};
}

// A picture writer's failure: of its output, so of_output is set.
inline error output_error(std::string what, std::string why, error_kind kind = error_kind::failed)
{
    error e{std::move(what), std::move(why), kind};
    e.of_output = true;
    return e;
}

// A T, or the error that stood in its way.
template <typename T>
class [[nodiscard]] result {
public:
    result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    result(error e) : state_(std::in_place_index<1>, std::move(e)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const error& err() const { return std::get<1>(state_); }

private:
    std::variant<T, error> state_;
};

template <>
class [[nodiscard]] result<void> {
public:
    result() = default;
    result(error e) : error_(std::move(e)) {}

    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }
    const error& err() const { return *error_; }

private:
    std::optional<error> error_;
};

} // namespace util
