#pragma once
// Opening a web page or a folder in the console user's own browser or file manager.
// The program runs as root; the page opens as that user (runuser … xdg-open), with that
// user's display and session bus. Only http, https and file addresses are opened; the
// process is started from an argument list, never through a shell.
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <sys/types.h>

#include <optional>

#include "platform/system/ConsoleUser.h"

namespace tovrel::sys {

struct OpenCommand {
  QString program;            // absolute path
  QStringList arguments;
  QProcessEnvironment environment;
};

// True for absolute http, https and file addresses that carry no user-info trickery.
bool IsOpenableUrl(const QUrl& url);

// The command that opens `url` for `user`: as root "runuser -u <name> -- xdg-open <url>",
// otherwise "xdg-open <url>". The environment is `base` with the user's HOME, USER and
// LOGNAME, and XDG_RUNTIME_DIR and DBUS_SESSION_BUS_ADDRESS of /run/user/<uid> when they
// are not set. nullopt for an address that may not be opened.
std::optional<OpenCommand> BuildOpenCommand(const QUrl& url, const UserAccount& user, bool asRoot,
                                            const QProcessEnvironment& base,
                                            const QString& runtimeRoot = QStringLiteral("/run/user"));

// Starts the command detached, with /dev/null for its standard input, output and error
// and no other descriptor of ours; its pid, or -1.
pid_t StartOpenCommand(const OpenCommand& command);

// Starts the command for the console user, detached; false when refused or not started.
bool OpenUrl(const QUrl& url);
// A local folder (or file) in the file manager.
bool OpenFolder(const QString& path);

}  // namespace tovrel::sys
