// The one place output goes through, so tests can capture it.
#pragma once

#include <iostream>
#include <string>
#include <string_view>

namespace common {

std::ostream& Out();
std::ostream& Err();
void SetOutputStreams(std::ostream* pOut, std::ostream* pErr);  // nullptr restores

// Standard output and standard error written through buffers that check
// every write: one that fails ends the run at once with exit status 1 and
// "tolvane: write error: <reason>" on standard error (temporaries removed).
// A closed pipe still ends the run by SIGPIPE when that is not ignored.
void CheckStandardStreams();

// pText with control bytes other than line feed and tab written as \xNN, so
// that text from outside (a service message, a file name) cannot drive the
// user's terminal.
std::string EscapeControls(std::string_view pText);

// One line on standard output.
inline void Println(std::string_view pLine) { Out() << pLine << '\n'; }
inline void Warn(std::string_view pText) { Out() << "WARNING: " << pText << '\n'; }

}  // namespace common
