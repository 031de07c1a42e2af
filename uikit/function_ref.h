// A reference to something callable, for a call that does not keep it: it neither copies nor
// allocates, so a frame may pass lambdas around freely. It must not outlive what it refers to.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace veltrania {

template <class Signature>
class functionRef;

template <class R, class... Args>
class functionRef<R(Args...)> {
 public:
  functionRef() = default;
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, functionRef> &&
                                              std::is_invocable_r_v<R, F&, Args...>>>
  functionRef(F&& f)  // NOLINT(google-explicit-constructor): stands in for the callable
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))), call_([](void* obj, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(obj))(std::forward<Args>(args)...);
        }) {}

  explicit operator bool() const { return call_ != nullptr; }
  R operator()(Args... args) const { return call_(obj_, std::forward<Args>(args)...); }

 private:
  void* obj_ = nullptr;
  R (*call_)(void*, Args...) = nullptr;
};

}  // namespace veltrania
