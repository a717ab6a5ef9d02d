// kor_function_ref: a non-owning reference to a callable, for visitor
// arguments of non-template functions (no allocation, no copy of the callable).
// The callable must outlive the call that receives the reference; a lambda
// written in the argument list does.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace kor {

template <class Signature> class function_ref;

template <class R, class... Args> class function_ref<R(Args...)> {
public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, function_ref>>>
  function_ref(F&& f) noexcept // NOLINT: implicit by design, like a function pointer
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<Args>(args)...);
        }) {}

  R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

private:
  void* object_;
  R (*call_)(void*, Args...);
};

} // namespace kor
