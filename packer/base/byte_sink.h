#pragma once
// Where produced bytes go, piece by piece, in order.
#include <functional>
#include <string_view>

using ByteSink = std::function<void(std::string_view)>;
