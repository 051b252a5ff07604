// A target that does nothing, so that the driver can be linked on its own without a sanitizer's run
// time (see CMakeLists.txt).
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }
