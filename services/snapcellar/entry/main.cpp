// com.tovrel.data.Snapcellar: the thumbnail cache service. Started by the program
// for one connection; its channel is the inherited service descriptor.
//
// It keeps images in memory and opens nothing, so it gives up root before it reads a
// message, and ends rather than serve as root when it cannot.
#include <cstdio>
#include <string>

#include "platform/system/Privileges.h"
#include "services/snapcellar/SnapcellarProtocol.h"
#include "services/snapcellar/TovrelSnapcellar.h"

int main() {
  std::string error;
  if (!tovrel::sys::DropPrivileges(&error)) {
    std::fprintf(stderr, "%s: refuses to serve as root: %s\n", tovrel::kSnapcellarServiceName, error.c_str());
    return 3;
  }
  return tovrel::TovrelSnapcellar::Serve();
}
