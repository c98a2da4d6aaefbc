// tovrel-launcher: restarts Tovrel with root rights.
//
//   tovrel-launcher [--user UID] [NAME=VALUE ...]
//       run by the user: re-executes itself through pkexec as
//       "tovrel-launcher --elevated --user UID NAME=VALUE ...", passing the display and
//       session values (from the arguments, else from its own environment).
//   tovrel-launcher --elevated ...   (as root, from pkexec)
//       sets the allowed NAME=VALUE pairs in the environment (see LauncherEnvironment.h;
//       each pair left out is logged by name) and executes the Tovrel program that lies
//       beside it. No other program is ever executed as root.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/launcher/LauncherEnvironment.h"

namespace {

using tovrel::launcher::RootOwned;

bool DigitsOnly(const std::string& text) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string SelfPath() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

int ExecProgram(const std::string& self, const std::vector<std::string>& pairs, const std::string& user) {
  const std::string folder = self.substr(0, self.rfind('/'));
  const std::string program = folder + "/Tovrel";
  if (!RootOwned(folder) || !RootOwned(program)) {
    std::fprintf(stderr, "tovrel-launcher: %s is not a root-owned program\n", program.c_str());
    return 1;
  }
  std::optional<uid_t> uid;
  if (!user.empty()) uid = static_cast<uid_t>(std::stoul(user));
  const auto environment = tovrel::launcher::FilterPairs(pairs, uid);
  for (const std::string& name : environment.dropped) std::fprintf(stderr, "tovrel-launcher: ignored %s\n", name.c_str());
  for (const auto& [name, value] : environment.kept) ::setenv(name.c_str(), value.c_str(), 1);
  char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
  ::execv(program.c_str(), argv);
  std::perror(("tovrel-launcher: " + program).c_str());
  return 127;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = SelfPath();
  if (self.empty() || self[0] != '/') {
    std::fprintf(stderr, "tovrel-launcher: cannot find its own path\n");
    return 1;
  }
  bool elevated = false;
  std::string user;
  std::vector<std::string> pairs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--elevated") {
      elevated = true;
    } else if (arg == "--user" && i + 1 < argc) {
      user = argv[++i];
    } else if (arg.find('=') != std::string::npos) {
      pairs.push_back(arg);
    } else {
      std::fprintf(stderr, "usage: tovrel-launcher [--user UID] [NAME=VALUE ...]\n");
      return 2;
    }
  }
  if (!user.empty() && (!DigitsOnly(user) || std::stoull(user) >= 0xffffffffull)) {
    std::fprintf(stderr, "tovrel-launcher: bad user id\n");
    return 2;
  }

  if (::geteuid() == 0) return ExecProgram(self, pairs, user);
  if (elevated) {
    std::fprintf(stderr, "tovrel-launcher: --elevated needs root rights\n");
    return 1;
  }

  // Values not given on the command line come from this process's own environment.
  for (const std::string& name : tovrel::launcher::AllowedNames()) {
    bool given = false;
    for (const std::string& p : pairs)
      if (p.compare(0, name.size() + 1, name + "=") == 0) given = true;
    const char* value = std::getenv(name.c_str());
    if (!given && value && *value) pairs.push_back(std::string(name) + "=" + value);
  }
  if (user.empty()) user = std::to_string(::getuid());

  // TOVREL_PKEXEC names another pkexec for tests; it only ever runs with this user's rights.
  const char* pkexec = std::getenv("TOVREL_PKEXEC");
  const std::string pk = pkexec && *pkexec == '/' ? pkexec : "/usr/bin/pkexec";
  std::vector<std::string> args{pk, self, "--elevated", "--user", user};
  args.insert(args.end(), pairs.begin(), pairs.end());
  std::vector<char*> cargs;
  for (std::string& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  ::execv(pk.c_str(), cargs.data());
  std::perror(("tovrel-launcher: " + pk).c_str());
  return 127;
}
