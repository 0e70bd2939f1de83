#pragma once
// Checks a directory spec at build time: the launcher stops with an error on
// every start if its template names a keyword it does not know.
#include <optional>
#include <string>
#include <string_view>

#include "format/onefile_format.h"


// Why the launcher could not expand `spec`, or nullopt.
std::optional<std::string> directorySpecProblem(std::u16string_view spec);

// The first keyword of `spec` whose value differs on every start ({PID},
// {RANDOM}, {TIME}, {TIME_US}), as written; nullopt when there is none. A
// folder that later starts reuse cannot be named with one.
std::optional<std::string> perStartKeyword(std::u16string_view spec);
