#pragma once
// Uploads the crash reports kept from earlier runs. The start-up hand-over writes each
// report as "<yyyyMMdd-HHmmss>.crash" into the program's crash folder (the log folder);
// UpCrash sends them all again: each one's text as an error report and its file as an
// upload, and a file whose upload the host confirms is followed by the exit notice and
// deleted. Nothing in the program calls it at start-up.
#include <QString>

#include <chrono>

namespace tovrel {

// After `delay`, on the GUI thread, sends the reports of `folder` (the log folder when
// empty). Links and other files are left alone.
void UpCrash(const QString& folder = {}, std::chrono::milliseconds delay = std::chrono::seconds(5));

}  // namespace tovrel
