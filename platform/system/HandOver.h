#pragma once
// Marks of a hand-over between threads that a library orders where the thread sanitizer
// cannot see it (Qt's event queue, GStreamer's object locks): HandOver after the last
// write of the thread that hands `token`'s data over, TakeOver before the first read of
// the thread that takes it. The two are a release and an acquire on the token's address;
// in other builds they are nothing. Mark only a hand-over the library guarantees: a mark
// where there is none would hide a race.
#if defined(__SANITIZE_THREAD__)
#define TOVREL_HAND_OVER_MARKS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TOVREL_HAND_OVER_MARKS 1
#endif
#endif

#ifdef TOVREL_HAND_OVER_MARKS
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace tovrel::sys {

inline void HandOver([[maybe_unused]] const void* token) {
#ifdef TOVREL_HAND_OVER_MARKS
  __tsan_release(const_cast<void*>(token));
#endif
}

inline void TakeOver([[maybe_unused]] const void* token) {
#ifdef TOVREL_HAND_OVER_MARKS
  __tsan_acquire(const_cast<void*>(token));
#endif
}

}  // namespace tovrel::sys
