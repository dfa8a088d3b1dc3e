#pragma once
// Every argument check and query operation of the service reports failure with the shared
// value-or-message type; `Checked` is its name here.
#include "platform/expected.hpp"

namespace kestrum::service {
using platform::Failure;
using platform::passed;
using platform::Unit;
template <typename T>
using Checked = platform::Expected<T>;
using CheckedVoid = platform::Status;
}  // namespace kestrum::service
