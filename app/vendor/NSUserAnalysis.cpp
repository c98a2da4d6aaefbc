#include "app/vendor/NSUserAnalysis.h"

namespace tovrel {

NSUserAnalysis* NSUserAnalysis::shareInstance() {
  static NSUserAnalysis* instance = new NSUserAnalysis();
  return instance;
}

void NSUserAnalysis::AppInstalled(Completion completion) { if (completion) completion(false); }
void NSUserAnalysis::AppActive(Completion completion) { if (completion) completion(false); }
void NSUserAnalysis::SoftInstallData(int, Completion completion) { if (completion) completion(false); }
void NSUserAnalysis::AppCrashFile(const QString&, const QString&, Completion completion) {
  if (completion) completion(false);
}
void NSUserAnalysis::AppCrash(bool) {}

}  // namespace tovrel
