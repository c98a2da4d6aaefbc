// com.tovrel.data.Scan: the disk-scan service. Started by the program for one
// connection; its channel is the inherited service descriptor.
//
// It scans one source, opened as root; before a byte of it is read the service gives up
// root for good, and it ends rather than read as root when it cannot.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/device/Device.h"
#include "platform/system/Privileges.h"
#include "services/scan/ScanProtocol.h"
#include "services/scan/TovrelDiskScan.h"

int main() {
  tovrel::device::KeepFirstSource([] {
    std::string error;
    if (tovrel::sys::DropPrivileges(&error)) return true;
    std::fprintf(stderr, "%s: refuses to read as root: %s\n", tovrel::disk_scan::kServiceName, error.c_str());
    std::_Exit(3);
  });
  return tovrel::TovrelDiskScan::Serve();
}
