#pragma once
// Starting other programs: always an absolute program path and an argument list,
// never a shell. A child gets /dev/null or a pipe of ours for standard input, output
// and error, and no other descriptor of this process (whose own are close-on-exec).
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tovrel::sys {

// Runs argv[0] (an absolute path) with argv, standard input and error from and to
// /dev/null, and answers its standard output (at most `maxBytes`; the rest is
// discarded) once it has ended. nullopt when it cannot be started.
std::optional<std::string> RunCapture(const std::vector<std::string>& argv, size_t maxBytes = 1u << 20);

// Starts argv[0] (an absolute path) detached from this process, which may end at once:
// a session of its own, /dev/null for standard input, output and error, `environment`
// ("NAME=value" pairs; nullptr: this process's). Nobody waits for it here: a thread
// of ours reaps it when it ends. A `handed` descriptor above 2 reaches it as
// kHandedDescriptor. Its pid, or -1 when it cannot be started.
constexpr int kHandedDescriptor = 3;
pid_t SpawnDetached(const std::vector<std::string>& argv, const std::vector<std::string>* environment = nullptr,
                    int handed = -1);
// The same, answering whether it started.
bool StartDetached(const std::vector<std::string>& argv);

// The running executable's path (/proc/self/exe), empty if unknown.
std::string ExecutablePath();

}  // namespace tovrel::sys
