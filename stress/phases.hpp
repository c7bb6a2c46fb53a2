// The phases of quillmix-stress; each prints its "ROW ..." line and returns 0 when
// it could run (failures are reported in the row, not by the exit status).
#pragma once

#include <string>

#include "stress_support.hpp"

namespace quillmix::stress {

struct Settings {
  std::string server;  // the quillmix binary
  std::string mklib;   // the quillmix-mklib binary
  std::string dir;     // a scratch folder of the run's own
  int connections = 64;
  double seconds = 60;
  int64_t tracks = 100000;
  int cases = 3000;
};

int runLoad(const Settings& s);
int runFaults(const Settings& s);
int runHostile(const Settings& s);

}  // namespace quillmix::stress
