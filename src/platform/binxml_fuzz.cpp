// Fuzz target: any input either fails or renders as XML that pugixml accepts.
#include <pugixml.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/binxml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  std::string_view aInput(reinterpret_cast<const char*>(pData), pSize);
  platform::Result<std::string> aText = platform::RenderBinaryXML(aInput);
  if (aText.ok()) {
    pugi::xml_document aDoc;
    if (!aDoc.load_buffer(aText->data(), aText->size(), pugi::parse_default | pugi::parse_declaration)) std::abort();
    if (!aDoc.document_element()) std::abort();
  }
  (void)platform::FindApplicationLabel(aInput);
  return 0;
}
