#pragma once
// A photo's worth of grain over a gradient, encoded progressive by TurboJPEG: every block costs
// the decoder about what a real photo's does, unlike a flat test pattern.
#include <turbojpeg.h>

#include <cstdint>
#include <string>
#include <vector>

namespace dupliscope::testing {

// The encoded bytes, or empty when TurboJPEG refused. `grain` is the largest noise added to a
// sample (a power of two less one).
inline std::string grainy_progressive_jpeg(int width, int height, TJSAMP subsampling, int quality, uint32_t grain) {
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    uint32_t state = 2463534242u;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = rgb.data() + (size_t(y) * width + x) * 3;
            for (int c = 0; c < 3; ++c) {
                state ^= state << 13, state ^= state >> 17, state ^= state << 5;
                p[c] = static_cast<uint8_t>((x * 255 / width + y * 255 / height * c) / (c + 1) / 2 + (state & grain));
            }
        }
    tjhandle encoder = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int failed = tjCompress2(encoder, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, subsampling,
                                   quality, TJFLAG_PROGRESSIVE);
    std::string bytes;
    if (failed == 0) bytes.assign(reinterpret_cast<const char*>(out), size);
    tjFree(out);
    tjDestroy(encoder);
    return bytes;
}

}  // namespace dupliscope::testing
