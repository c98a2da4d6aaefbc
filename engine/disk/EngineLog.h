#pragma once
// The engine's diagnostics (refused volumes, damaged metadata passed over): one line
// each, to standard error until the application names its log file. Any thread.
#include <string>

#include "engine/disk/Result.h"

namespace tovrel {

void EngineLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The line for a volume its opener refused: "<volume>: <device> refused: <reason>".
void LogVolumeRefusal(const char* volume, const std::string& device, const EngineError& error);

// Later lines are appended to `path` (created 0644 when missing); false, and the log
// unchanged, when it does not open.
bool SetEngineLogFile(const std::string& path);

}  // namespace tovrel
