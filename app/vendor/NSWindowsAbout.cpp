#include "app/vendor/NSWindowsAbout.h"

namespace tovrel {

NSWindowsAbout* NSWindowsAbout::shareInstance() {
  static NSWindowsAbout* instance = new NSWindowsAbout();
  return instance;
}

void NSWindowsAbout::Show(QObject*) {}
void NSWindowsAbout::UpdateLanguage() {}

}  // namespace tovrel
