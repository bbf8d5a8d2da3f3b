// The one way failures travel: a value that records the step that failed,
// the path it was about, and the error number of the system call that
// failed, taken at that call. Nothing reads errno later: a cause is never
// the leftover of an earlier call.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace zu::fileio {

struct Failure {
    std::string step;    // "cannot open", "over quota:"
    std::string path;    // what the step was about; may be empty
    int error = 0;       // errno at the failed system call; 0 when none failed
    std::string detail;  // words where no error number says it ("is not a regular file")

    // "<step> <path>: <the system's text for error>", or the detail in its
    // place: "cannot open /home/ann/Maildir/cur: No such file or directory".
    [[nodiscard]] std::string text() const;
};

// A failure of the system call just made: errno is taken now.
[[nodiscard]] Failure failedAt(std::string_view step, std::string_view path);
// A failure of the system call just made, with its error number given.
[[nodiscard]] Failure failedWith(std::string_view step, std::string_view path, int error);
// A failure no system call reports: `path` then `detail`, both as written.
[[nodiscard]] Failure refused(std::string_view path, std::string_view detail);

// A value, or the failure that kept it from being made.
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : outcome_(std::move(value)) {}          // NOLINT: results read as values
    Result(Failure failure) : outcome_(std::move(failure)) {}  // NOLINT

    [[nodiscard]] bool ok() const noexcept { return outcome_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }
    [[nodiscard]] T& value() & { return std::get<0>(outcome_); }
    [[nodiscard]] T&& value() && { return std::get<0>(std::move(outcome_)); }
    [[nodiscard]] const T& value() const& { return std::get<0>(outcome_); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    [[nodiscard]] const Failure& failure() const& { return std::get<1>(outcome_); }
    [[nodiscard]] Failure&& failure() && { return std::get<1>(std::move(outcome_)); }

    // A result equals a value when it is that value.
    friend bool operator==(const Result& result, const T& value) {
        return result.ok() && result.value() == value;
    }

private:
    std::variant<T, Failure> outcome_;
};

// Done, or the failure that kept it from being done.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : failure_(std::move(failure)), failed_(true) {}  // NOLINT

    [[nodiscard]] bool ok() const noexcept { return !failed_; }
    explicit operator bool() const noexcept { return ok(); }
    [[nodiscard]] const Failure& failure() const& { return failure_; }
    [[nodiscard]] Failure&& failure() && { return std::move(failure_); }

private:
    Failure failure_;
    bool failed_ = false;
};

using Done = Result<void>;

}  // namespace zu::fileio
