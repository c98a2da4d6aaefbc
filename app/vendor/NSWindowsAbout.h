#pragma once
// The About window (stand-in until the vendor services are built): nothing is shown and the
// window is never loaded.
class QObject;

namespace tovrel {

class NSWindowsAbout {
 public:
  static NSWindowsAbout* shareInstance();
  void Show(QObject* sender);
  void UpdateLanguage();
  bool isWindowLoaded() const { return false; }
};

}  // namespace tovrel
