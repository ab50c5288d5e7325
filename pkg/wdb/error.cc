#include "wdb/error.h"

namespace wdb {

Error Error::New(std::string msg) {
  Error e;
  e.rep_ = std::make_shared<const Rep>(Rep{std::move(msg), Error()});
  return e;
}

Error Error::Wrap(std::string_view context, Error cause) {
  std::string msg;
  msg.reserve(context.size() + 2 + cause.message().size());
  msg.append(context).append(": ").append(cause.message());
  Error e;
  e.rep_ = std::make_shared<const Rep>(Rep{std::move(msg), std::move(cause)});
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
