// Reading from standard input for prompts: passwords without echo, and lines
// read without buffering so that several prompts can be answered from one pipe.
#pragma once

#include <string>

#include "platform/error.h"

namespace platform {

// One line from a terminal on standard input, echo switched off while it is
// typed. The line end is not part of the result. Fails when standard input is
// not a terminal or ends before a line feed. The terminal settings are put
// back even when the read is ended by a signal.
Result<std::string> ReadPassword();

// Reads standard input byte by byte up to and including the first line feed.
// At end of input, what was read so far (possibly nothing) is returned
// without a line feed.
Result<std::string> ReadLine();

}  // namespace platform
