#include "app/results/RecoveryLaunch.h"

namespace tovrel {

// Filled in with the recovery window.
void StartRecoveryLaunch(QWidget* window, RecoveryLaunchInput input) {
  (void)window;
  (void)input;
}

}  // namespace tovrel
