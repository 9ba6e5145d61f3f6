// The PNG writer, a module of its own: libpng, and zlib and libm behind it,
// are mapped only by a process that writes a picture.
#include <png.h>

#include <cstddef>
#include <cstdio>

// Writes width x height 8-bit RGB pixels (rows top to bottom) to path.
// False, and libpng's reason in message, when it cannot.
extern "C" __attribute__((visibility("default"))) bool BrantelWritePngRgb(const char* path, int width, int height,
                                                                          const unsigned char* rgb, char* message,
                                                                          size_t size) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGB;
    if (png_image_write_to_file(&image, path, 0, rgb, 0, nullptr)) return true;
    snprintf(message, size, "%s", image.message);
    png_image_free(&image);
    return false;
}
