// Errors as values. The text of an error is already the message the user sees; a lower error is
// wrapped behind the prefix the program shows ("连接中转站失败：%w"), and well-known errors are
// recognised by identity, not by their text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace veltrania {

class error {
 public:
  error() = default;  // no error

  static error make(std::string text);
  // `format` holds "%w" where the lower error's text goes; the lower error stays reachable as
  // the cause, so `is` still finds it.
  static error wrap(std::string_view format, const error& lower);
  // An error with its own text that also counts as `cause` for `is`.
  static error because(std::string text, const error& cause);

  explicit operator bool() const { return p_ != nullptr; }
  const std::string& text() const;
  // True when this error or one it wraps is the very error `target` (not one with equal text).
  bool is(const error& target) const;

 private:
  struct info;
  std::shared_ptr<const info> p_;
};

// For failures of a system function: names the function and the code, for the messages that
// need them ("CryptProtectData 调用失败（错误代码 13）").
error systemError(std::string_view function, unsigned long code);

}  // namespace veltrania

namespace veltrania {
// The system's own description of an error code (FormatMessage on Windows, strerror elsewhere),
// without a trailing line break; empty when there is none.
std::string systemMessage(unsigned long code);
}  // namespace veltrania
