/*
 * Tests Deadline::MillisLeft at fixed points past a start time, so no real clock is read: what is
 * left rounds up to whole milliseconds, stays at 0 after the end, and is capped for huge budgets.
 */
#include "platform/deadline.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(Deadline, WhatIsLeftIsRoundedUpAndNeverBelowZero) {
  const auto t0 = Deadline::Clock::time_point{} + std::chrono::hours(1);
  const Deadline d(t0, milliseconds(600));
  struct Case {
    Deadline::Clock::duration at;
    int left;
  } aCases[] = {
      {milliseconds(0), 600},
      {microseconds(200), 600},  // 599.8 ms: a wait for 599 would end early
      {milliseconds(599) + microseconds(900), 1},
      {milliseconds(600), 0},
      {std::chrono::seconds(30), 0},
  };
  for (const auto& c : aCases) EXPECT_EQ(d.MillisLeft(t0 + c.at), c.left) << c.at.count();
  EXPECT_EQ(Deadline(t0, milliseconds(0)).MillisLeft(t0), 0);
  // A century is about 3.15e12 ms, far beyond an int, so the result is clamped to 0x7fffffff.
  EXPECT_EQ(Deadline(t0, std::chrono::hours(24 * 365 * 100)).MillisLeft(t0), 0x7fffffff);
}

}  // namespace
}  // namespace platform
