#pragma once
// Where work reports how far it got: called with each further amount done.
#include <cstdint>
#include <functional>

using ProgressSink = std::function<void(uint64_t)>;
