/*
 * Reads the version a program carries inside itself: an ELF note with a fixed name and type whose
 * 16 bytes are four little-endian numbers. GetFileVersion calls FindVersion, which checks the ELF
 * header, walks the section table and then the program headers, and hands the note areas to
 * ScanNotes until one gives a version. File access goes through FileReader, so a truncated file
 * yields missing values, not reads past its end. Only GetFileVersion turns a missing version into
 * an exception.
 */
#include <elf.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "service/platform/FileVersion.h"

namespace orl {
namespace {

constexpr char kNoteName[] = "Orbeline";  // with its NUL: 9 bytes
constexpr std::uint32_t kNoteType = 1;
// Bounds the memory ScanNotes takes for a size read from the file; a larger area is skipped, not
// cut.
constexpr std::uint64_t kMaxNoteArea = 1 << 20;

// Reads little-endian integers from a file; every read is checked against the file's length.
class FileReader {
 public:
  explicit FileReader(const std::string& path) : in_(path, std::ios::binary) {
    if (!in_) return;
    in_.seekg(0, std::ios::end);
    const auto end = in_.tellg();
    size_ = end < 0 ? 0 : static_cast<std::uint64_t>(end);
  }
  bool Ok() const { return static_cast<bool>(in_); }
  std::uint64_t Size() const { return size_; }

  bool Read(std::uint64_t at, std::size_t n, void* out) {
    // Subtracts because at + n could wrap around for a huge offset. With size_ 100, at 96 and n 8,
    // only 4 bytes are left and the read is refused.
    if (at > size_ || size_ - at < n) return false;
    // An earlier short read leaves the fail bit set, and seekg would do nothing while it stands.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(at));
    in_.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
    return static_cast<std::size_t>(in_.gcount()) == n;
  }
  std::optional<std::uint64_t> Uint(std::uint64_t at, std::size_t n) {
    std::uint8_t b[8] = {};
    if (n > 8 || !Read(at, n, b)) return std::nullopt;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{b[i]} << (8 * i);
    return v;
  }

 private:
  std::ifstream in_;
  std::uint64_t size_ = 0;
};

// Looks for the version note in one note area of the file.
std::optional<FileVersion> ScanNotes(FileReader& file, std::uint64_t offset, std::uint64_t size, std::uint64_t align) {
  if (size > kMaxNoteArea || offset > file.Size() || file.Size() - offset < size) return std::nullopt;
  std::vector<std::uint8_t> area(size);
  if (size && !file.Read(offset, size, area.data())) return std::nullopt;
  auto u32 = [&](std::uint64_t at) {
    return static_cast<std::uint32_t>(area[at] | area[at + 1] << 8 | area[at + 2] << 16 |
                                      static_cast<std::uint32_t>(area[at + 3]) << 24);
  };
  // Rounds up to a multiple of align: with 4, 21 becomes 24 and 24 stays.
  auto up = [&](std::uint64_t n) { return (n + align - 1) / align * align; };
  std::uint64_t pos = 0;
  // Three 32-bit numbers head each note. pos must not pass size here, or the unsigned difference
  // would wrap; the check at the loop's end sees to that.
  while (size - pos >= 12) {
    const std::uint64_t nameSize = u32(pos), descriptionSize = u32(pos + 4), type = u32(pos + 8);
    const std::uint64_t name = pos + 12;
    if (nameSize > size - name) break;
    // The version note at pos 0 with align 4: name at 12, its 9 bytes end at 21, description at
    // 24, next note at 40.
    const std::uint64_t description = up(name + nameSize);
    if (description > size || descriptionSize > size - description) break;
    if (nameSize == sizeof kNoteName && type == kNoteType && descriptionSize == 16 &&
        std::memcmp(&area[name], kNoteName, sizeof kNoteName) == 0) {
      return FileVersion{u32(description), u32(description + 4), u32(description + 8), u32(description + 12)};
    }
    pos = up(description + descriptionSize);
    if (pos > size) break;
  }
  return std::nullopt;
}

std::optional<FileVersion> FindVersion(const std::string& path) {
  FileReader file(path);
  unsigned char ident[EI_NIDENT];
  if (!file.Ok() || !file.Read(0, EI_NIDENT, ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return std::nullopt;
  if (ident[EI_DATA] != ELFDATA2LSB) return std::nullopt;
  const bool wide = ident[EI_CLASS] == ELFCLASS64;
  if (!wide && ident[EI_CLASS] != ELFCLASS32) return std::nullopt;
  // Width of offsets and sizes in this class of file; in the pairs of header positions below the
  // 64-bit one comes first.
  const std::size_t addr = wide ? 8 : 4;

  // Sections of type note.
  const auto shoff = file.Uint(wide ? 0x28 : 0x20, addr);
  const auto shentsize = file.Uint(wide ? 0x3A : 0x2E, 2);
  auto shnum = file.Uint(wide ? 0x3C : 0x30, 2);
  if (shoff && shentsize && shnum && *shoff) {
    if (*shnum == 0) shnum = file.Uint(*shoff + (wide ? 0x20 : 0x14), addr);  // many sections: count in section 0
    for (std::uint64_t i = 0; shnum && i < *shnum && i < 65536; ++i) {
      const std::uint64_t at = *shoff + i * *shentsize;
      const auto type = file.Uint(at + 4, 4);
      if (!type || *type != SHT_NOTE) continue;
      const auto offset = file.Uint(at + (wide ? 0x18 : 0x10), addr);
      const auto size = file.Uint(at + (wide ? 0x20 : 0x14), addr);
      const auto align = file.Uint(at + (wide ? 0x30 : 0x20), addr);
      if (!offset || !size) continue;
      // An alignment of 0, 1 or one that cannot be read counts as 4, so ScanNotes never divides by
      // zero. An area without the version does not end the search.
      if (auto v = ScanNotes(file, *offset, *size, align && *align == 8 ? 8 : 4)) return v;
    }
  }
  // Segments of type note (a file whose section table was stripped).
  const auto phoff = file.Uint(wide ? 0x20 : 0x1C, addr);
  const auto phentsize = file.Uint(wide ? 0x36 : 0x2A, 2);
  const auto phnum = file.Uint(wide ? 0x38 : 0x2C, 2);
  if (phoff && phentsize && phnum && *phoff) {
    for (std::uint64_t i = 0; i < *phnum; ++i) {
      const std::uint64_t at = *phoff + i * *phentsize;
      const auto type = file.Uint(at, 4);
      if (!type || *type != PT_NOTE) continue;
      const auto offset = file.Uint(at + (wide ? 0x08 : 0x04), addr);
      const auto size = file.Uint(at + (wide ? 0x20 : 0x10), addr);
      const auto align = file.Uint(at + (wide ? 0x30 : 0x1C), addr);
      if (!offset || !size) continue;
      if (auto v = ScanNotes(file, *offset, *size, align && *align == 8 ? 8 : 4)) return v;
    }
  }
  return std::nullopt;
}

}  // namespace

FileVersion GetFileVersion(const std::string& file) {
  std::optional<FileVersion> version;
  try {
    version = FindVersion(file);
  } catch (const std::exception&) {
  }
  // Callers see one error whether the file is missing, is no ELF file or has no version note.
  if (!version) throw std::runtime_error("Cannot get file version information for " + file);
  return *version;
}

}  // namespace orl
