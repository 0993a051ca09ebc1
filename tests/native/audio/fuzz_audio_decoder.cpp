// libFuzzer target: random bytes through the decoder's memory path, read to
// the end (or a bound) and sought, as the decode task and a refill thread do.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/AudioDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    AudioDecoder decoder;
    if (!decoder.openBytes(data, size))
        return 0;
    std::vector<char> buffer(4096 * decoder.getBytesPerFrame());
    for (int block = 0; block < 256; ++block)
        if (decoder.readFixedFrames(4096, buffer.data()) < 4096)
            break;
    if (decoder.seek(decoder.getTotalFrames() / 2))
        decoder.read(4096, buffer.data());
    decoder.seek(decoder.getTotalFrames());
    return 0;
}
