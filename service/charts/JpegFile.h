#pragma once

#include <cstdint>
#include <string>
#include <vector>

// JPEG encoding of a drawn chart with libjpeg at the library's default quality. Any thread.
namespace orl {

// Encodes 32-bit pixels laid out as cairo's RGB24 image format (native-endian 0xXXRRGGBB words,
// stride bytes per row) into JPEG bytes. Returns false (and leaves out empty) when libjpeg fails.
bool EncodeJpeg(const unsigned char* pixels, int width, int height, int stride, std::vector<std::uint8_t>& out);

// Writes bytes to a file, replacing it. Returns false when the file cannot be written.
bool WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace orl
