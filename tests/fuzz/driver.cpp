// Runs a fuzz target over files, for compilers without libFuzzer: each
// argument is a file, or a folder whose files are run in name order. The
// target aborts on a fault, which ends the run with that signal.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize);

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> aFiles;
  for (int i = 1; i < argc; i++) {
    std::filesystem::path aPath(argv[i]);
    std::error_code e;
    if (std::filesystem::is_directory(aPath, e)) {
      std::vector<std::filesystem::path> aInFolder;
      for (const auto& aEntry : std::filesystem::directory_iterator(aPath, e))
        if (aEntry.is_regular_file()) aInFolder.push_back(aEntry.path());
      std::sort(aInFolder.begin(), aInFolder.end());
      aFiles.insert(aFiles.end(), aInFolder.begin(), aInFolder.end());
    } else {
      aFiles.push_back(aPath);
    }
  }
  if (aFiles.empty()) {
    std::fprintf(stderr, "%s: no inputs\n", argv[0]);
    return 2;
  }
  for (const auto& aFile : aFiles) {
    std::ifstream aIn(aFile, std::ios::binary);
    if (!aIn) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], aFile.c_str());
      return 2;
    }
    std::string aData((std::istreambuf_iterator<char>(aIn)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(aData.data()), aData.size());
  }
  std::printf("%zu inputs ran\n", aFiles.size());
  return 0;
}
