#pragma once
// Shared pieces of the developer probe.
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/disk/NSScanDelegate.h"
#include "platform/system/ConsoleUser.h"

namespace tovrel::probe {

enum ExitCode { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

struct Args {
  std::vector<std::string> positional;           // words before the first option
  std::map<std::string, std::string> options;    // --name value (flags get "1")
  std::optional<std::string> option(const std::string& name) const {
    auto it = options.find(name);
    if (it == options.end()) return std::nullopt;
    return it->second;
  }
};

// Usage of every command, on stderr.
void Usage();
// The command line: words, then --name [value] options; the last word of every command
// but disks (its source or input file) made absolute when it is a relative path. False,
// with the usage printed, when a word follows the options.
bool ParseCommandLine(int argc, char** argv, Args& args);
// session deleted|formatted|deep|import SOURCE.
bool IsSessionCommand(const Args& args);

// Parses an unsigned decimal option; false on text that is not one.
bool ParseU64(const std::string& text, uint64_t& out);

// The volume kind and type: --kind/--type when given, else the disk layer's probe.
bool ResolveKind(const Args& args, const std::string& source, std::string& kind, std::string& type);

// Whom the probe writes its outputs as: the user PKEXEC_UID or SUDO_UID names when
// either is set (a `noWriter` user when the probe is root and they name no one);
// nullopt otherwise (the probe's own rights).
std::optional<sys::UserAccount> OutputWriter();

// An --out file written whole or not at all: its bytes go into a new hidden file in
// the folder of `path` (made as `writer`, never through a link), which takes the name
// only when it is complete. Whatever happens before, nothing is left under either name:
// a full target or a failed read leaves no empty or partial output.
class OutputFile {
 public:
  explicit OutputFile(std::optional<sys::UserAccount> writer) : m_writer(std::move(writer)) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { Abandon(); }

  // Opens the folder of `path` and picks the hidden name. An existing `path` must be a
  // regular file the writer may write, and is refused unless `replace`. 0 on success,
  // else the errno (EEXIST for an existing path, EINVAL for one that is not a regular
  // file).
  int Open(const std::string& path, bool replace);
  // The hidden file through the open folder, for the engine to make (it does not exist).
  std::string PartialPath() const;
  // Makes and writes the hidden file itself. 0 on success, else the errno.
  int Write(const std::vector<uint8_t>& bytes);
  // Gives the finished hidden file the name (replacing a regular file only with
  // `replace`). 0 on success, else the errno; the hidden file is then removed.
  int Commit();
  // Removes the hidden file, if any.
  void Abandon();
  const std::string& Folder() const { return m_folder; }

 private:
  std::optional<sys::UserAccount> m_writer;
  int m_dirFd = -1;
  std::string m_folder, m_name, m_partial;
  bool m_replace = false;
};

// A failed create or write of an output named as the recovery window names it (a full
// target, one the user may not write in, or another failure with its reason); empty
// for errno 0.
std::string TargetFailureText(int error, const std::string& folder);

// Writes `bytes` to the --out file `path` as OutputWriter, as OutputFile writes (an
// existing regular file is replaced; a link or anything else there is refused). False
// with the reason on standard error.
bool WriteOutputFile(const std::string& path, const std::vector<uint8_t>& bytes);

// Prints each record as one JSON line on stdout; progress and the end on stderr.
class JsonLinesDelegate : public NSScanDelegate {
 public:
  void ScanDeleteFileData(NSDeletedFileModelPtr file) override;
  void ScanDeepFileData(NSDeepScanFileModelPtr file) override;
  void ScanProgress(uint64_t current, uint64_t end, const std::optional<std::string>& path) override;
  void ScanComplete() override;
  void ScanFailure(const std::optional<std::string>& message) override;

  bool completed() const { return m_completed; }
  bool failed() const { return m_failed; }
  int exitCode() const { return m_completed && !m_failed ? kExitOk : kExitFailure; }
  size_t files() const { return m_files; }

 private:
  bool m_completed = false;
  bool m_failed = false;
  size_t m_files = 0;
  uint64_t m_progressReports = 0;
};

// Commands, one file each.
int ScanVolume(const Args& args, bool formatted);  // scan deleted|formatted
int ScanDeep(const Args& args);                    // scan deep
int Recover(const Args& args);                     // recover
int Session(const Args& args);                     // session ... (tovrel-probe-session, Qt builds)
int Disks(const Args& args);                       // disks [--watch] [--seconds N]
int Rtf(const Args& args);                         // rtf FILE
int Preview(const Args& args);                     // preview SOURCE (--record JSON | --deep-record JSON)
int Thumbnail(const Args& args);                   // thumbnail SOURCE (...) --out PNG, through the service

}  // namespace tovrel::probe
