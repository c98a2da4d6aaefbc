#pragma once
// The log file of one start: standard output and standard error are reopened onto it,
// so every line the process prints (its own, the engine's, Qt's) lands there.
#include <ctime>
#include <optional>
#include <string>

namespace tovrel::sys {

// "yyyy-MM-dd HH:mm:ss" of `moment` in local time (the calendar year).
std::string LogFileStamp(std::time_t moment);

// The log folder, private: made when missing (one level, mode 0700, no intermediate
// folders), an existing one of this process's user closed to 0700, opened without
// following a link. Its descriptor (close-on-exec), or -1.
int OpenPrivateFolder(const std::string& folder);

// Opens "<folder>/<stamp>.log" in the private folder for appending (mode 0600, never
// through a link; a file of the same name from the same second is appended to),
// reopens standard output and standard error onto it and standard input on /dev/null,
// all three close-on-exec. Returns the file's path, or nullopt with the streams
// unchanged.
std::optional<std::string> RedirectStdStreamsToLog(const std::string& folder, std::time_t moment);

}  // namespace tovrel::sys
