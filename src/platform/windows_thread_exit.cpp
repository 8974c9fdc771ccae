// The order of the clean-up of per-thread state when a thread ends, for
// builds with mingw-w64's GCC.
//
// There, a thread_local variable lives in storage that the runtime's
// emulated TLS allocates per thread, and its destructor is queued by
// __cxa_thread_atexit. Both are run at thread exit by destructors of
// thread-specific keys, in the order the keys were made. The emulated TLS
// makes its key at the first thread_local access, which comes before the
// first destructor is queued; so, left alone, a thread's storage is freed
// first and its thread_local destructors then run on freed memory. With
// one thread that mostly goes unnoticed; with several apartment threads
// ending at once, another thread's allocation takes the freed block and
// the heap is corrupted. Queuing one destructor before any thread_local is
// touched makes the destructor queue's key first, so destructors run while
// their storage is still there.

#if defined(__MINGW32__)

#include <cxxabi.h>

extern "C" void* __dso_handle;

namespace kalvora::platform {
namespace {

// A queued destructor is called as a member is: on 32-bit Windows by
// thiscall, its one argument in a register and none on the stack, which
// GCC accepts only for members, so its type is taken from the declaration
// of __cxa_thread_atexit. A function without parameters is called
// correctly either way; the detour through void(*)() is the conversion of
// function pointers that compilers accept without a warning.
void nothing_to_clean() {}

template <typename Function>
struct FirstParameter;
template <typename Result, typename First, typename... Rest>
struct FirstParameter<Result (*)(First, Rest...) noexcept> {
  using type = First;
};
template <typename Result, typename First, typename... Rest>
struct FirstParameter<Result (*)(First, Rest...)> {
  using type = First;
};

using QueuedDestructor = FirstParameter<decltype(&abi::__cxa_thread_atexit)>::type;

// The highest priority a program may use: before any other constructor of
// this module, and so before any thread_local is touched.
__attribute__((constructor(101))) void make_destructor_queue_first() {
  auto destructor = reinterpret_cast<QueuedDestructor>(
      reinterpret_cast<void (*)()>(&nothing_to_clean));
  abi::__cxa_thread_atexit(destructor, nullptr, &__dso_handle);
}

}  // namespace
}  // namespace kalvora::platform

#endif
