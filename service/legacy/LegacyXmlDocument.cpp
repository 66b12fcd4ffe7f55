/*
 * Loads an XML file into a flat vector of nodes and answers lookups on it. LoadFile reads the
 * bytes under a size limit and hands them to Parse, which settles the encoding and runs a Poco SAX
 * parser; the parser's events drive LegacyXmlBuilder, which appends nodes in document order and
 * links them by index. Index 0 is the document element and doubles as "none" in the child and
 * sibling links, since the root is nobody's child. The lookups rely on that order and on each
 * node's end, which is set when its element closes.
 */
#include "service/legacy/LegacyXmlDocument.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/SAX/Attributes.h>
#include <Poco/SAX/DefaultHandler.h>
#include <Poco/SAX/SAXException.h>
#include <Poco/SAX/SAXParser.h>
#include <Poco/Windows1252Encoding.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "service/legacy/LegacyImportError.h"

namespace orl {

// Builds the compact tree from the parser's events. Past a limit it records the problem and
// ignores the rest of the document (an exception would have to cross the C parser's frames).
class LegacyXmlBuilder final : public Poco::XML::DefaultHandler {
 public:
  explicit LegacyXmlBuilder(LegacyXmlDocument& doc) : doc_(doc) {}

  void startElement(const Poco::XML::XMLString&, const Poco::XML::XMLString&, const Poco::XML::XMLString& qname,
                    const Poco::XML::Attributes&) override {
    // Once a limit is exceeded, open_ no longer follows the parser; that is acceptable because
    // Parse then throws instead of returning the tree.
    if (!problem_.empty()) return;
    if (open_.size() >= LegacyXmlDocument::kMaxDepth) {
      problem_ = "elements are nested deeper than " + std::to_string(LegacyXmlDocument::kMaxDepth) + " levels";
      return;
    }
    if (doc_.nodes_.size() >= LegacyXmlDocument::kMaxElements) {
      problem_ = "the file holds more than " + std::to_string(LegacyXmlDocument::kMaxElements) + " elements";
      return;
    }
    const auto index = static_cast<LegacyXmlDocument::Element>(doc_.nodes_.size());
    LegacyXmlDocument::Node node;
    node.name = NameIndex(qname);
    doc_.nodes_.push_back(std::move(node));
    // Links the new node behind the parent's last child, or as its first. For a root holding a
    // (with child b) and c, the indexes are 0, 1, 2 and 3: the root gets firstChild 1, a gets
    // firstChild 2 and nextSibling 3.
    if (!open_.empty()) {
      Open& parent = open_.back();
      if (parent.lastChild) doc_.nodes_[parent.lastChild].nextSibling = index;
      else doc_.nodes_[parent.node].firstChild = index;
      parent.lastChild = index;
    }
    // Pushed last: parent refers into open_, and growing the vector could leave it dangling.
    open_.push_back({index, 0});
  }

  void endElement(const Poco::XML::XMLString&, const Poco::XML::XMLString&, const Poco::XML::XMLString&) override {
    if (!problem_.empty() || open_.empty()) return;
    // Whatever was appended since this element opened is its descendant, so the current size is
    // one past the last. In the example in startElement, b and a both end at 3, c and the root at
    // 4.
    doc_.nodes_[open_.back().node].end = static_cast<LegacyXmlDocument::Element>(doc_.nodes_.size());
    open_.pop_back();
  }

  void characters(const Poco::XML::XMLChar ch[], int start, int length) override {
    // Only the text before an element's first child element is its value.
    if (!problem_.empty() || open_.empty() || open_.back().lastChild != 0 || length <= 0) return;
    textBytes_ += static_cast<std::size_t>(length);
    if (textBytes_ > LegacyXmlDocument::kMaxTextBytes) {
      problem_ = "the file holds more than " + std::to_string(LegacyXmlDocument::kMaxTextBytes) + " bytes of text";
      return;
    }
    // Appended, not assigned, because the parser may deliver one text in several pieces.
    doc_.nodes_[open_.back().node].text.append(ch + start, static_cast<std::size_t>(length));
  }

  const std::string& Problem() const { return problem_; }

 private:
  struct Open {
    LegacyXmlDocument::Element node;
    LegacyXmlDocument::Element lastChild;  // 0: no child element yet (the root is never a child)
  };

  std::uint32_t NameIndex(const std::string& name) {
    // The index offered is the position a new name takes in names_, so both containers must grow
    // together.
    auto [it, added] = nameIndex_.try_emplace(name, static_cast<std::uint32_t>(doc_.names_.size()));
    if (added) doc_.names_.push_back(name);
    return it->second;
  }

  LegacyXmlDocument& doc_;
  std::vector<Open> open_;
  std::unordered_map<std::string, std::uint32_t> nameIndex_;
  std::size_t textBytes_ = 0;
  std::string problem_;
};

namespace {

// Lets Parse choose between UTF-8 and Windows-1252. The bytes 0xC3 0xA9 pass as code point 0xE9; a
// single 0xE9 followed by a plain letter fails, because it announces two continuation bytes.
bool IsValidUtf8(const std::string& s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= n) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Smallest code point for each count of continuation bytes; anything below is an overlong
    // form, such as 0xC0 0x80, which decodes to 0.
    static const std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// Whether the document names its encoding itself: a byte order mark or an encoding declaration.
bool NamesItsEncoding(const std::string& s) {
  if (s.size() >= 2 && ((s[0] == '\xFE' && s[1] == '\xFF') || (s[0] == '\xFF' && s[1] == '\xFE'))) return true;
  if (s.size() >= 3 && s.compare(0, 3, "\xEF\xBB\xBF") == 0) return true;
  if (s.compare(0, 5, "<?xml") != 0) return false;
  const auto end = s.find("?>");
  return end != std::string::npos && s.substr(0, end).find("encoding") != std::string::npos;
}

}  // namespace

LegacyXmlDocument LegacyXmlDocument::Parse(const std::string& bytes) {
  LegacyXmlDocument doc;
  LegacyXmlBuilder builder(doc);
  // Registered with the parser by address, so it must outlive it.
  static Poco::Windows1252Encoding windows1252;
  Poco::XML::SAXParser parser;
  parser.addEncoding("windows-1252", &windows1252);
  if (!NamesItsEncoding(bytes) && !IsValidUtf8(bytes)) parser.setEncoding("windows-1252");
  // With namespaces off, names arrive as written in qname, the argument the builder reads.
  parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, false);
  parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false);
  parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false);
  parser.setContentHandler(&builder);
  try {
    parser.parseMemoryNP(bytes.data(), bytes.size());
  } catch (const Poco::XML::SAXParseException& e) {
    throw LegacyImportError("malformed XML at line " + std::to_string(e.getLineNumber()) + ": " + e.message());
  } catch (const Poco::Exception& e) {
    throw LegacyImportError("malformed XML: " + e.displayText());
  }
  if (!builder.Problem().empty()) throw LegacyImportError(builder.Problem());
  // Root() returns 0 unchecked, so a tree without nodes must not be returned.
  if (doc.nodes_.empty()) throw LegacyImportError("the file holds no document element");
  return doc;
}

LegacyXmlDocument LegacyXmlDocument::LoadFile(const std::string& path) {
  // Non-blocking open, so that a pipe in place of the file cannot hang the caller.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw LegacyImportError("cannot open " + path + ": " + std::strerror(errno));
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw LegacyImportError("cannot read " + path + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw LegacyImportError(path + " is not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes)
    throw LegacyImportError(path + " is larger than " + std::to_string(kMaxFileBytes / (1024 * 1024)) + " MiB");
  std::string bytes;
  // One byte more than the size lets the end show without growing the buffer: for 1000 bytes the
  // buffer is 1001, and once 1000 are read the next read returns 0.
  bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t got = 0;
  for (;;) {
    // Reached only when the file yields more than fstat reported. The buffer doubles up to one
    // byte past the limit; filling even that byte proves the file too large.
    if (got == bytes.size()) {
      if (bytes.size() > kMaxFileBytes)
        throw LegacyImportError(path + " is larger than " + std::to_string(kMaxFileBytes / (1024 * 1024)) + " MiB");
      bytes.resize(std::min(bytes.size() * 2, kMaxFileBytes + 1));
    }
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw LegacyImportError("cannot read " + path + ": " + std::strerror(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return Parse(bytes);
}

std::optional<LegacyXmlDocument::Element> LegacyXmlDocument::FindFirst(Element within, std::string_view name) const {
  // A leaf's end is its own index plus one, so the loop does not run for it. within must be an
  // element of this document; it is not checked.
  for (Element e = within + 1; e < nodes_[within].end; ++e)
    if (names_[nodes_[e].name] == name) return e;
  return std::nullopt;
}

std::optional<LegacyXmlDocument::Element> LegacyXmlDocument::FindChild(Element parent, std::string_view name) const {
  for (Element e = nodes_[parent].firstChild; e != 0; e = nodes_[e].nextSibling)
    if (names_[nodes_[e].name] == name) return e;
  return std::nullopt;
}

std::vector<LegacyXmlDocument::Element> LegacyXmlDocument::Children(Element parent) const {
  std::vector<Element> out;
  for (Element e = nodes_[parent].firstChild; e != 0; e = nodes_[e].nextSibling) out.push_back(e);
  return out;
}

}  // namespace orl
