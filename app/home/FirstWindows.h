#pragma once
// The windows the application delegate opens first: the home window, and until the guide
// window exists, a plain placeholder window in its place.
#include "app/core/AppDelegate.h"

namespace tovrel {

// Factories for AppDelegate::setWindowFactories.
ShellWindowFactories MakeFirstWindowFactories();

// The placeholder: a window with a white panel, the program's name and, for the guide,
// a button that completes the guide.
std::unique_ptr<ShellWindowController> MakePlaceholderWindow(bool guide);

}  // namespace tovrel
