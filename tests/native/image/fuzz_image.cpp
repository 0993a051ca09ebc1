// libFuzzer entry for Image::initWithEncodedBytes (build with clang and
// -DENGINE_FUZZ=ON; seed it with the corpus that make-corpus.py writes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/Image.h"

namespace {

volatile unsigned gSink;

engine::Image::GlSupport everyFormat() { return {true, true, true, true}; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Smaller sides keep a hostile header from making each run allocate a
    // gigabyte; every bounds path is the same at this cap.
    engine::Image::setMaxDimension(2048);
    engine::Image::setGlSupportQuery(everyFormat);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Each input is decoded as stored and as the script loader asks for it
    // (colour without alpha straight to RGBA).
    for (bool rgbAsRgba : {false, true}) {
        auto* image = new engine::Image();
        image->setRgbAsRgba(rgbAsRgba);
        if (image->initWithEncodedBytes(data, static_cast<int64_t>(size))) {
            // Read every decoded byte so that a bad length shows up at once.
            unsigned sum = 0;
            for (int64_t i = 0; i < image->getDataLen(); ++i) sum += image->getData()[i];
            gSink = sum;
            for (int i = 0; i < image->getNumberOfMipmaps(); ++i) {
                const auto& level = image->getMipmaps()[i];
                if (static_cast<int64_t>(level.offset) + level.len > image->getDataLen()) abort();
            }
        }
        image->dropRef();
    }
    return 0;
}
