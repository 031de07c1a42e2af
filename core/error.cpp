/*
 * Errors share one immutable info block through a shared pointer, so copies keep the identity that
 * is compares, and each wrapper keeps its lower error as the cause.
 */
#include "core/error.h"

namespace veltrania {

struct error::info {
  std::string text;
  error cause;
};

error error::make(std::string text) {
  error e;
  e.p_ = std::make_shared<const info>(info{std::move(text), error()});
  return e;
}

error error::wrap(std::string_view format, const error& lower) {
  std::string text(format);
  // Only the first %w is replaced; a format without one keeps its own text, but the lower error
  // still becomes the cause.
  if (auto at = text.find("%w"); at != std::string::npos) text.replace(at, 2, lower.text());
  error e;
  e.p_ = std::make_shared<const info>(info{std::move(text), lower});
  return e;
}

error error::because(std::string text, const error& cause) {
  error e;
  e.p_ = std::make_shared<const info>(info{std::move(text), cause});
  return e;
}

const std::string& error::text() const {
  static const std::string none;
  return p_ ? p_->text : none;
}

bool error::is(const error& target) const {
  // A target that is no error matches only no error.
  if (!target.p_) return !p_;
  // Walks the cause chain until an empty error, comparing pointers, not text.
  for (const error* e = this; e->p_; e = &e->p_->cause) {
    if (e->p_ == target.p_) return true;
  }
  return false;
}

error systemError(std::string_view function, unsigned long code) {
  std::string text = std::string(function) + " 调用失败（错误代码 " + std::to_string(code);
  if (std::string why = systemMessage(code); !why.empty()) text += "：" + why;
  return error::make(text + "）");
}

}  // namespace veltrania
