#pragma once
// The launcher image that onefile-pack carries inside its own binary, sealed
// when the packer was built; checked before every use (image/prepared_image.h).
#include <span>

std::span<const unsigned char> carriedLauncherImage();
