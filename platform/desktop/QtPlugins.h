#pragma once
// Where Qt looks for its plug-ins in the root program.
#include <string>

namespace tovrel::sys {

// Makes `folder` Qt's only plug-in folder when it is a folder owned by root (or by this
// process's user) that nobody else may write to: the program's own folder of plug-ins,
// holding only the image decoders its pictures need. Call before the application
// object is made. NO (and Qt keeps its own folders) when it is not such a folder.
bool UseQtPluginFolder(const std::string& folder);
// The program's plug-in folder: "../qt-plugins" beside the executable.
std::string OwnQtPluginFolder();

}  // namespace tovrel::sys
