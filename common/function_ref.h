// A non-owning reference to a callable, for callbacks that must not
// allocate: std::function may take heap memory for a lambda's captures, and
// a failed allocation would throw where nothing may.
#ifndef DROVEL_COMMON_FUNCTION_REF_H
#define DROVEL_COMMON_FUNCTION_REF_H

#include <cstddef>
#include <type_traits>
#include <utility>

namespace drovel {

template <class Signature>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  // The callable must outlive the reference (a temporary lives to the end of
  // the full expression, which covers a call that takes the reference).
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FunctionRef> &&
                                              !std::is_same_v<std::decay_t<F>, std::nullptr_t>>>
  FunctionRef(F&& f)  // NOLINT: converts implicitly, as std::function does
      : object_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* object, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(object))(std::forward<Args>(args)...);
        }) {}

  // No callable: calling it is an error; test with operator bool.
  FunctionRef(std::nullptr_t) {}  // NOLINT: as std::function's

  explicit operator bool() const { return call_ != nullptr; }

  R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  void* object_ = nullptr;
  R (*call_)(void*, Args...) = nullptr;
};

}  // namespace drovel

#endif
