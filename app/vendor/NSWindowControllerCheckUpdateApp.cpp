#include "app/vendor/NSWindowControllerCheckUpdateApp.h"

namespace tovrel {

NSWindowControllerCheckUpdateApp* NSWindowControllerCheckUpdateApp::shareInstance() {
  static NSWindowControllerCheckUpdateApp* instance = new NSWindowControllerCheckUpdateApp();
  return instance;
}

void NSWindowControllerCheckUpdateApp::Show(QObject*) {}
void NSWindowControllerCheckUpdateApp::UpdateLanguage() {}

}  // namespace tovrel
