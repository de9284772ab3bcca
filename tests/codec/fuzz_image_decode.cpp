// Feeds arbitrary bytes to the PNG and JPEG decoders.
#include <cstddef>
#include <cstdint>

#include "codec/image_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    DecodedImage img;
    if (image_decode(data, size, img) && img.width * img.height <= 4096 * 4096) {
        std::vector<std::uint32_t> out;
        image_resample(img, 17, 13, out);
    }
    return 0;
}
