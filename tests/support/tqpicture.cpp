/*
 * Reads a PNG file through libpng's simplified API into RGB bytes, three to a pixel.
 */
#include "tqpicture.h"
#include <png.h>

Picture readPng(const std::string &path) {
  Picture p;
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return p;
  image.format = PNG_FORMAT_RGB;
  p.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr)) {
    p.rgb.clear();
    return p;
  }
  // Set after a complete read, so a failure leaves both 0.
  p.width = image.width;
  p.height = image.height;
  return p;
}
