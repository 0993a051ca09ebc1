// Malformed DBDT data: every offset, count and index the parsers accept is
// checked before the runtime reads it. Each case damages one field of the
// fixture's binary form; a seeded sweep then damages random bytes and builds
// and animates whatever still parses (meant for the sanitizer build).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "KitTestSupport.h"

namespace dbtest {
namespace {

// Reads the binary form of the hero fixture as raw bytes.
std::string fixtureBytes() {
    std::ifstream in(ENGINE_DRAGONBONES_DBDT, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Parts {
    rapidjson::Document header;
    std::string arrays;
};

// Bytes 8 to 11 hold the header length in host byte order; the JSON header starts at byte 12 and
// the arrays follow it. The input must be longer than 12 bytes.
Parts split(const std::string& bytes) {
    Parts parts;
    std::uint32_t length;
    std::memcpy(&length, bytes.data() + 8, 4);
    parts.header.Parse(bytes.data() + 12, length);
    parts.arrays = bytes.substr(12 + length);
    return parts;
}

// The length is recomputed from the serialized header, because damage can change its size. Array
// offsets are relative to the array block, so they stay valid. The version word is written as
// zero.
std::string join(const Parts& parts) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    parts.header.Accept(writer);
    std::string out = "DBDT";
    out.append(4, '\0');
    const auto length = static_cast<std::uint32_t>(buffer.GetSize());
    out.append(reinterpret_cast<const char*>(&length), 4);
    out.append(buffer.GetString(), buffer.GetSize());
    out += parts.arrays;
    return out;
}

// Byte position of element i of array k (0 ints ... 5 timelines).
std::size_t arrayByte(const Parts& parts, int k, std::size_t i, std::size_t elementSize) {
    // The header's "offset" holds (start, length) pairs, so array k starts at entry k*2.
    return static_cast<std::size_t>(parts.header["offset"][k * 2].GetUint()) + i * elementSize;
}

void putInt16(Parts& parts, int array, std::size_t index, std::int16_t value) {
    std::memcpy(&parts.arrays[arrayByte(parts, array, index, 2)], &value, 2);
}

// Paths into the fixture: the first armature, its first animation, and the first display of the
// first skin's first slot.
rapidjson::Value& hero(Parts& p) { return p.header["armature"][0]; }
rapidjson::Value& walk(Parts& p) { return hero(p)["animation"][0]; }
rapidjson::Value& capeMesh(Parts& p) { return hero(p)["skin"][0]["slot"][0]["display"][0]; }

TEST(MalformedTest, DamagedOffsetsAndCountsAreRefused) {
    const std::string good = fixtureBytes();
    ASSERT_GT(good.size(), 12u);
    struct Case {
        const char* name;
        std::function<void(Parts&)> damage;
    };
    const Case cases[] = {
        {"array past the end", [](Parts& p) { p.header["offset"][11].SetUint(1000000); }},
        {"array length not whole elements", [](Parts& p) { p.header["offset"][1].SetUint(p.header["offset"][1].GetUint() - 1); }},
        {"negative array offset", [](Parts& p) { p.header["offset"][0].SetInt(-2); }},
        {"missing offsets", [](Parts& p) { p.header.RemoveMember("offset"); }},
        {"mesh offset past the ints", [](Parts& p) { capeMesh(p)["offset"].SetUint(60000); }},
        {"mesh vertex count too large", [](Parts& p) { putInt16(p, 0, capeMesh(p)["offset"].GetUint(), 3000); }},
        {"triangle index past the vertices", [](Parts& p) { putInt16(p, 0, capeMesh(p)["offset"].GetUint() + 5, 9); }},
        {"negative triangle count", [](Parts& p) { putInt16(p, 0, capeMesh(p)["offset"].GetUint() + 1, -3); }},
        {"weight block past the ints", [](Parts& p) { putInt16(p, 0, capeMesh(p)["offset"].GetUint() + 3, 30000); }},
        {"weight bone index past the bones", [](Parts& p) {
             // Reads the mesh's weight offset (the word at +3), then puts 99 at that offset plus
             // 2, where the weight block's bone indices begin.
             std::int16_t w;
             std::memcpy(&w, &p.arrays[arrayByte(p, 0, capeMesh(p)["offset"].GetUint() + 3, 2)], 2);
             putInt16(p, 0, static_cast<std::size_t>(w) + 2, 99);
         }},
        {"animation frame offset past the frames", [](Parts& p) { walk(p)["offset"][2].SetUint(50000); }},
        {"timeline offset past the timelines", [](Parts& p) { walk(p)["action"].SetUint(40000); }},
        {"bone timeline of a slot type", [](Parts& p) { walk(p)["bone"]["body"][0].SetInt(20); }},
        {"timeline entry not a number", [](Parts& p) { walk(p)["bone"]["body"][1].SetString("x"); }},
        {"key frame count past the timeline array", [](Parts& p) {
             // The two bytes are 0x7fff read as little-endian, written two entries after the start
             // of the action timeline.
             std::memcpy(&p.arrays[arrayByte(p, 5, walk(p)["action"].GetUint() + 2, 2)], "\xff\x7f", 2);
         }},
        {"frame position past the animation", [](Parts& p) {
             std::uint16_t frame;
             // The word at timeline entry +6 is treated as a frame position relative to the
             // animation's frame base, and 500 is written there.
             std::memcpy(&frame, &p.arrays[arrayByte(p, 5, walk(p)["action"].GetUint() + 6, 2)], 2);
             putInt16(p, 4, walk(p)["offset"][2].GetUint() + frame, 500);
         }},
        {"action index past the actions", [](Parts& p) {
             std::uint16_t frame;
             std::memcpy(&frame, &p.arrays[arrayByte(p, 5, walk(p)["action"].GetUint() + 5, 2)], 2);
             putInt16(p, 4, walk(p)["offset"][2].GetUint() + frame + 2, 77);
         }},
        {"header length past the file", [](Parts&) {}},
    };
    for (const Case& c : cases) {
        Parts parts = split(good);
        ASSERT_TRUE(parts.header.IsObject());
        c.damage(parts);
        std::string bytes = join(parts);
        // This damage cannot be expressed on Parts, so it is applied after joining: a file of N
        // bytes claims an N-byte header, but only N - 12 bytes follow the prefix.
        if (std::strcmp(c.name, "header length past the file") == 0) {
            const std::uint32_t huge = static_cast<std::uint32_t>(bytes.size());
            std::memcpy(&bytes[8], &huge, 4);
        }
        TestFactory factory;
        EXPECT_EQ(factory.parseDragonBonesData(bytes.data(), bytes.size(), "bad"), nullptr) << c.name;
        // A refused file must also leave nothing registered under its name.
        EXPECT_EQ(factory.getDragonBonesData("bad"), nullptr) << c.name;
    }
    // The undamaged round trip still loads.
    TestFactory factory;
    // The undamaged round trip through rapidjson must still load, so each refusal above comes from
    // the damage and not from re-serializing the header.
    const std::string again = join(split(good));
    EXPECT_NE(factory.parseDragonBonesData(again.data(), again.size()), nullptr);
    // Too short for a header, or only the signature.
    EXPECT_EQ(factory.parseDragonBonesData("DBDT", 4), nullptr);
    // Twelve bytes with a header length of zero.
    EXPECT_EQ(factory.parseDragonBonesData("DBDT\0\0\0\0\0\0\0\0", 12), nullptr);
}

TEST(MalformedTest, RandomDamageNeverReadsOutOfBounds) {
    const std::string good = fixtureBytes();
    ASSERT_GT(good.size(), 12u);
    std::uint32_t seed = 12345;
    // A linear congruential generator with a fixed seed makes every sweep hit the same bytes;
    // shifting by 8 drops the generator's weakest low bits.
    auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    int parsed = 0;
    for (int round = 0; round < 1500; ++round) {
        std::string bytes = good;
        const int flips = 1 + static_cast<int>(next() % 4);
        for (int i = 0; i < flips; ++i) {
            // Mostly the arrays, sometimes the header text.
            const std::size_t at = next() % 4 == 0 ? 12 + next() % (bytes.size() - 12)
                                                   : bytes.size() - 1 - next() % 1400;
            bytes[at] = static_cast<char>(next());
        }
        TestFactory factory;
        // Hook logging is off while a damaged file is played and is turned back on at the end of
        // each round.
        recordHooks() = false;
        DragonBonesData* data = factory.parseDragonBonesData(bytes.data(), bytes.size(), "x");
        if (data != nullptr) {
            ++parsed;
            const std::string atlas = readFixture("hero_tex.json");
            factory.parseTextureAtlasData(atlas.data(), atlas.size(), nullptr, "x");
            if (Armature* armature = factory.buildArmature("hero", "x")) {
                // Added to the clock so the instance's advanceTime drives it: six steps of 0.2 s
                // play "jump" for 1.2 s after a 0.1 s fade.
                factory.getClock()->add(armature);
                armature->getAnimation()->fadeIn("jump", 0.1f);
                for (int i = 0; i < 6; ++i) factory.instance()->advanceTime(0.2f);
                armature->dispose();
            }
            // A zero-length step runs the instance once more after disposal without moving any
            // animation.
            factory.instance()->advanceTime(0.0f);
        }
        recordHooks() = true;
    }
    EXPECT_GT(parsed, 0);  // some damage lands in values, not structure
}

}  // namespace
}  // namespace dbtest
