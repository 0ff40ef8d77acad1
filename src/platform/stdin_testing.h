// For unit tests: standard input replaced by a pipe holding given text, for
// as long as the object lives.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace platform::testing {

class StdinFrom {
 public:
  explicit StdinFrom(const std::string& pText) : mSaved(dup(STDIN_FILENO)) {
    int aFDs[2];
    if (pipe(aFDs) != 0 || write(aFDs[1], pText.data(), pText.size()) != (ssize_t)pText.size()) {
      ADD_FAILURE() << "cannot feed standard input";
      return;
    }
    close(aFDs[1]);
    dup2(aFDs[0], STDIN_FILENO);
    close(aFDs[0]);
  }
  StdinFrom(const StdinFrom&) = delete;
  StdinFrom& operator=(const StdinFrom&) = delete;
  ~StdinFrom() {
    dup2(mSaved, STDIN_FILENO);
    close(mSaved);
  }

 private:
  int mSaved;
};

}  // namespace platform::testing
