// One deadline for work of several steps: set once, and each step waits only
// for what is left of it.
#pragma once

#include <chrono>

namespace platform {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  Deadline(Clock::time_point pStart, std::chrono::milliseconds pBudget) : mEnd(pStart + pBudget) {}
  static Deadline After(std::chrono::milliseconds pBudget) { return Deadline(Clock::now(), pBudget); }

  // Whole milliseconds left at pNow, rounded up so that a wait for them never
  // ends before the deadline; 0 once it has passed.
  int MillisLeft(Clock::time_point pNow) const {
    if (pNow >= mEnd) return 0;
    auto aLeft = std::chrono::ceil<std::chrono::milliseconds>(mEnd - pNow).count();
    return aLeft > sMaxMillis ? sMaxMillis : (int)aLeft;
  }
  int MillisLeft() const { return MillisLeft(Clock::now()); }

 private:
  static constexpr long long sMaxMillis = 0x7fffffff;
  Clock::time_point mEnd;
};

}  // namespace platform
