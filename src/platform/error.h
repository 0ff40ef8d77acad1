// Errors are values: an operation gives success or one line of text.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace platform {

class Error {
 public:
  Error() = default;  // success
  static Error Fail(std::string pText) {
    Error aError;
    aError.mFailed = true;
    aError.mText = std::move(pText);
    return aError;
  }
  // True when this holds a failure.
  explicit operator bool() const { return mFailed; }
  bool ok() const { return !mFailed; }
  const std::string& text() const { return mText; }

 private:
  bool mFailed = false;
  std::string mText;
};

inline Error Fail(std::string pText) { return Error::Fail(std::move(pText)); }

// A value or an error.
template <class T>
class Result {
 public:
  Result(T pValue) : mValue(std::move(pValue)) {}
  Result(Error pError) : mError(std::move(pError)) {
    if (!mError) mError = Error::Fail("internal error: empty failure");
  }
  bool ok() const { return mValue.has_value(); }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return *mValue; }
  T& value() & { return *mValue; }
  T&& value() && { return std::move(*mValue); }
  const T& operator*() const& { return *mValue; }
  T& operator*() & { return *mValue; }
  const T* operator->() const { return &*mValue; }
  T* operator->() { return &*mValue; }
  const Error& error() const { return mError; }

 private:
  std::optional<T> mValue;
  Error mError;
};

}  // namespace platform
