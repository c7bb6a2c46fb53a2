// quillmix-stress: bounded runs against the real quillmix binary, each ending with a
// check of the library it worked on. scripts/stress runs every phase and prints the
// summary table from the "ROW" lines.
//
//   quillmix-stress load    --server BIN --mklib BIN --dir DIR [--connections N] [--seconds S] [--tracks T]
//   quillmix-stress faults  --server BIN --dir DIR
//   quillmix-stress hostile --server BIN --dir DIR [--cases N]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "phases.hpp"

int main(int argc, char** argv) {
  using quillmix::stress::Settings;
  if (argc < 2) {
    std::fprintf(stderr, "usage: quillmix-stress load|faults|hostile --server BIN --dir DIR [options]\n");
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  const std::string phase = argv[1];
  Settings s;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const std::string value = argv[i + 1];
    if (key == "--server") s.server = value;
    else if (key == "--mklib") s.mklib = value;
    else if (key == "--dir") s.dir = value;
    else if (key == "--connections") s.connections = std::stoi(value);
    else if (key == "--seconds") s.seconds = std::stod(value);
    else if (key == "--tracks") s.tracks = std::stoll(value);
    else if (key == "--cases") s.cases = std::stoi(value);
    else {
      std::fprintf(stderr, "unknown option %s\n", key.c_str());
      return 2;
    }
  }
  if (s.server.empty() || s.dir.empty()) {
    std::fprintf(stderr, "--server and --dir are required\n");
    return 2;
  }
  std::filesystem::create_directories(s.dir);
  // The service names files by absolute paths in its answers.
  s.dir = std::filesystem::absolute(s.dir).lexically_normal().string();
  if (s.dir.size() > 1 && s.dir.back() == '/') s.dir.pop_back();
  if (phase == "load") return quillmix::stress::runLoad(s);
  if (phase == "faults") return quillmix::stress::runFaults(s);
  if (phase == "hostile") return quillmix::stress::runHostile(s);
  std::fprintf(stderr, "unknown phase %s\n", phase.c_str());
  return 2;
}
