/*
 * Tests reading version numbers out of a program file, with this test's own executable as the
 * sample. The fixture keeps a folder per process, writes prepared files there and turns the thrown
 * error into text for comparison. From the sample come an unchanged read, a copy whose note name
 * is altered and copies cut at several lengths.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>

#include "service/platform/FileVersion.h"

namespace orl {
namespace {

namespace fs = std::filesystem;

std::vector<char> ReadAll(const std::string& path) {
  // Opening at the end makes tellg the file size; a failed open gives -1, which max turns into an
  // empty result.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<char> bytes(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

class FileVersionTest : public ::testing::Test {
 protected:
  // The process id keeps test runs at the same time out of each other's folder, which the
  // destructor removes.
  FileVersionTest() : dir_(fs::temp_directory_path() / ("orl-ver-" + std::to_string(getpid()))) {
    fs::create_directories(dir_);
  }
  ~FileVersionTest() override { fs::remove_all(dir_); }
  std::string Write(const std::string& name, const std::vector<char>& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  static std::string ErrorOf(const std::string& file) {
    try {
      GetFileVersion(file);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    // Returned when nothing was thrown, so that a comparison with the expected message fails.
    return "no error";
  }
  fs::path dir_;
};

TEST_F(FileVersionTest, ReadsTheNumbersBuiltIntoThisProgram) {
  // The link is resolved so that the function gets the path of the program file itself.
  const FileVersion v = GetFileVersion(fs::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(v.major, ORL_TEST_VERSION_MAJOR);
  EXPECT_EQ(v.minor, ORL_TEST_VERSION_MINOR);
  EXPECT_EQ(v.release, ORL_TEST_VERSION_PATCH);
  EXPECT_EQ(v.build, ORL_TEST_VERSION_TWEAK);
}

TEST_F(FileVersionTest, FileWithoutVersion) {
  const std::string text = Write("notes.txt", {'h', 'e', 'l', 'l', 'o'});
  EXPECT_EQ(ErrorOf(text), "Cannot get file version information for " + text);
  const std::string missing = (dir_ / "missing").string();
  EXPECT_EQ(ErrorOf(missing), "Cannot get file version information for " + missing);

  // The same program file with its note renamed carries no version.
  auto bytes = ReadAll("/proc/self/exe");
  const std::string name = "Orbeline";
  // With the NUL the pattern has nine bytes, so a longer word that merely begins with the name
  // does not match.
  const std::boyer_moore_horspool_searcher note(name.c_str(), name.c_str() + name.size() + 1);  // with its NUL
  auto at = std::search(bytes.begin(), bytes.end(), note);
  ASSERT_NE(at, bytes.end());
  // Changes the eighth letter of each match, which keeps the file's length and offsets. All
  // matches are altered because the text may also occur outside the note.
  for (; at != bytes.end(); at = std::search(at + 1, bytes.end(), note)) at[7] = 'x';
  const std::string renamed = Write("renamed", bytes);
  EXPECT_EQ(ErrorOf(renamed), "Cannot get file version information for " + renamed);
}

TEST_F(FileVersionTest, CutProgramFilesAreSafe) {
  const auto bytes = ReadAll("/proc/self/exe");
  // Makes sure that the fixed lengths below really cut the file.
  ASSERT_GT(bytes.size(), 4096u);
  // The small lengths lie around the ELF header: 3 is less than its four-byte magic, 16 ends after
  // the identification bytes, 63 is one byte short of a 64-bit header and 64 holds exactly that
  // header.
  for (std::size_t length : {std::size_t{0}, std::size_t{3}, std::size_t{16}, std::size_t{63}, std::size_t{64},
                             std::size_t{500}, std::size_t{4096}, bytes.size() / 2, bytes.size() - 1}) {
    const std::string path = Write("cut", std::vector<char>(bytes.begin(), bytes.begin() + static_cast<long>(length)));
    try {
      GetFileVersion(path);  // the note may lie in the part kept
    } catch (const std::runtime_error& e) {
      // Success and this one message are both accepted; another exception type or a crash fails
      // the test.
      EXPECT_EQ(std::string(e.what()), "Cannot get file version information for " + path) << length;
    }
  }
}

}  // namespace
}  // namespace orl
