// The skeleton the Spine benchmarks animate: 30 bones in a tree, one slot
// with a 600-vertex mesh ("m") weighted to two bones per vertex, and an
// animation "run" keying every bone's rotation (bezier curves) and
// translation. Spine 3.5 JSON.
#pragma once

#include <string>

namespace spinebench {

constexpr int kSkeletons = 100;
constexpr int kBones = 30;
constexpr int kVertices = 600;

inline std::string makeSkeletonJson() {
    std::string json = R"({"skeleton": {"spine": "3.5.51"}, "bones": [{"name": "b0"})";
    for (int i = 1; i < kBones; ++i) {
        // A tree: each bone hangs from one of the last few.
        int parent = i < 4 ? i - 1 : i - 1 - (i % 3);
        json += R"(, {"name": "b)" + std::to_string(i) + R"(", "parent": "b)" + std::to_string(parent) +
                R"(", "length": 20, "x": 15, "rotation": )" + std::to_string((i * 37) % 90 - 45) + "}";
    }
    json += R"(], "slots": [{"name": "s", "bone": "b0", "attachment": "m"}], "skins": {"default": {"s": {"m": {"type": "mesh", "uvs": [)";
    std::string uvs, vertices, triangles;
    for (int v = 0; v < kVertices; ++v) {
        float u = (v % 30) / 29.0f, w = (v / 30) / 19.0f;
        uvs += (v ? "," : "") + std::to_string(u) + "," + std::to_string(w);
        int a = v % kBones, b = (v * 7 + 3) % kBones;
        vertices += (v ? "," : "") + std::string("2,") + std::to_string(a) + "," + std::to_string(u * 10) + "," +
                    std::to_string(w * 10) + ",0.6," + std::to_string(b) + ",1,2,0.4";
    }
    for (int row = 0; row < 19; ++row) {
        for (int col = 0; col < 29; ++col) {
            int i = row * 30 + col;
            std::string quad = std::to_string(i) + "," + std::to_string(i + 1) + "," + std::to_string(i + 31) + "," +
                               std::to_string(i + 31) + "," + std::to_string(i + 30) + "," + std::to_string(i);
            triangles += (triangles.empty() ? "" : ",") + quad;
        }
    }
    json += uvs + R"(], "triangles": [)" + triangles + R"(], "vertices": [)" + vertices + R"(], "hull": 4}}}},
        "animations": {"run": {"bones": {)";
    for (int i = 0; i < kBones; ++i) {
        json += (i ? "," : "") + std::string(R"("b)") + std::to_string(i) + R"(": {"rotate": [)";
        for (int k = 0; k <= 4; ++k) {
            json += (k ? "," : "") + std::string(R"({"time": )") + std::to_string(k * 0.25) + R"(, "angle": )" +
                    std::to_string((k % 2 ? 20 : -20) + i) + (k < 4 ? R"(, "curve": [0.3, 0, 0.7, 1]})" : "}");
        }
        json += R"(], "translate": [{"time": 0, "x": 0}, {"time": 1, "x": 5, "y": 3}]})";
    }
    json += "}}}}";
    return json;
}

} // namespace spinebench
