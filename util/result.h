// util/: what every module stands on: results, the bounded reader, files read and safely written, the thread pool, the system's calls.
// The one way a step fails inside the program: a value, or the reason it could not be had.
#pragma once

#include <new>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace util {

// What a failure means to the caller: most are plainly failures; a step the user stopped
// is told apart, so that it is not reported as one, and so is memory running out, which a
// caller may handle its own way. A picture writer does not know the name its output goes
// by (a file, a temporary beside it, standard output), so every failure of its own is of
// output_failed, worded by the program that does (util::output_file::worded).
enum class error_kind { failed, cancelled, out_of_memory, output_failed };

// A finer reason in the failing module's own enum, for the callers that word some reasons
// their own way. It holds its enum's type as well as its value, so that a reason of one
// module is never read as another's.
class error_code {
public:
    error_code() = default;
    template <typename Enum>
    static error_code of(Enum reason)
    {
        error_code c;
        c.domain_ = &domain<Enum>;
        c.value_ = static_cast<int>(reason);
        return c;
    }
    // The reason when it is one of Enum's, else Enum{} (each such enum's "none").
    template <typename Enum>
    Enum as() const
    {
        return domain_ == &domain<Enum> ? static_cast<Enum>(value_) : Enum{};
    }

private:
    // One object per enum, whose address tells the enums apart.
    template <typename Enum>
    static inline char domain = 0;
    const char* domain_ = nullptr;
    int value_ = 0;
};

// What failed, in the words the user sees first, and why, when the step knows.
struct error {
    std::string what;
    std::string why;
    error_kind kind = error_kind::failed;
    error_code code = {};

    // The message as shown: what, then why on a second line when there is one.
    std::string text() const { return why.empty() ? what : what + "\n" + why; }
};

// The failure of a step whose progress callback asked it to stop.
inline error cancelled_error()
{
    return error{"Cancelled", {}, error_kind::cancelled};
}

// What failed for want of memory. A caught std::bad_alloc becomes this, and only this, so
// that every such message reads alike.
inline error out_of_memory(std::string what)
{
    return error{std::move(what), "out of memory", error_kind::out_of_memory};
}

// A picture writer's failure of its output, worded by the program with the output's name.
inline error output_error(std::string what, std::string why)
{
    return error{std::move(what), std::move(why), error_kind::output_failed};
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
    // The value, moved out (TRY's yield).
    T release_value() { return std::move(value()); }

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
    void release_value() {}

private:
    std::optional<error> error_;
};

// Runs step, a function returning a result, and turns memory running out on the way into
// out_of_memory(what), for the steps whose allocations are too many to check one by one.
// what is made before the step, so that telling the failure needs no memory.
template <typename Step>
auto or_out_of_memory(std::string what, Step&& step) -> decltype(step())
{
    try {
        return step();
    } catch (const std::bad_alloc&) {
        return out_of_memory(std::move(what));
    }
}

} // namespace util

// TRY(expr): expr is a util::result. On failure, the enclosing function returns its error
// (so that function returns a result too); otherwise TRY(expr) is its value (nothing for a
// result<void>). A call that passes its failure on is then one line:
//     map_data map = TRY(load_map(path));
// A GCC statement expression, which g++, clang and so mingw-w64 and emscripten all take.
#define TRY(expr)                                                                                                      \
    ({                                                                                                                 \
        auto&& try_result_ = (expr);                                                                                   \
        if (!try_result_)                                                                                              \
            return try_result_.err();                                                                                  \
        try_result_.release_value();                                                                                   \
    })
