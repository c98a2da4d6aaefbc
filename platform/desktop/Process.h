#pragma once
// Starting other programs: always an absolute program path and an argument list,
// never a shell.
#include <optional>
#include <string>
#include <vector>

namespace tovrel::sys {

// Runs argv[0] (an absolute path) with argv, standard input from /dev/null, and
// answers its standard output (at most `maxBytes`; the rest is discarded) once it has
// ended. nullopt when it cannot be started.
std::optional<std::string> RunCapture(const std::vector<std::string>& argv, size_t maxBytes = 1u << 20);

// Starts argv[0] (an absolute path) detached from this process, which may end at once.
// False when it cannot be started.
bool StartDetached(const std::vector<std::string>& argv);

// The running executable's path (/proc/self/exe), empty if unknown.
std::string ExecutablePath();

}  // namespace tovrel::sys
