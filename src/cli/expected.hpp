#pragma once
// The configuration steps report failure with the shared value-or-message type.
#include "platform/expected.hpp"

namespace kestrum::cli {
using platform::Expected;
using platform::Failure;
}  // namespace kestrum::cli
