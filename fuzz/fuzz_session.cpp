// Any bytes read as a history session file: see reader_checks.hpp for what must hold.
#include "reader_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quillmix::fuzz::checkSessionFile({reinterpret_cast<const char*>(data), size});
  return 0;
}
