// Any bytes read as the file "history.database": see reader_checks.hpp for what must hold.
#include "reader_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quillmix::fuzz::checkMediaFile("history.database", {reinterpret_cast<const char*>(data), size});
  return 0;
}
