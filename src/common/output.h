// The one place output goes through, so tests can capture it.
#pragma once

#include <iostream>
#include <string_view>

namespace common {

std::ostream& Out();
std::ostream& Err();
void SetOutputStreams(std::ostream* pOut, std::ostream* pErr);  // nullptr restores

// One line on standard output.
inline void Println(std::string_view pLine) { Out() << pLine << '\n'; }
inline void Warn(std::string_view pText) { Out() << "WARNING: " << pText << '\n'; }

}  // namespace common
