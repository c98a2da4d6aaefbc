// com.tovrel.data.Thumbnail: renders thumbnails and preview texts of found files. Started
// by the program for one connection; its channel is the inherited service descriptor.
#include "services/thumbnail/server/TovrelFileThumbnail.h"

int main(int argc, char** argv) { return tovrel::TovrelFileThumbnail::Serve(argc, argv); }
