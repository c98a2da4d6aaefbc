// com.tovrel.data.Snapcellar: the thumbnail cache service. Started by the program
// for one connection; its channel is the inherited service descriptor.
#include "services/snapcellar/TovrelSnapcellar.h"

int main() { return tovrel::TovrelSnapcellar::Serve(); }
