/*
 * Builds the callbacks through which the shell opens its windows: the home and guide factories
 * make a new controller per call, while both settings callbacks share one instance and skip an
 * unloaded window on language changes.
 */
#include "app/home/FirstWindows.h"

#include "app/home/NSGuideWindowController.h"
#include "app/home/NSHomeWindowController.h"
#include "app/home/NSSetWindow.h"

namespace tovrel {

ShellWindowFactories MakeFirstWindowFactories() {
  ShellWindowFactories f;
  f.home = [] { return std::make_unique<NSHomeWindowController>(); };
  f.guide = [] { return std::make_unique<NSGuideWindowController>(); };
  f.showSettings = [] { NSSetWindow::shareInstance()->showWindow(); };
  f.updateSettingsLanguage = [] {
    if (NSSetWindow::isWindowLoaded()) NSSetWindow::shareInstance()->UpdateLanguage();
  };
  return f;
}

}  // namespace tovrel
