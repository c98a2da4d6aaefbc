// com.tovrel.data.Scan: the disk-scan service. Started by the program for one
// connection; its channel is the inherited service descriptor.
#include "services/scan/TovrelDiskScan.h"

int main() { return tovrel::TovrelDiskScan::Serve(); }
