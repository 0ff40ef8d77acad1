// The package reading of `tolvane registration -add` on its own: reads an
// .apk or .ipa as the tool does and prints the four facts, one a line, so
// that the read can be timed as a whole process without the service.
// Usage: apk_read <package> [-watchOS]
#include <cstdio>
#include <cstring>
#include <string>

#include "registration/parser.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "-watchOS") != 0)) {
    std::fprintf(stderr, "usage: apk_read <package> [-watchOS]\n");
    return 2;
  }
  auto aInfo = registration::NewAppParser(argv[1], argc == 3);
  if (!aInfo) {
    std::fprintf(stderr, "error parsing app package: %s\n", aInfo.error().text().c_str());
    return 1;
  }
  std::printf("name: %s\npackage: %s\nversion: %s\nbuild: %s\n", aInfo->Name.c_str(), aInfo->BundleId.c_str(),
              aInfo->Version.c_str(), aInfo->Build.c_str());
  return 0;
}
