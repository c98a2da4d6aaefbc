#pragma once
// The log file of one start: standard output and standard error are reopened onto it,
// so every line the process prints (its own, the engine's, Qt's) lands there.
#include <ctime>
#include <optional>
#include <string>

namespace tovrel::sys {

// "yyyy-MM-dd HH:mm:ss" of `moment` in local time (the calendar year).
std::string LogFileStamp(std::time_t moment);

// Makes `folder` when missing (one level, mode 0755, no intermediate folders), then
// opens "<folder>/<stamp>.log" for appending (created 0644, never through a link; a
// file of the same name from the same second is appended to) and reopens standard
// output and standard error onto it. Returns the file's path, or nullopt with the
// streams unchanged.
std::optional<std::string> RedirectStdStreamsToLog(const std::string& folder, std::time_t moment);

}  // namespace tovrel::sys
