#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orl {

// The element tree of the old XML data file, held compactly: elements in document order, each with
// its name and its text (the character data before its first child element; empty when it has
// none). Attributes, comments and processing instructions are not kept. The file is outside input,
// so loading refuses anything beyond fixed limits instead of exhausting memory or the stack, and
// never fetches external entities. Immutable once loaded; any thread may read it.
class LegacyXmlDocument {
 public:
  using Element = std::uint32_t;

  // Limits of a file that is loaded. The largest old data files seen hold a few thousand elements.
  static constexpr std::size_t kMaxFileBytes = 16u * 1024 * 1024;
  static constexpr std::size_t kMaxElements = 500000;
  static constexpr std::size_t kMaxDepth = 256;
  static constexpr std::size_t kMaxTextBytes = 16u * 1024 * 1024;  // character data kept in all

  // Reads and parses a file. The file must be a regular file of at most kMaxFileBytes. Throws
  // LegacyImportError naming the problem (and the line for malformed XML).
  static LegacyXmlDocument LoadFile(const std::string& path);
  // Parses a document held in memory. A document without an encoding declaration is read as UTF-8
  // when it is valid UTF-8 and as Windows-1252 (the old program's code page) otherwise. Throws
  // LegacyImportError.
  static LegacyXmlDocument Parse(const std::string& bytes);

  // The document element.
  Element Root() const { return 0; }
  // The first element named name (compared exactly) among the descendants of within, in document
  // order; nothing when there is none.
  std::optional<Element> FindFirst(Element within, std::string_view name) const;
  // The first child element of parent named name (compared exactly); nothing when there is none.
  std::optional<Element> FindChild(Element parent, std::string_view name) const;
  // The child elements of parent, in document order.
  std::vector<Element> Children(Element parent) const;
  const std::string& Name(Element e) const { return names_[nodes_[e].name]; }
  const std::string& Text(Element e) const { return nodes_[e].text; }
  std::size_t ElementCount() const { return nodes_.size(); }

 private:
  friend class LegacyXmlBuilder;
  struct Node {
    std::uint32_t name = 0;         // index into names_
    std::uint32_t end = 0;          // one past the last descendant
    std::uint32_t nextSibling = 0;  // 0: none
    std::uint32_t firstChild = 0;   // 0: none
    std::string text;
  };
  LegacyXmlDocument() = default;

  std::vector<Node> nodes_;        // document order; a node's descendants follow it up to end
  std::vector<std::string> names_;  // distinct element names
};

}  // namespace orl
