// Running an external program and capturing what it writes to standard
// output, or starting one in the background.
#pragma once

#include <string>
#include <vector>

#include "platform/error.h"

namespace platform {

// Runs pProgram, found through PATH when it has no slash, with pArgs as its
// arguments (each passed as it is, no shell). Standard input is /dev/null and
// standard error is discarded. Gives the whole standard output when the
// program exits with status 0; otherwise an error such as "exit status 3",
// "signal: killed" or "cannot start java: no such file or directory".
Result<std::string> RunCapturingOutput(const std::string& pProgram, const std::vector<std::string>& pArgs);

// Starts pProgram (found through PATH when it has no slash) with pArgs, no
// shell, and does not wait for it: it runs in its own session with standard
// input, output and error on /dev/null, and is not a child of this process,
// so no zombie is left. Fails only when the program cannot be started, with
// "cannot start <program>: <reason>".
Error StartDetached(const std::string& pProgram, const std::vector<std::string>& pArgs);

}  // namespace platform
