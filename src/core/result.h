// A value or one error: the way fallible operations report in this code base.
// `Status` (a `Result<void>`) is the form for operations that give nothing back.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tavrin {

struct Error {
    std::string text;
    int err = 0;  // the errno behind the failure, where there is one
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error error) : v_(std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const std::string& error() const { return std::get<1>(v_).text; }
    int error_errno() const { return std::get<1>(v_).err; }
    const Error& failure() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), ok_(false) {}

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const std::string& error() const { return error_.text; }
    int error_errno() const { return error_.err; }
    const Error& failure() const { return error_; }

private:
    Error error_;
    bool ok_ = true;
};

using Status = Result<void>;

inline Error fail(std::string text, int err = 0) { return Error{std::move(text), err}; }

}  // namespace tavrin
