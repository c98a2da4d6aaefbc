#include "platform/desktop/OpenUrl.h"

#include <QFileInfo>

#include "platform/desktop/Process.h"

#include <fcntl.h>
#include <unistd.h>

namespace tovrel::sys {

namespace {

QString FindProgram(const QStringList& candidates) {
  for (const QString& path : candidates)
    if (QFileInfo(path).isExecutable()) return path;
  return candidates.first();
}

// The descriptor an X authority given as /proc/self/fd/N names, if it is open here.
int HeldAuthority(const QString& value) {
  static const QString prefix = QStringLiteral("/proc/self/fd/");
  if (!value.startsWith(prefix)) return -1;
  bool ok = false;
  const int fd = value.mid(prefix.size()).toInt(&ok);
  if (!ok || fd <= STDERR_FILENO || ::fcntl(fd, F_GETFD) < 0) return -1;
  return fd;
}

}  // namespace

bool IsOpenableUrl(const QUrl& url) {
  if (!url.isValid() || url.isRelative()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == u"file")
    return url.isLocalFile() && url.host().isEmpty() && QFileInfo(url.toLocalFile()).isAbsolute();
  if (scheme != u"http" && scheme != u"https") return false;
  return !url.host().isEmpty() && url.userInfo().isEmpty();
}

std::optional<OpenCommand> BuildOpenCommand(const QUrl& url, const UserAccount& user, bool asRoot,
                                            const QProcessEnvironment& base, const QString& runtimeRoot) {
  if (!IsOpenableUrl(url)) return std::nullopt;
  // No one to open it for: never a browser as root in the caller's place.
  if (asRoot && user.noWriter) return std::nullopt;
  // Fully encoded, the address cannot begin with '-' or carry blanks or line breaks.
  const QString address = QString::fromLatin1(url.toEncoded(QUrl::FullyEncoded));
  OpenCommand command;
  const QString xdgOpen = FindProgram({QStringLiteral("/usr/bin/xdg-open"), QStringLiteral("/bin/xdg-open")});
  if (asRoot) {
    if (user.name.empty() || user.uid == 0) {
      command.program = xdgOpen;
    } else {
      command.program = FindProgram({QStringLiteral("/usr/sbin/runuser"), QStringLiteral("/sbin/runuser")});
      command.arguments << QStringLiteral("-u") << QString::fromStdString(user.name) << QStringLiteral("--") << xdgOpen;
    }
  } else {
    command.program = xdgOpen;
  }
  command.arguments << address;

  QProcessEnvironment env = base;
  if (!user.home.empty()) env.insert(QStringLiteral("HOME"), QString::fromStdString(user.home));
  if (!user.name.empty()) {
    env.insert(QStringLiteral("USER"), QString::fromStdString(user.name));
    env.insert(QStringLiteral("LOGNAME"), QString::fromStdString(user.name));
  }
  const QString runtime = runtimeRoot + QLatin1Char('/') + QString::number(user.uid);
  if (asRoot && user.uid != 0) {
    // Root's own session values would point the browser at the wrong bus.
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
  }
  if (!env.contains(QStringLiteral("XDG_RUNTIME_DIR")) && QFileInfo(runtime).isDir())
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
  if (!env.contains(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")) && QFileInfo::exists(runtime + QStringLiteral("/bus")))
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + runtime + QStringLiteral("/bus"));
  command.environment = env;
  return command;
}

pid_t StartOpenCommand(const OpenCommand& command) {
  std::vector<std::string> argv{command.program.toStdString()};
  for (const QString& word : command.arguments) argv.push_back(word.toStdString());
  QProcessEnvironment env = command.environment;
  // The launcher hands the X authority as a descriptor of ours (/proc/self/fd/N): the
  // browser gets that descriptor, under the number its own path then names.
  const int authority = HeldAuthority(env.value(QStringLiteral("XAUTHORITY")));
  if (authority >= 0)
    env.insert(QStringLiteral("XAUTHORITY"), QStringLiteral("/proc/self/fd/%1").arg(kHandedDescriptor));
  std::vector<std::string> environment;
  for (const QString& pair : env.toStringList()) environment.push_back(pair.toStdString());
  return SpawnDetached(argv, &environment, authority);
}

bool OpenUrl(const QUrl& url) {
  const auto command = BuildOpenCommand(url, ConsoleUser(), ::geteuid() == 0, QProcessEnvironment::systemEnvironment());
  return command && StartOpenCommand(*command) > 0;
}

bool OpenFolder(const QString& path) {
  if (path.isEmpty()) return false;
  return OpenUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

}  // namespace tovrel::sys
