// Property lists (XML or binary form) read as a dictionary of string values.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace registration {

class PlistDict {
 public:
  // The document's root must be a dictionary.
  static common::Result<PlistDict> Parse(std::string_view pData);

  // A missing key gives the empty string; a value of another type is an error.
  common::Result<std::string> String(const std::string& pKey) const;
  // A missing key gives an empty list; anything but an array of strings is an error.
  common::Result<std::vector<std::string>> StringArray(const std::string& pKey) const;

 private:
  struct Freer {
    void operator()(void* p) const;
  };
  std::shared_ptr<void> mRoot;
};

}  // namespace registration
