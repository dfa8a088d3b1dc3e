#pragma once
// The validators, time conversions and the ingest parser report failure with the shared
// value-or-message type; `Result` is its name here, `Message` its failure half.
#include "platform/expected.hpp"

namespace kestrum::models {
using Message = platform::Failure;
template <typename T>
using Result = platform::Expected<T>;
using Valid = platform::Unit;
using Status = platform::Status;
}  // namespace kestrum::models
