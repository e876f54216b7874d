// The callback object of the core library and its binder for member functions.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"

#include <functional>
#include <type_traits>
#include <utility>

namespace Pelion {

// A callback returning R and taking A...: copyable, may be empty (test it before calling);
// calling an empty one throws std::bad_function_call. Functor<void> is a work item.
template <typename R, typename... A> using Functor = std::function<R(A...)>;

namespace FunctorDetail {

// A counted object is held through a reference so that it outlives every pending call;
// anything else is held by its address and must outlive the functor.
template <typename O> using Holder = std::conditional_t<std::is_base_of_v<Object, O>, Ref<O>, O*>;

template <typename O, typename M, typename R, typename... A>
Functor<R, A...> Bind(O* object, M method) {
   Holder<O> holder(object);
   return
       [holder, method](A... args) -> R { return ((*holder).*method)(std::forward<A>(args)...); };
}

} // namespace FunctorDetail

// Binds a member function to an object (of the method's class or one derived from it). A
// counted object gains a reference that every copy of the functor keeps; do not bind an
// object whose count is still 0 (inside its constructor): the functor's last release would
// delete it.
template <typename O, typename C, typename R, typename... A>
requires std::is_base_of_v<C, O> Functor<R, A...> MakeFunctor(O* object, R (C::*method)(A...)) {
   return FunctorDetail::Bind<O, R (C::*)(A...), R, A...>(object, method);
}

template <typename O, typename C, typename R, typename... A>
requires std::is_base_of_v<C, O> Functor<R, A...> MakeFunctor(const O* object,
                                                              R (C::*method)(A...) const) {
   return FunctorDetail::Bind<const O, R (C::*)(A...) const, R, A...>(object, method);
}

template <typename O, typename M>
auto MakeFunctor(const Ref<O>& object, M method) -> decltype(MakeFunctor(object.Get(), method)) {
   return MakeFunctor(object.Get(), method);
}

// Binds a plain function.
template <typename R, typename... A> Functor<R, A...> MakeFunctor(R (*function)(A...)) {
   return Functor<R, A...>(function);
}

} // namespace Pelion
