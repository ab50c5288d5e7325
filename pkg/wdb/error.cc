/*
 * Builds and reads the shared, immutable record behind each Error: New and Sys make one with no
 * cause, Wrap puts context in front and keeps the cause with its kind and error number, and
 * WithKind copies a record under another kind. An OK Error holds no record, so each accessor then
 * gives an empty or zero answer.
 */
#include "wdb/error.h"

namespace wdb {

const char* String(ErrorKind k) {
  switch (k) {
    case ErrorKind::None: return "none";
    case ErrorKind::IO: return "io";
    case ErrorKind::NotDatabase: return "not a database";
    case ErrorKind::CutShort: return "cut short";
    case ErrorKind::Damaged: return "damaged";
    case ErrorKind::Unsupported: return "unsupported";
    case ErrorKind::NoMemory: return "no memory";
  }
  // Reached only for a value outside the enumerators, such as one cast from a stray byte.
  return "?";
}

Error Error::New(std::string msg) { return New(ErrorKind::Damaged, std::move(msg)); }

Error Error::New(ErrorKind kind, std::string msg) {
  Error e;
  e.rep_ = std::make_shared<const Rep>(Rep{std::move(msg), Error(), kind, 0});
  return e;
}

Error Error::Sys(int errnum, std::string msg) {
  Error e;
  e.rep_ = std::make_shared<const Rep>(Rep{std::move(msg), Error(), ErrorKind::IO, errnum});
  return e;
}

Error Error::WithKind(ErrorKind k) const {
  if (!rep_ || rep_->kind == k) return *this;
  Error e;
  // The error number is carried over only when the new kind is IO, so Errno stays 0 for every
  // other kind.
  e.rep_ = std::make_shared<const Rep>(Rep{rep_->msg, rep_->cause, k, k == ErrorKind::IO ? rep_->errnum : 0});
  return e;
}

ErrorKind Error::kind() const { return rep_ ? rep_->kind : ErrorKind::None; }

int Error::Errno() const { return rep_ ? rep_->errnum : 0; }

Error Error::Wrap(std::string_view context, Error cause) {
  std::string msg;
  msg.reserve(context.size() + 2 + cause.message().size());
  msg.append(context).append(": ").append(cause.message());
  Error e;
  // Context around no error is still a failure; one of no known kind.
  const ErrorKind kind = cause ? cause.kind() : ErrorKind::Damaged;
  // An OK cause gives errnum 0 and an empty message, so the line ends in ": ".
  const int errnum = cause.Errno();
  e.rep_ = std::make_shared<const Rep>(Rep{std::move(msg), std::move(cause), kind, errnum});
  return e;
}

const std::string& Error::message() const {
  static const std::string empty;
  return rep_ ? rep_->msg : empty;
}

const Error* Error::cause() const {
  return rep_ && rep_->cause ? &rep_->cause : nullptr;
}

const Error& Error::root() const {
  const Error* e = this;
  while (const Error* c = e->cause()) e = c;
  return *e;
}

}  // namespace wdb
