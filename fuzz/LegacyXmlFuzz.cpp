// The import of the old XML data file: the document parser and the readers of settings, tests and
// actions. Every refusal is an exception, which the import catches; nothing may crash, hang or read
// outside memory.
#include <cstdint>
#include <exception>
#include <string>

#include "common/PasswordScrambler.h"
#include "fuzz/FuzzCheck.h"
#include "service/legacy/LegacyImportError.h"
#include "service/legacy/LegacyReader.h"
#include "service/legacy/LegacyXmlDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const orl::PasswordScrambler scrambler;
  try {
    const auto doc = orl::LegacyXmlDocument::Parse(std::string(reinterpret_cast<const char*>(data), size));
    FUZZ_CHECK(doc.ElementCount() >= 1 && doc.ElementCount() <= orl::LegacyXmlDocument::kMaxElements,
               "a document has its element and stays within the limit");
    for (orl::LegacyXmlDocument::Element e = 0; e < doc.ElementCount(); ++e) (void)doc.Children(e);
    (void)orl::ReadLegacySettings(doc, scrambler);
    const auto tests = orl::ReadLegacyConnections(doc, scrambler);
    FUZZ_CHECK(tests.size() <= doc.ElementCount(), "no more tests than elements");
  } catch (const orl::LegacyImportError&) {
  } catch (const std::exception&) {
    // The import ends at any error without storing a half-read file.
  }
  return 0;
}
