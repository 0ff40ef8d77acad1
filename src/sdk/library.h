// Fetching SDK libraries and client packages into files and folders.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/management_token.h"
#include "sdk/libraries.h"

namespace sdk {

// What a destination path asks for.
enum class LibraryForm { Android, Zip, Framework, XCFramework };

struct LibraryTarget {
  LibraryForm Form = LibraryForm::Android;
  std::vector<std::string> Platforms;  // compatible platforms
  std::string TypeWords;               // how the final message names it
};

// The form, compatible platforms and type words for a destination and the
// flags, or the refusal.
common::Result<LibraryTarget> TargetForDestination(const std::string& pDestination, bool pBitcode, bool pWatchOS,
                                                   bool pSimulator);

// The library to fetch: with pLibraryID that one, else the highest readable
// version; ties go to the highest library ID. nullopt when none fits.
std::optional<LibraryOverview> SelectLibrary(std::vector<LibraryOverview> pLibraries,
                                             const std::vector<std::string>& pPlatforms,
                                             const std::string& pLibraryID);

common::Error GetLibrary(const common::ManagementToken& pToken, const std::string& pDestination, bool pBitcode,
                         bool pWatchOS, bool pSimulator, const std::string& pLibraryID);

common::Error GetClientPackage(const common::ManagementToken& pToken, const std::string& pDestination,
                               const std::string& pPackageID);

}  // namespace sdk
