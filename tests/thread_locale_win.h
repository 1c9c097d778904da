// Windows tests: the calling thread's locale, and with it its ANSI code page,
// set for the life of an object.
#pragma once

#include <windows.h>

namespace vormel::testing {

class ThreadLocale {
 public:
  explicit ThreadLocale(LANGID language) : saved_(GetThreadLocale()) {
    SetThreadLocale(MAKELCID(language, SORT_DEFAULT));
  }
  ~ThreadLocale() { SetThreadLocale(saved_); }
  ThreadLocale(const ThreadLocale&) = delete;
  ThreadLocale& operator=(const ThreadLocale&) = delete;

 private:
  LCID saved_;
};

}  // namespace vormel::testing
