// A program that starts the echo service, makes it and a helper of its group outlive the
// end of their channel, writes "SERVICE HELPER" to the file it is given and exits at once:
// with "dropped" the connection goes just before main returns, with "static" it is held by
// a static object until the program's end.
#include <cstdio>
#include <memory>
#include <string>

#include "platform/ipc/Ipc.h"
#include "platform/ipc/tests/echo_protocol.h"

namespace {

std::unique_ptr<tovrel::ipc::Connection> g_held;

}  // namespace

int main(int argc, char** argv) {
  using namespace tovrel;
  if (argc != 3) return 2;
  const std::string how = argv[1];
  ipc::Connection::Options options;
  options.executableDir = TOVREL_IPC_TEST_SERVICE_DIR;
  std::string error;
  auto connection = ipc::Connection::Connect("com.tovrel.test.Echo", ipc::test::EchoProtocol(), options, &error);
  if (!connection) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 3;
  }
  const auto answer = connection->call("Linger", {}, std::chrono::seconds(30));
  if (!answer) return 4;
  if (FILE* out = std::fopen(argv[2], "w")) {
    std::fprintf(out, "%d %lld\n", connection->pid(), static_cast<long long>(answer->decodeInt64("Helper").value_or(-1)));
    std::fclose(out);
  }
  if (how == "static") g_held = std::move(connection);
  return 0;
}
