// The one error type of the reader: a line of text with its context in front,
// the inner error it wraps kept reachable, and the kind of failure it is.
// Cheap when there is no error: an OK Error is a null pointer.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace wdb {

// ErrorKind tells a caller what went wrong without reading the message: a
// binding raises a matching exception, a tool tells a missing file from a
// damaged one. The message names the place; the kind names the class of
// fault, and context wrapped around an error keeps its kind.
enum class ErrorKind : uint8_t {
  None,         // no error
  IO,           // the system refused to open or read the input; Errno says why
  NotDatabase,  // the bytes are not a waveform database at all
  CutShort,     // a database that ends before the places it names: a copy
                // taken while the simulator still wrote, an interrupted transfer
  Damaged,      // a database whose bytes do not fit the reader's model of it
  Unsupported,  // a database of a version, or holding a construct, the
                // reader does not read
  NoMemory,     // memory ran out
};
const char* String(ErrorKind k);

class [[nodiscard]] Error {
 public:
  Error() = default;  // no error

  // New makes an error with the given message and no cause; without a kind
  // it is Damaged, the reader's verdict on most bytes that do not fit.
  static Error New(std::string msg);
  static Error New(ErrorKind kind, std::string msg);
  // Sys makes an IO error that keeps the system's error number.
  static Error Sys(int errnum, std::string msg);
  // Wrap makes "context: <cause's message>" with cause kept as the inner
  // error; it is of the cause's kind.
  static Error Wrap(std::string_view context, Error cause);

  // WithKind is the same error, of kind k: for a caller that knows more
  // of the fault than the place that found it.
  Error WithKind(ErrorKind k) const;

  explicit operator bool() const { return rep_ != nullptr; }
  bool ok() const { return rep_ == nullptr; }

  // The whole line, outermost context first. Empty for no error.
  const std::string& message() const;
  ErrorKind kind() const;
  // The system's error number of an IO error; 0 for any other.
  int Errno() const;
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
  ErrorKind kind = ErrorKind::Damaged;
  int errnum = 0;
};

// Errorf formats a message with {fmt} and makes a new error of it.
template <typename... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error::New(fmt::format(f, std::forward<Args>(args)...));
}

template <typename... Args>
Error Errorf(ErrorKind kind, fmt::format_string<Args...> f, Args&&... args) {
  return Error::New(kind, fmt::format(f, std::forward<Args>(args)...));
}

// Wrapf formats the context and wraps cause behind it ("context: inner").
template <typename... Args>
Error Wrapf(Error cause, fmt::format_string<Args...> f, Args&&... args) {
  return Error::Wrap(fmt::format(f, std::forward<Args>(args)...), std::move(cause));
}

}  // namespace wdb
