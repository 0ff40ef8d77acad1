// The forms cut out of a universal library package: a ZIP archive holding
// native.xcframework/ and bitcode.xcframework/, each with device and simulator
// slices. Everything is read from the bytes in memory.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace sdk {

// The package's xcframework folder becomes pDestination.
common::Error writeXCFrameworkFromUniversal(std::string_view pPackage, const std::string& pDestination,
                                            bool pBitcode);
// The framework folder of the device (or simulator) slices becomes pDestination.
common::Error writeFrameworkFromUniversal(std::string_view pPackage, const std::string& pDestination, bool pBitcode,
                                          bool pSimulator);
// A new archive at pDestination whose top level is the slice's framework
// folder; entries keep their stored data, method, time, attributes, comment
// and extra fields.
common::Error writeZipFromUniversal(std::string_view pPackage, const std::string& pDestination, bool pBitcode,
                                    bool pSimulator);

}  // namespace sdk
