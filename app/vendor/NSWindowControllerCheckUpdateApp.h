#pragma once
// The update window (stand-in until the vendor services are built): nothing is shown and the
// window is never loaded.
class QObject;

namespace tovrel {

class NSWindowControllerCheckUpdateApp {
 public:
  static NSWindowControllerCheckUpdateApp* shareInstance();
  void Show(QObject* sender);
  void UpdateLanguage();
  bool isWindowLoaded() const { return false; }
};

}  // namespace tovrel
