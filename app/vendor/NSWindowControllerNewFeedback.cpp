#include "app/vendor/NSWindowControllerNewFeedback.h"

namespace tovrel {

NSWindowControllerNewFeedback* NSWindowControllerNewFeedback::shareInstance() {
  static NSWindowControllerNewFeedback* instance = new NSWindowControllerNewFeedback();
  return instance;
}

void NSWindowControllerNewFeedback::Show(QObject*) {}
void NSWindowControllerNewFeedback::UpdateLanguage() {}

}  // namespace tovrel
