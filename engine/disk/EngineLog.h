#pragma once
// The engine's diagnostics (refused volumes, damaged metadata passed over): one line
// each, to standard error until the application names its log file. Any thread.
#include <string>

namespace tovrel {

void EngineLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Later lines are appended to `path` (created 0644 when missing); false, and the log
// unchanged, when it does not open.
bool SetEngineLogFile(const std::string& path);

}  // namespace tovrel
