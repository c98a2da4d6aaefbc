#pragma once
// Second statistics client (stand-in until the vendor services are built): nothing is
// sent; every completion is called at once with NO.
#include <QString>

#include <functional>

namespace tovrel {

class NSUserAnalysis {
 public:
  using Completion = std::function<void(bool)>;
  static NSUserAnalysis* shareInstance();

  void AppInstalled(Completion completion);
  void AppActive(Completion completion);
  // Install (1) or activity (3) record.
  void SoftInstallData(int type, Completion completion);
  void AppCrashFile(const QString& fileName, const QString& filePath, Completion completion);
  void AppCrash(bool handled);
};

}  // namespace tovrel
