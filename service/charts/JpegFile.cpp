/*
 * Compresses a pixel buffer to JPEG in memory and writes bytes to a file through POSIX calls.
 * libjpeg reports a fatal error through a callback that must not return, so Encode leaves it by
 * longjmp and turns it into false. EncodeJpeg checks the input and copies the finished image into
 * the caller's vector.
 */
#include "service/charts/JpegFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace orl {
namespace {

// base must stay the first member: libjpeg hands back a pointer to it, which JumpOnError casts to
// the whole struct.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

[[noreturn]] void JumpOnError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

// Replaces the library's own handler, which prints to stderr.
void Silent(j_common_ptr) {}

// Plain C state only between setjmp and longjmp: nothing here has a destructor to skip.
bool Encode(const unsigned char* pixels, int width, int height, int stride, unsigned char** buffer,
            unsigned long* size) {
  jpeg_compress_struct info;
  ErrorManager errors;
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = JumpOnError;
  errors.base.output_message = Silent;
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  // Given a null buffer, libjpeg allocates the output itself with malloc and reports address and
  // size through these pointers.
  jpeg_mem_dest(&info, buffer, size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 4;
  // cairo keeps a pixel as a native-endian 32-bit word 0xXXRRGGBB: blue first in memory here.
  info.in_color_space = JCS_EXT_BGRX;
  // Needs in_color_space set beforehand, since the defaults depend on it.
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  // jpeg_write_scanlines advances next_scanline, which ends the loop.
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels + static_cast<std::size_t>(info.next_scanline) * stride);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

bool EncodeJpeg(const unsigned char* pixels, int width, int height, int stride, std::vector<std::uint8_t>& out) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the pixel layout below is little-endian");
  out.clear();
  if (!pixels || width <= 0 || height <= 0) return false;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool ok = Encode(pixels, width, height, stride, &buffer, &size);
  if (ok && buffer) out.assign(buffer, buffer + size);
  std::free(buffer);
  return ok && !out.empty();
}

bool WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    // write may take fewer bytes than asked, so done grows by what was taken; a call interrupted
    // by a signal is repeated.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // A delayed write error may show up first at close.
  if (::close(fd) != 0) ok = false;
  return ok;
}

}  // namespace orl
