// Process entry: command line, start and listening log lines, then serve until the
// listener fails (exit status 1).
#include <cstdio>
#include <string>
#include <vector>

#include "build_info.hpp"
#include "cli.hpp"
#include "handlers.hpp"
#include "http_server.hpp"
#include "log.hpp"
#include "platform/process_env.hpp"

int main(int argc, char** argv) {
  using namespace quillmix;

  // A peer that hangs up early, or a file-size limit, must fail one operation, not the process.
  platform::ignoreHangUpAndFileSizeSignals();

  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const CommandLine cli = parseCommandLine(argc > 0 ? argv[0] : "quillmix", args);
  if (!cli.port) {
    std::fputs(cli.errorOutput.c_str(), stderr);
    return cli.exitStatus;
  }

  logLine("[quillmix] Starting " + GetVersionInfo());
  const Router router = makeRouter();
  logLine("[quillmix] Listening on :" + std::to_string(*cli.port));

  auto server = HttpServer::listen(*cli.port);
  if (!server) {
    logLine(server.error().text());
    return 1;
  }
  const Error failure = (*server)->serve(router);
  logLine(failure.text());
  return 1;
}
