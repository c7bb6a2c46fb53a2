#include "platform/stack_trace.hpp"

#include <boost/stacktrace.hpp>

namespace quillmix::platform {

std::string currentStackTrace() {
  // Skip this function's own frame so the trace reads as if taken by the caller.
  return boost::stacktrace::to_string(boost::stacktrace::stacktrace(1, static_cast<std::size_t>(-1)));
}

}  // namespace quillmix::platform
