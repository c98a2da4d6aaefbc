#pragma once
// The recover flow started from the results page: the selected files, the scanned
// disk and the scan mode go in; the flow checks, asks for the target folder and the
// layout, and runs the recovery window over the main window.
//
// The flow refuses a second recovery while a recovery window is open, offers to pause
// a running scan first, asks for the layout (former folders or by category, else
// flat), then for a folder, and checks the folder's volume: never an NTFS volume;
// a warning, with the choice to pick again, when the folder is on the very volume
// being scanned (saving there overwrites what is being recovered) and when its free
// room is not more than the selection. Everything runs on the GUI thread.
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

#include "app/core/NSDiskModel.h"
#include "app/core/NSFileData.h"

namespace tovrel {

class NSRecvoeryFileWindow;

struct RecoveryLaunchInput {
  std::vector<NSFileDataPtr> files;  // the selected results
  NSDiskModelPtr disk;               // the scanned disk
  int64_t scanMode = 0;              // the session's scan mode (0 deleted, 1 deep, 2 formatted)
  // Optional: the page's scan still runs, and pausing it (asked before recovering).
  std::function<bool()> isScanning{};
  std::function<void()> pauseScan{};
};

// Runs the flow with `window` as the parent of its sheets and windows; returns at once.
void StartRecoveryLaunch(QWidget* window, RecoveryLaunchInput input);

// A recovery window is open: a second recovery is refused, and a paused scan should
// not be resumed meanwhile.
bool IsRecoveryWindowOpen();
// The open recovery window, or null.
NSRecvoeryFileWindow* CurrentRecoveryWindow();

// Layout of the recovered files from the layout question: a deep scan (mode 1) with the
// box ticked sorts by category and extension (1), any other scan keeps the former
// folders (0); unticked, all files go flat into the folder (2).
int64_t RecoveryLayoutFor(int64_t scanMode, bool ticked);

}  // namespace tovrel
