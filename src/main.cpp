#include <cstdio>

#include "build_info.hpp"

int main() {
  std::printf("kestrum %.*s\n", static_cast<int>(kestrum::kFullVersion.size()), kestrum::kFullVersion.data());
  return 0;
}
