// The process-wide instance of a class T that derives from singleton<T>.
//
// Every program unit that calls get_instance() carries a static creator, so
// all singletons are built while the library's static initialisers run, before
// the application can call in. Instances are destroyed at exit in the reverse
// order of their construction.
//
// A class that must stay usable until the very end of the process (the log,
// which other threads may still use while static destructors run) declares
//   static constexpr bool singleton_never_destroyed = true;
// and is then never destroyed; it arranges its own clean-up at exit.
//
// get_instance() is safe from any thread; after construction it costs one
// test of the guard flag.
#pragma once

#include <new>

#include "frame/pattern/noncopyable.h"

namespace vadro::pattern {

template <class T>
class singleton : private noncopyable {
 public:
  static T* get_instance() {
    static T* const instance = create();
    create_object.do_nothing();
    return instance;
  }

 protected:
  singleton() = default;
  ~singleton() = default;

 private:
  struct object_creator {
    object_creator() { singleton<T>::get_instance(); }
    void do_nothing() const {}
  };
  static object_creator create_object;

  static T* create() {
    if constexpr (requires { requires T::singleton_never_destroyed; }) {
      // Static storage that outlives every destructor; never handed back.
      alignas(T) static unsigned char storage[sizeof(T)];
      return ::new (static_cast<void*>(storage)) T();
    } else {
      static T instance;
      return &instance;
    }
  }
};

template <class T>
typename singleton<T>::object_creator singleton<T>::create_object;

}  // namespace vadro::pattern
