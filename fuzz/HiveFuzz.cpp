// The hive file reader: the input is written as the hive file. A file that reads is read whole (every
// key and value); a write then rewrites it, and the rewritten file must read back as the same image
// plus the written value. A file that does not read must never be overwritten.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "common/HiveFileRegistry.h"
#include "common/Text.h"
#include "fuzz/FuzzCheck.h"

namespace {

using Image = std::map<std::string, std::vector<std::tuple<std::string, int, std::string>>>;

std::string Folder() {
  static const std::string folder = [] {
    std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string templ = base + "/orl-hive-fuzz-XXXXXX";
    if (!::mkdtemp(templ.data())) std::abort();
    static const std::string removeAtExit = templ;
    std::atexit([] { std::filesystem::remove_all(removeAtExit); });
    return templ + "/";
  }();
  return folder;
}

std::string Content(orl::Registry& r, const std::string& key, const std::string& name, orl::RegistryKind kind) {
  switch (kind) {
    case orl::RegistryKind::String: return r.ReadString(key, name);
    case orl::RegistryKind::Integer: return std::to_string(r.ReadInteger(key, name));
    case orl::RegistryKind::Binary: {
      const auto b = r.ReadBinary(key, name);
      return std::string(b.begin(), b.end());
    }
    case orl::RegistryKind::MultiString: {
      std::string out;
      for (const auto& s : r.ReadMultiString(key, name)) out += s + '\n';
      return out;
    }
  }
  return {};
}

void ReadKey(orl::Registry& r, const std::string& key, Image& image, int depth) {
  FUZZ_CHECK(depth < 10000, "key nesting ends");
  auto& values = image[key];
  for (const auto& name : r.ValueNames(key)) {
    const auto kind = r.ValueKind(key, name);
    FUZZ_CHECK(kind.has_value(), "a listed value exists");
    values.emplace_back(name, static_cast<int>(*kind), Content(r, key, name, *kind));
  }
  for (const auto& child : r.SubKeyNames(key)) ReadKey(r, key.empty() ? child : key + "\\" + child, image, depth + 1);
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = Folder() + "HKEY_LOCAL_MACHINE.reg";
  const std::string input(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << input;
  }
  Image image;
  bool readable = true;
  try {
    orl::HiveFileRegistry hive(path, "HKEY_LOCAL_MACHINE");
    ReadKey(hive, "", image, 0);
  } catch (const orl::RegistryError&) {
    readable = false;
  }
  orl::HiveFileRegistry writer(path, "HKEY_LOCAL_MACHINE");
  const char kMark[] = "Software\\FuzzCheck";
  try {
    writer.WriteInteger(kMark, "Mark", 7);
  } catch (const orl::RegistryError&) {
    FUZZ_CHECK(!readable, "a readable hive takes a write");
    FUZZ_CHECK(FileText(path) == input, "a malformed hive is never overwritten");
    return 0;
  }
  FUZZ_CHECK(readable, "a hive that does not read takes no write");

  Image again;
  orl::HiveFileRegistry reader(path, "HKEY_LOCAL_MACHINE");
  ReadKey(reader, "", again, 0);
  auto& marks = image[kMark];
  bool replaced = false;
  for (auto& v : marks) {
    if (orl::Lower(std::get<0>(v)) == "mark") {
      v = {std::get<0>(v), static_cast<int>(orl::RegistryKind::Integer), "7"};
      replaced = true;
    }
  }
  if (!replaced) marks.emplace_back("Mark", static_cast<int>(orl::RegistryKind::Integer), "7");
  // Keys are compared by lower-case path: the image's own spelling of a key is the first one seen.
  Image lowerImage, lowerAgain;
  for (auto& [k, v] : image) {
    auto& dst = lowerImage[orl::Lower(k)];
    dst.insert(dst.end(), v.begin(), v.end());
  }
  for (auto& [k, v] : again) {
    auto& dst = lowerAgain[orl::Lower(k)];
    dst.insert(dst.end(), v.begin(), v.end());
  }
  for (auto it = lowerImage.begin(); it != lowerImage.end();) it = it->second.empty() && !lowerAgain.count(it->first) ? lowerImage.erase(it) : std::next(it);
  for (auto it = lowerAgain.begin(); it != lowerAgain.end();) it = it->second.empty() && !lowerImage.count(it->first) ? lowerAgain.erase(it) : std::next(it);
  FUZZ_CHECK(lowerAgain == lowerImage, "a rewritten hive reads back as the same image");
  return 0;
}
