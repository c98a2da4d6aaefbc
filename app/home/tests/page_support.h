#pragma once
// Shared helpers of the page tests: the interface language for one test.
#include "app/core/NSLanguage.h"
#include "app/home/KitGui.h"

namespace tovrel::page_test {

// Sets the interface language (0 English, 7 Arabic) and the application's direction;
// English again when it ends.
class ScopedLanguage {
 public:
  explicit ScopedLanguage(int64_t number) { Set(number); }
  ~ScopedLanguage() { Set(0); }
  static void Set(int64_t number) {
    NSLanguage::shareInstance()->setLanguage(number);
    gui::ApplyLayoutDirection();
  }
};

}  // namespace tovrel::page_test
