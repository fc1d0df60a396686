#include "demo/window_picture.h"

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace lumaret::demo {
namespace {

void put32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

// One PNG chunk: length, type, data, CRC over type and data.
void chunk(std::string& out, const char* type, const std::string& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  put32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                              static_cast<uInt>(body.size()))));
}

// The PNG of `width` by `height` pixels given top-down as BGRA (the alpha byte is ignored).
bool encode_png(const std::vector<std::uint8_t>& bgra, int width, int height, std::string& png) {
  std::string rows;
  rows.reserve(static_cast<std::size_t>(height) * (1 + 3 * static_cast<std::size_t>(width)));
  for (int y = 0; y < height; ++y) {
    rows.push_back('\0');  // no filter
    const std::uint8_t* pixel = bgra.data() + static_cast<std::size_t>(y) * 4 * width;
    for (int x = 0; x < width; ++x, pixel += 4) {
      rows.push_back(static_cast<char>(pixel[2]));
      rows.push_back(static_cast<char>(pixel[1]));
      rows.push_back(static_cast<char>(pixel[0]));
    }
  }
  uLongf packed_size = compressBound(static_cast<uLong>(rows.size()));
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()),
                Z_BEST_COMPRESSION) != Z_OK) {
    return false;
  }
  packed.resize(packed_size);
  std::string header;
  put32(header, static_cast<std::uint32_t>(width));
  put32(header, static_cast<std::uint32_t>(height));
  header +=
      std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
  png = "\x89PNG\r\n\x1a\n";
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  return true;
}

// The pixels of the window's client area, top-down BGRA, copied from its device context. The
// frame is left out: without a window manager (a virtual display) nobody draws it.
bool capture(HWND window, std::vector<std::uint8_t>& bgra, int& width, int& height) {
  RECT client{};
  if (!GetClientRect(window, &client)) return false;
  width = client.right;
  height = client.bottom;
  if (width <= 0 || height <= 0) return false;
  const HDC source = GetDC(window);
  if (source == nullptr) return false;
  const HDC memory = CreateCompatibleDC(source);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const HBITMAP bitmap = CreateDIBSection(source, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool copied = false;
  if (memory != nullptr && bitmap != nullptr) {
    const HGDIOBJ previous = SelectObject(memory, bitmap);
    copied = BitBlt(memory, 0, 0, width, height, source, 0, 0, SRCCOPY) != 0;
    GdiFlush();
    if (copied) {
      const auto* begin = static_cast<const std::uint8_t*>(bits);
      bgra.assign(begin, begin + static_cast<std::size_t>(width) * height * 4);
    }
    SelectObject(memory, previous);
  }
  if (bitmap != nullptr) DeleteObject(bitmap);
  if (memory != nullptr) DeleteDC(memory);
  ReleaseDC(window, source);
  return copied;
}

}  // namespace

std::optional<Picture> take_picture(HWND window) {
  Picture picture;
  if (!capture(window, picture.bgra, picture.width, picture.height)) return std::nullopt;
  return picture;
}

bool save_picture(const Picture& picture, const std::filesystem::path& file) {
  std::string png;
  if (!encode_png(picture.bgra, picture.width, picture.height, png)) return false;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(png.data(), static_cast<std::streamsize>(png.size()));
  return static_cast<bool>(out.flush());
}

bool save_window_picture(HWND window, const std::filesystem::path& file) {
  const std::optional<Picture> picture = take_picture(window);
  return picture && save_picture(*picture, file);
}

}  // namespace lumaret::demo
