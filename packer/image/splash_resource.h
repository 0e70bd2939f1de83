#pragma once
// The splash image given with --splash as the windowed launcher's splash
// resource (format/onefile_format.h): a PNG (image/png_image.h) or a BMP file
// of 24 or 32 bits per pixel, uncompressed, top-down or bottom-up, becomes the
// launcher's 32-bit top-down bitmap, which it shows without any image codec.
#include <span>
#include <string>

#include "image/resource_section.h"

// Throws PackError naming `name` when the bytes are no such image, or the
// image is empty or larger than the launcher shows.
ImageResource splashResource(std::span<const unsigned char> file, const std::string& name);
