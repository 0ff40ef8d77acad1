// For unit tests: a fresh folder of its own under the system's temporary
// folder, removed with all it holds when the object goes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace platform::testing {

class TempDir {
 public:
  explicit TempDir(const std::string& pPrefix = "tolvane-test") {
    std::string aTemplate = (std::filesystem::temp_directory_path() / (pPrefix + "-XXXXXX")).string();
    if (!mkdtemp(aTemplate.data())) ADD_FAILURE() << "mkdtemp " << aTemplate;
    mPath = aTemplate;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code aIgnored;
    std::filesystem::remove_all(mPath, aIgnored);
  }

  const std::filesystem::path& Path() const { return mPath; }
  std::filesystem::path operator/(const std::string& pName) const { return mPath / pName; }
  // Writes pData to the file pName in the folder and gives its path.
  std::string Write(const std::string& pName, const std::string& pData) const {
    std::string aPath = (mPath / pName).string();
    std::ofstream(aPath, std::ios::binary) << pData;
    return aPath;
  }

 private:
  std::filesystem::path mPath;
};

}  // namespace platform::testing
