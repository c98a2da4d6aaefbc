#pragma once
// The windows the application delegate opens: the first-run guide, the home window and
// the settings window.
#include "app/shell/AppDelegate.h"

namespace tovrel {

// Factories for AppDelegate::setWindowFactories.
ShellWindowFactories MakeFirstWindowFactories();

}  // namespace tovrel
