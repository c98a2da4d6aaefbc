// tovrel-launcher: restarts Tovrel with root rights.
//
//   tovrel-launcher [--user UID] [NAME=VALUE ...]
//       run by the user: re-executes itself through pkexec as
//       "tovrel-launcher --elevated --user UID NAME=VALUE ...", passing the display and
//       session values (from the arguments, else from its own environment). UID is the
//       user's own id; another one is refused.
//   tovrel-launcher --elevated ...   (as root, from pkexec)
//       the user is the one pkexec names in PKEXEC_UID (a --user that differs is
//       refused; without PKEXEC_UID, root started it and --user is taken). Executes the
//       Tovrel program that lies beside it with an environment built from nothing: a
//       fixed PATH, root's HOME, USER and LOGNAME, PKEXEC_UID, and the NAME=VALUE pairs
//       allowed for that user (see LauncherEnvironment.h; each pair left out is logged
//       by name). The X authority reaches the program as a sealed copy the launcher
//       made (XAUTHORITY=/proc/self/fd/N), never as a name the user could swap. No
//       other program is ever executed as root.
#include <fcntl.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// The X authority file `path` of `user`, copied into a sealed memory file the program
// inherits: opened with the user's rights, without following a link, and only a
// regular file of the user's own. -1 when it is not such a file.
int CopyXauthority(const std::string& path, uid_t user) {
  constexpr off_t kMaxBytes = 1 << 20;
  const uid_t fsuid = uid_t(::setfsuid(user));
  const int in = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  ::setfsuid(fsuid);
  if (in < 0) return -1;
  struct stat st {};
  std::string bytes;
  bool ok = ::fstat(in, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == user && st.st_size <= kMaxBytes;
  char buffer[4096];
  while (ok) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    bytes.append(buffer, size_t(n));
    ok = bytes.size() <= size_t(kMaxBytes);
  }
  ::close(in);
  if (!ok) return -1;
  // Not close-on-exec: the program reads it after the exec, by /proc/self/fd.
  int fd = ::memfd_create("tovrel-xauthority", MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  if (fd < 3) {
    // 0 to 2 are the program's standard streams, which it reopens.
    const int above = ::fcntl(fd, F_DUPFD, 3);
    ::close(fd);
    if (above < 0) return -1;
    fd = above;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    done += size_t(n);
  }
  if (::fchmod(fd, 0444) != 0 ||
      ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string RootHome() {
  const struct passwd* root = ::getpwuid(0);
  return root && root->pw_dir && *root->pw_dir == '/' ? root->pw_dir : "/root";
}

int ExecProgram(const std::string& self, const std::vector<std::string>& pairs, const std::string& user) {
  const std::string folder = self.substr(0, self.rfind('/'));
  const std::string program = folder + "/Tovrel";
  if (!RootOwned(folder) || !RootOwned(program)) {
    std::fprintf(stderr, "tovrel-launcher: %s is not a root-owned program\n", program.c_str());
    return 1;
  }
  // The user is the one pkexec names, whatever the caller wrote.
  std::optional<uid_t> uid;
  if (const char* pkexec = std::getenv("PKEXEC_UID")) {
    if (!DigitsOnly(pkexec) || std::stoull(pkexec) >= 0xffffffffull) {
      std::fprintf(stderr, "tovrel-launcher: PKEXEC_UID is not a user id\n");
      return 1;
    }
    uid = static_cast<uid_t>(std::stoul(pkexec));
    if (!user.empty() && std::stoul(user) != *uid) {
      std::fprintf(stderr, "tovrel-launcher: --user %s is not the user who asked (%u)\n", user.c_str(), unsigned(*uid));
      return 1;
    }
  } else if (!user.empty()) {
    uid = static_cast<uid_t>(std::stoul(user));
  }
  const auto environment = tovrel::launcher::FilterPairs(pairs, uid);
  for (const std::string& name : environment.dropped) std::fprintf(stderr, "tovrel-launcher: ignored %s\n", name.c_str());

  // Nothing of the launcher's own environment: only what is written here.
  std::vector<std::string> variables = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + RootHome(), "USER=root",
                                        "LOGNAME=root"};
  if (uid) variables.push_back("PKEXEC_UID=" + std::to_string(*uid));
  for (const auto& [name, value] : environment.kept) {
    if (name == "XAUTHORITY") {
      const int fd = uid ? CopyXauthority(value, *uid) : -1;
      if (fd < 0) {
        std::fprintf(stderr, "tovrel-launcher: ignored %s\n", name.c_str());
        continue;
      }
      variables.push_back(name + "=/proc/self/fd/" + std::to_string(fd));
      continue;
    }
    variables.push_back(name + "=" + value);
  }
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
  ::execve(program.c_str(), argv, envp.data());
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
  // The elevated launcher takes the user from pkexec, which names this process's user.
  if (!user.empty() && std::stoul(user) != ::getuid()) {
    std::fprintf(stderr, "tovrel-launcher: --user %s is not your own user id\n", user.c_str());
    return 2;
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
