// com.tovrel.data.Player: plays one found sound or video for the program. Started by the
// program for one connection; its channel is the inherited service descriptor.
#include "services/player/server/PlayerService.h"

int main(int argc, char** argv) { return tovrel::PlayerService::Serve(argc, argv); }
