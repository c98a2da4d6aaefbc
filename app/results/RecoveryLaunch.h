#pragma once
// The recover flow started from the results page: the selected files, the scanned
// disk and the scan mode go in; the flow checks, asks for the target folder and the
// layout, and runs the recovery window over the main window.
#include <QWidget>

#include <cstdint>
#include <vector>

#include "app/core/NSDiskModel.h"
#include "app/core/NSFileData.h"

namespace tovrel {

struct RecoveryLaunchInput {
  std::vector<NSFileDataPtr> files;  // the selected results
  NSDiskModelPtr disk;               // the scanned disk
  int64_t scanMode = 0;              // the session's scan mode (0 deleted, 1 deep, 2 formatted)
};

// Runs the flow with `window` as the parent of its sheets and windows; returns at once.
void StartRecoveryLaunch(QWidget* window, RecoveryLaunchInput input);

}  // namespace tovrel
