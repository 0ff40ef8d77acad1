// For unit tests: canned service replies through the request layer's seam,
// an empty home directory, and captured output.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/http.h"
#include "common/management_token.h"
#include "common/output.h"
#include "platform/temp_dir_testing.h"

namespace common {

class FakeService : public ::testing::Test {
 protected:
  void SetUp() override {
    mHome = mHomeDir.Path();
    setenv("HOME", mHome.c_str(), 1);
    mToken.URL = "https://admin-acme.localhost";
    mToken.TokenString = "t";
    SetTransportForTest([this](const WireRequest& r) {
      std::string aKey = r.verb + " " + r.url.substr(mToken.URL.size());
      mRequests.push_back(aKey);
      if (r.body) mBodies.push_back(*r.body);
      auto it = mReplies.find(aKey);
      return it == mReplies.end() ? mReply : it->second;
    });
    SetOutputStreams(&mOut, &mOut);
  }
  void TearDown() override {
    SetTransportForTest(nullptr);
    SetOutputStreams(nullptr, nullptr);
  }

  platform::testing::TempDir mHomeDir;
  std::filesystem::path mHome;
  ManagementToken mToken;
  HTTPResponse mReply{404, "", {}};                // for requests not in mReplies
  std::map<std::string, HTTPResponse> mReplies;  // by "<verb> <path>"
  std::vector<std::string> mRequests, mBodies;
  std::ostringstream mOut;
};

}  // namespace common
