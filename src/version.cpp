// Anchors kestrum_core as a static library; the version constants live in build_info.hpp.
#include "build_info.hpp"

namespace kestrum {
std::string_view full_version() { return kFullVersion; }
}  // namespace kestrum
