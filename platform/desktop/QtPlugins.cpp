#include "platform/desktop/QtPlugins.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QString>

#include <filesystem>

#include "platform/desktop/Process.h"

namespace tovrel::sys {

bool UseQtPluginFolder(const std::string& folder) {
  struct stat st {};
  if (folder.empty() || ::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // Qt runs whatever library lies in it: only a folder nobody else can change.
  if ((st.st_uid != 0 && st.st_uid != ::geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
  QCoreApplication::setLibraryPaths({QString::fromStdString(folder)});
  return true;
}

std::string OwnQtPluginFolder() {
  const std::string exe = ExecutablePath();
  if (exe.empty()) return {};
  return (std::filesystem::path(exe).parent_path().parent_path() / "qt-plugins").string();
}

}  // namespace tovrel::sys
