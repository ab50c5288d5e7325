// The one error type of the reader: a line of text with its context in front
// and the inner error it wraps kept reachable. Cheap when there is no error:
// an OK Error is a null pointer.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace wdb {

class [[nodiscard]] Error {
 public:
  Error() = default;  // no error

  // New makes an error with the given message and no cause.
  static Error New(std::string msg);
  // Wrap makes "context: <cause's message>" with cause kept as the inner error.
  static Error Wrap(std::string_view context, Error cause);

  explicit operator bool() const { return rep_ != nullptr; }
  bool ok() const { return rep_ == nullptr; }

  // The whole line, outermost context first. Empty for no error.
  const std::string& message() const;
  // The wrapped inner error, or nullptr when this error wraps none.
  const Error* cause() const;
  // The innermost error of the chain (this one when it wraps none).
  const Error& root() const;

 private:
  struct Rep;
  std::shared_ptr<const Rep> rep_;
};

struct Error::Rep {
  std::string msg;
  Error cause;
};

// Errorf formats a message with {fmt} and makes a new error of it.
template <typename... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error::New(fmt::format(f, std::forward<Args>(args)...));
}

// Wrapf formats the context and wraps cause behind it ("context: inner").
template <typename... Args>
Error Wrapf(Error cause, fmt::format_string<Args...> f, Args&&... args) {
  return Error::Wrap(fmt::format(f, std::forward<Args>(args)...), std::move(cause));
}

}  // namespace wdb
