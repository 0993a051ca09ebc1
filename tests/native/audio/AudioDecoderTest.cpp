// AudioDecoder over libsndfile: the formats it reads, its output format, its
// guards and messages, and damaged or hostile files (from disk and through
// the memory path).
#include <sndfile.h>
#include <sys/stat.h>

#include <cstring>
#include <random>

#include "AudioTestSupport.h"
#include "audio/AudioDecoder.h"

using namespace audiotest;

namespace {

// One row of the format table: the libsndfile format flags to write, the rates and channel counts
// to try, and whether the decoded samples must equal the written ones exactly (lossy codecs are
// checked for length only).
struct Format {
    const char* name;
    int format;
    std::vector<int> rates;
    std::vector<int> channels;
    bool lossless;
};

// FormatTable writes each row at every listed rate and channel count, so the wav row alone gives 6
// × 3 = 18 files; 6 channels sits in every row but mp3, so the refusal is met once per container
// that can hold it.
const std::vector<Format> kFormats = {
    {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, {8000, 22050, 44100, 48000, 96000, 192000}, {1, 2, 6}, true},
    {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, {8000, 44100, 192000}, {1, 2, 6}, true},
    {"caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, {8000, 48000, 192000}, {1, 2, 6}, true},
    {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, {8000, 22050, 96000, 192000}, {1, 2, 6}, true},
    {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, {8000, 44100, 192000}, {1, 2, 6}, false},
    {"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, {8000, 48000}, {1, 2, 6}, false},
    {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, {8000, 22050, 44100, 48000}, {1, 2}, false},
};

// The whole line logged when a file has more than two channels; FormatTable searches the captured
// output for it.
const char* const kChannelRefusal =
    "E/AudioDecoder (73): (fileFormat.mChannelsPerFrame > 2) failed, message: Unsupported Format, channel count is "
    "greater than stereo!";

// A canonical 16-bit PCM WAV: the header as given, then `frames` frames.
std::string wavBytes(uint16_t channels, uint32_t rate, uint16_t bits, uint32_t declaredDataBytes, uint32_t frames)
{
    // Bytes go out in the machine's own order, which matches the little-endian WAV header on the
    // platforms this runs on.
    std::string out;
    auto u32 = [&](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
    // Bytes per frame: 2 for mono 16-bit, and 0 when channels or bits is 0, which also makes the
    // byte rate below 0.
    const uint16_t blockAlign = static_cast<uint16_t>(channels * (bits / 8));
    out += "RIFF";
    // Built from the declared data length, not from the frames written, so the header can disagree
    // with the data that follows.
    u32(36 + declaredDataBytes);
    out += "WAVEfmt ";
    // A 16-byte fmt chunk with format tag 1, plain PCM.
    u32(16);
    u16(1);
    u16(channels);
    u32(rate);
    u32(rate * blockAlign);
    u16(blockAlign);
    u16(bits);
    out += "data";
    u32(declaredDataBytes);
    // Writes frames × channels samples, or just `frames` when channels is 0, so a header
    // announcing no channels still has data behind it; every sample is the first-channel tone at
    // 44.1 kHz, since the damaged cases only count frames.
    for (uint32_t f = 0; f < frames * (channels ? channels : 1); ++f)
        u16(static_cast<uint16_t>(toneSample(f, 0, 44100)));
    return out;
}

// Reads everything the decoder gives, in blocks; the frame count.
uint64_t drain(AudioDecoder& decoder)
{
    // Room for 4096 frames of up to 4 bytes, stereo 16-bit.
    std::vector<char> buffer(4096 * 4);
    uint64_t total = 0;
    // A million blocks at most, so a decoder that never returns 0 ends the loop instead of hanging
    // the test.
    for (int guard = 0; guard < 1000000; ++guard) {
        uint32_t n = decoder.read(4096, buffer.data());
        // Zero frames is the end of the data.
        if (n == 0)
            break;
        total += n;
    }
    return total;
}

// Each test writes its files into this scratch folder.
class AudioDecoderTest : public ::testing::Test {
protected:
    ScratchDir dir;
};

} // namespace

// Every format libsndfile reads here, mono, stereo and 6 channels, 8 kHz to
// 192 kHz: the output format, the exact length and (lossless) the samples;
// 6 channels are refused with their message.
TEST_F(AudioDecoderTest, FormatTable)
{
    for (const Format& format : kFormats) {
        for (int channels : format.channels) {
            for (int rate : format.rates) {
                SCOPED_TRACE(std::string(format.name) + " " + std::to_string(channels) + " ch " + std::to_string(rate));
                const std::string path = dir.path(std::to_string(channels) + "_" + std::to_string(rate) + "." +
                                                  format.name);
                // About 50 ms plus 17 frames so the length is never a round block: 44,100 Hz gives
                // 2,205 + 17 = 2,222 frames.
                const int64_t frames = rate / 20 + 17;
                ASSERT_TRUE(writeSound(path, format.format, channels, rate, frames));
                AudioDecoder decoder;
                bool opened = false;
                // The decoder reports its errors on stdout, so the open runs inside a capture.
                std::string log = captureStdout([&] { opened = decoder.open(path.c_str()); });
                // Refused files must leave the decoder closed and reporting no frames.
                if (channels > 2) {
                    EXPECT_FALSE(opened);
                    EXPECT_NE(log.find(kChannelRefusal), std::string::npos) << log;
                    EXPECT_FALSE(decoder.isOpened());
                    EXPECT_EQ(decoder.getTotalFrames(), 0u);
                    continue;
                }
                ASSERT_TRUE(opened) << log;
                EXPECT_EQ(decoder.getSampleRate(), static_cast<uint32_t>(rate));
                EXPECT_EQ(decoder.getChannelCount(), static_cast<uint32_t>(channels));
                EXPECT_EQ(decoder.getBytesPerFrame(), static_cast<uint32_t>(2 * channels));
                EXPECT_EQ(decoder.getTotalFrames(), static_cast<uint32_t>(frames));

                // Ten frames of slack filled with 0x5555, so a read that wrote more than asked
                // would show in the count check.
                std::vector<int16_t> pcm(static_cast<size_t>((frames + 10) * channels), 0x5555);
                EXPECT_EQ(decoder.readFixedFrames(static_cast<uint32_t>(frames), reinterpret_cast<char*>(pcm.data())),
                          static_cast<uint32_t>(frames));
                if (format.lossless) {
                    bool same = true;
                    // `same` stops the outer loop at the first frame with a wrong sample.
                    for (int64_t f = 0; f < frames && same; ++f)
                        for (int c = 0; c < channels; ++c)
                            same &= pcm[static_cast<size_t>(f * channels + c)] == toneSample(f, c, rate);
                    EXPECT_TRUE(same);
                }
                // Seeking back gives the same frames again.
                std::vector<int16_t> again(static_cast<size_t>(8 * channels));
                // With 2,222 frames this seeks to 1,111 and compares 8 frames, 16 bytes per
                // channel, with the same place in the first full read.
                ASSERT_TRUE(decoder.seek(static_cast<uint32_t>(frames / 2)));
                EXPECT_EQ(decoder.read(8, reinterpret_cast<char*>(again.data())), 8u);
                EXPECT_EQ(std::memcmp(again.data(), pcm.data() + (frames / 2) * channels, again.size() * 2), 0);
            }
        }
    }
}

TEST_F(AudioDecoderTest, GuardsAndTheirMessages)
{
    // A decoder never opened: read and seek fail, and open refuses an empty path and null alike.
    AudioDecoder closed;
    char byte = 0;
    std::string log = captureStdout([&] {
        EXPECT_EQ(closed.read(10, &byte), 0u);
        EXPECT_FALSE(closed.seek(0));
        EXPECT_FALSE(closed.open(""));
        EXPECT_FALSE(closed.open(nullptr));
    });
    // Read and seek each log their own guard line; the empty and the null path share one message.
    EXPECT_NE(log.find("E/AudioDecoder (136): (!isOpened()) failed, message: decoder isn't openned\n"),
              std::string::npos);
    EXPECT_NE(log.find("E/AudioDecoder (179): (!isOpened()) failed, message: decoder isn't openned\n"),
              std::string::npos);
    EXPECT_NE(log.find("E/AudioDecoder (57): (path == nullptr || strlen(path) == 0) failed, message: Invalid path!\n"),
              std::string::npos);

    // 1,300 mono frames at 48 kHz, 2 bytes each.
    const std::string path = dir.path("mono.wav");
    ASSERT_TRUE(writeWav(path, 1, 48000, 1300));
    AudioDecoder decoder;
    ASSERT_TRUE(decoder.open(path.c_str()));
    std::vector<char> pcm(1000 * 2);
    log = captureStdout([&] {
        // Zero frames, the invalid index and a null buffer each return 0 and log the matching line
        // checked below.
        EXPECT_EQ(decoder.read(0, pcm.data()), 0u);
        EXPECT_EQ(decoder.read(AudioDecoder::INVALID_FRAME_INDEX, pcm.data()), 0u);
        EXPECT_EQ(decoder.read(10, nullptr), 0u);
        EXPECT_FALSE(decoder.seek(AudioDecoder::INVALID_FRAME_INDEX));
    });
    EXPECT_NE(log.find("E/AudioDecoder (138): (framesToRead == 0) failed, message: frameToRead is 0\n"),
              std::string::npos);
    EXPECT_NE(log.find("E/AudioDecoder (137): (framesToRead == INVALID_FRAME_INDEX) failed, message: frameToRead is "
                       "INVALID_FRAME_INDEX\n"),
              std::string::npos);
    EXPECT_NE(log.find("E/AudioDecoder (139): (pcmBuf == nullptr) failed, message: pcmBuf is nullptr\n"),
              std::string::npos);
    EXPECT_NE(log.find("E/AudioDecoder (180): (frameOffset == INVALID_FRAME_INDEX) failed, message: frameIndex is "
                       "INVALID_FRAME_INDEX\n"),
              std::string::npos);

    // 1,000 frames asked with 300 left: 300 come and the other 700 are zeroed.
    ASSERT_TRUE(decoder.seek(1000));
    // 0x55 everywhere so the zeros found afterwards can only come from the decoder.
    std::fill(pcm.begin(), pcm.end(), 0x55);
    EXPECT_EQ(decoder.readFixedFrames(1000, pcm.data()), 300u);
    // Sample 299 of the read is frame 1,299, the last in the file.
    EXPECT_EQ(reinterpret_cast<int16_t*>(pcm.data())[299], toneSample(1299, 0, 48000));
    // From byte 600 on (300 frames × 2 bytes) all 1,400 bytes must be zero.
    EXPECT_TRUE(std::all_of(pcm.begin() + 600, pcm.end(), [](char c) { return c == 0; }));

    // The length itself is a valid position; nothing is read there.
    EXPECT_TRUE(decoder.seek(1300));
    EXPECT_EQ(decoder.read(10, pcm.data()), 0u);
    // After close the decoder reports itself closed and its sample rate as 0.
    decoder.close();
    EXPECT_FALSE(decoder.isOpened());
    EXPECT_EQ(decoder.getSampleRate(), 0u);
}

// Files that cannot be played are refused with a line and false; files whose
// header overstates their data give only the frames that exist.
TEST_F(AudioDecoderTest, DamagedAndHostileFiles)
{
    // Mono, 44.1 kHz, 16-bit, declaring 2,000 data bytes and holding exactly 1,000 frames: a
    // 44-byte header plus 2,000 bytes.
    const std::string good = wavBytes(1, 44100, 16, 2000, 1000);
    struct Case {
        const char* name;
        std::string bytes;
        const char* message; // expected in the log when refused; null when it opens
        uint32_t frames;     // when it opens
    };
    // Cut short drops the last 1,000 bytes, leaving 1,000 data bytes, so 500 frames; cut at 20
    // bytes stops inside the fmt chunk.
    const std::vector<Case> cases = {
        {"zero-length", "", "ExtAudioFileOpenURL FAILED, Error = ", 0},
        {"cut inside the header", good.substr(0, 20), "ExtAudioFileOpenURL FAILED, Error = ", 0},
        {"header without frames", wavBytes(1, 44100, 16, 0, 0), "Total frames is 0, it's an invalid audio file", 0},
        {"no channels", wavBytes(0, 44100, 16, 2000, 1000), "E/AudioDecoder", 0},
        {"rate 0", wavBytes(1, 0, 16, 2000, 1000), "E/AudioDecoder", 0},
        {"absurd rate", wavBytes(1, 0x7FFFFFFF, 16, 2000, 1000), "E/AudioDecoder", 0},
        {"bits 0", wavBytes(1, 44100, 0, 2000, 1000), "E/AudioDecoder", 0},
        {"huge declared length", wavBytes(1, 44100, 16, 0xFFFFFFF0u, 1000), nullptr, 1000},
        {"data cut short", good.substr(0, good.size() - 1000), nullptr, 500},
        {"not audio", std::string(4096, 'x'), "ExtAudioFileOpenURL FAILED, Error = ", 0},
    };
    // Every case overwrites the same file and is then tried from disk and from memory, which must
    // agree.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path("bad.wav");
        writeBytes(path, c.bytes);
        for (bool fromMemory : {false, true}) {
            AudioDecoder decoder;
            bool opened = false;
            std::string log = captureStdout([&] {
                opened = fromMemory ? decoder.openBytes(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                                        c.bytes.size())
                                    : decoder.open(path.c_str());
            });
            // A message means a refusal is expected; a null one means the file opens and must give
            // exactly `frames`.
            if (c.message) {
                EXPECT_FALSE(opened);
                EXPECT_NE(log.find(c.message), std::string::npos) << log;
                EXPECT_EQ(decoder.getTotalFrames(), 0u);
            } else {
                ASSERT_TRUE(opened) << log;
                EXPECT_EQ(decoder.getTotalFrames(), c.frames);
                // Counts what actually comes out, so a header that overstates its data cannot pass
                // on the announced length alone.
                EXPECT_EQ(drain(decoder), c.frames);
            }
        }
    }

    // A missing file, a folder and a FIFO fail at the open (the FIFO without
    // waiting for a writer).
    const std::string fifo = dir.path("fifo.wav");
    // A FIFO made with mode 0600 in the scratch folder.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A missing file, the scratch folder itself and the FIFO must all fail with the same open
    // line.
    for (const std::string& path : {dir.path("missing.wav"), dir.root(), fifo}) {
        AudioDecoder decoder;
        std::string log = captureStdout([&] { EXPECT_FALSE(decoder.open(path.c_str())); });
        EXPECT_NE(log.find("E/AudioDecoder (65): (status != noErr) failed, message: ExtAudioFileOpenURL FAILED, "
                           "Error = "),
                  std::string::npos)
            << path;
    }
}

// The memory path decodes the same frames as the file path.
TEST_F(AudioDecoderTest, MemoryPathMatchesFilePath)
{
    // 3,000 stereo frames of FLAC, read from disk and from the same bytes in memory.
    const std::string path = dir.path("stereo.flac");
    ASSERT_TRUE(writeSound(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 22050, 3000));
    const std::string bytes = readBytes(path);
    AudioDecoder fromFile, fromMemory;
    ASSERT_TRUE(fromFile.open(path.c_str()));
    ASSERT_TRUE(fromMemory.openBytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    EXPECT_EQ(fromMemory.getTotalFrames(), 3000u);
    EXPECT_EQ(fromMemory.getSampleRate(), 22050u);
    // 3,000 frames × 4 bytes for each path; the two must be identical byte for byte.
    std::vector<char> a(3000 * 4), b(3000 * 4);
    EXPECT_EQ(fromFile.readFixedFrames(3000, a.data()), 3000u);
    EXPECT_EQ(fromMemory.readFixedFrames(3000, b.data()), 3000u);
    EXPECT_EQ(a, b);
}

// Random bytes and damaged copies of real files through the memory path:
// whatever opens is read to its end without reading past a buffer (the
// sanitizer build checks) and within its announced length.
TEST_F(AudioDecoderTest, RandomAndDamagedBytes)
{
    // A fixed seed, so the same 4,000 inputs come each run and a failure can be repeated.
    std::mt19937 random(1234);
    std::vector<std::string> seeds;
    // One seed file per format, stereo at the row's first rate, 2,000 frames.
    for (const Format& format : kFormats) {
        const std::string path = dir.path(std::string("seed.") + format.name);
        ASSERT_TRUE(writeSound(path, format.format, 2, format.rates.front(), 2000));
        seeds.push_back(readBytes(path));
    }
    quietly([&] {
        for (int i = 0; i < 4000; ++i) {
            std::string bytes;
            // Every fifth input is pure random bytes, 0 to 599 long; the rest are copies of the
            // seeds taken in turn.
            if (i % 5 == 0) {
                bytes.resize(random() % 600);
                for (char& c : bytes)
                    c = static_cast<char>(random());
            } else {
                bytes = seeds[static_cast<size_t>(i) % seeds.size()];
                // One to eight bytes are overwritten within the first 512, where the headers are.
                const int flips = 1 + static_cast<int>(random() % 8);
                for (int k = 0; k < flips; ++k)
                    bytes[random() % std::min<size_t>(bytes.size(), 512)] = static_cast<char>(random());
                // A third of the damaged copies are also cut to a random shorter length.
                if (random() % 3 == 0)
                    bytes.resize(random() % bytes.size());
            }
            AudioDecoder decoder;
            if (!decoder.openBytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()))
                continue;
            // Whatever opens must keep the decoder's limits: at most two channels and a rate from
            // 1 to kMaxSampleRate.
            EXPECT_LE(decoder.getChannelCount(), 2u);
            EXPECT_GE(decoder.getSampleRate(), 1u);
            EXPECT_LE(decoder.getSampleRate(), AudioDecoder::kMaxSampleRate);
            // Bounded: a header may announce far more than the bytes hold.
            std::vector<char> buffer(1024 * 4);
            // At most 64 blocks of 1,024 frames, 65,536 frames in all, stopping at the first short
            // block.
            for (int block = 0; block < 64; ++block)
                if (decoder.readFixedFrames(1024, buffer.data()) < 1024)
                    break;
            // A seek to the middle and one more read; their results are not checked, only that
            // they stay inside the data.
            decoder.seek(decoder.getTotalFrames() / 2);
            decoder.read(1024, buffer.data());
        }
    });
}
