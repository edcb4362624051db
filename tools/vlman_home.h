// The home's own check at start-up: whether the directory table (VL_DIRS.INI) can be read.
//
// A node whose home has no directory table finds none of its directories and answers no caller
// properly, while it still beats, so `vlman --once` would call it healthy; the manager looks
// first and says what is wrong.
#pragma once

#include <string>

namespace tess::vlman {

// "" when VL_DIRS.INI in `home` (ending in "/") is a readable directory table: a regular file
// holding at least one "KEY=value" line and no NUL byte. Otherwise why not, for the operator.
std::string HomeProblem(const std::string& home);

}  // namespace tess::vlman
