// Reader of Android binary XML, the compiled form of AndroidManifest.xml
// inside an APK.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

// Renders binary XML as well-formed text XML (UTF-8, with an XML declaration).
// Attribute values appear as aapt shows them: strings as they are, integers in
// decimal, booleans as true/false, resource references as @0x7f020001 (eight
// lower-case hex digits), theme attributes as ?0x.... Namespaced names keep their
// prefix (android:versionName) with the xmlns declarations they need. A truncated
// or malformed document gives an error.
Result<std::string> RenderBinaryXML(std::string_view pData);

// An attribute as stored: its typed value and the text RenderBinaryXML gives it.
struct BinaryXMLAttribute {
  uint8_t DataType = 0;  // Res_value type (0x01 reference, 0x03 string, 0x10 decimal, ...)
  uint32_t Data = 0;
  std::string Text;
};

// The android:label attribute of the manifest's <application> element, found
// by its resource ID (or by name and namespace when the document has no ID
// map), or nullopt when there is none. Errors only for a malformed document.
Result<std::optional<BinaryXMLAttribute>> FindApplicationLabel(std::string_view pData);

}  // namespace platform
