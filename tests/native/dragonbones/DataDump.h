// A text dump of parsed skeleton data that reads timelines and meshes through
// the arrays, so that two parsers (or two array layouts) can be compared by
// meaning rather than by offsets.
#pragma once

#include <cstdio>
#include <string>

#include "KitTestSupport.h"

namespace dbtest {

// Prints three decimals, and any magnitude under 0.0005 prints as 0.000, so tiny noise or a
// negative zero never shows as -0.000 and breaks a comparison between two dumps.
inline std::string num(float v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", std::fabs(v) < 0.0005f ? 0.0f : v);
    return buffer;
}

// Fields come in a fixed order, x, y, rotation, skew, scaleX, scaleY, separated by commas.
inline std::string transformText(const Transform& t) {
    return num(t.x) + "," + num(t.y) + "," + num(t.rotation) + "," + num(t.skew) + "," + num(t.scaleX) + "," + num(t.scaleY);
}

// Names a mesh by the vertices offset a deform timeline stores. It scans every skin, slot and
// display and returns slot/display for the first mesh at that offset, or ? when none matches, so
// dumps compare by mesh rather than by array position.
inline std::string meshName(const ArmatureData& armature, unsigned offset) {
    for (const auto& skin : armature.skins) {
        for (const auto& slot : skin.second->displays) {
            for (const DisplayData* d : slot.second) {
                if (d != nullptr && d->type == DisplayType::Mesh &&
                    static_cast<const MeshDisplayData*>(d)->vertices.offset == offset) {
                    return slot.first + "/" + d->name;
                }
            }
        }
    }
    return "?";
}

inline std::string actionText(const ActionData* a) {
    // The action type is printed as its integer value. Bone, slot and user data follow only when
    // present, with ints, floats and strings marked i, f and s.
    std::string s = std::to_string(static_cast<int>(a->type)) + ":" + a->name;
    if (a->bone != nullptr) s += " bone=" + a->bone->name;
    if (a->slot != nullptr) s += " slot=" + a->slot->name;
    if (a->data != nullptr) {
        for (int i : a->data->ints) s += " i" + std::to_string(i);
        for (float f : a->data->floats) s += " f" + num(f);
        for (const auto& str : a->data->strings) s += " s" + str;
    }
    return s;
}

inline std::string timelineText(const DragonBonesData& d, const ArmatureData& armature,
                                 const AnimationData& animation, const TimelineData& t) {
    std::string s = "  timeline " + std::to_string(static_cast<int>(t.type));
    // The timeline header lives in timelineArray at t.offset. Entries 0 and 1 are printed as scale
    // and offset, entry 2 is the key count, entry 4 is where the values start, and entries from 5
    // on give each key's frame position.
    const std::uint16_t* h = d.timelineArray + t.offset;
    s += " scale=" + std::to_string(h[0]) + " offset=" + std::to_string(h[1]) + "\n";
    const unsigned keys = h[2];
    const unsigned valueOffset = h[4];
    for (unsigned k = 0; k < keys; ++k) {
        // Frame positions are relative to the animation's frameOffset, and each frame's first
        // entry is printed after @.
        const std::int16_t* f = d.frameArray + animation.frameOffset + h[5 + k];
        s += "   @" + std::to_string(f[0]);
        switch (t.type) {
            case TimelineType::Action:
                // An action frame holds a count in entry 1, followed by that many indices into
                // armature.actions. These are printed by content rather than by index.
                for (int i = 0; i < f[1]; ++i) s += " [" + actionText(armature.actions[f[2 + i]]) + "]";
                break;
            case TimelineType::ZOrder:
                for (int i = 0; i < f[1]; ++i) s += " " + std::to_string(f[2 + i]);
                break;
            case TimelineType::SlotDisplay:
                // A display frame holds only the index of the display to show.
                s += " show " + std::to_string(f[1]);
                break;
            default: {
                // None and linear tweens store no third entry.
                s += " tween " + std::to_string(f[1]);
                // Entry 1 is the tween type, and types 2 and above carry one more entry.
                if (f[1] >= 2) s += "/" + std::to_string(f[2]);
                if (f[1] == 2) {
                    // For tween type 2, entry 2 is the sample count, and each following sample is
                    // halved before printing.
                    for (int i = 0; i < f[2]; ++i) s += " " + std::to_string(f[3 + i] / 2);  // 2e-4 steps
                }
                // Both value arrays are read at the same valueOffset, each relative to its own
                // animation base. Which one is used depends on the timeline type.
                const float* ff = d.frameFloatArray + animation.frameFloatOffset + valueOffset;
                const std::int16_t* fi = d.frameIntArray + animation.frameIntOffset + valueOffset;
                if (t.type == TimelineType::SlotColor) {
                    // For color, each key holds an index into intArray, read as unsigned 16-bit so
                    // values past 32767 stay positive. The eight ints found there are printed.
                    const std::int16_t* c = d.intArray + static_cast<std::uint16_t>(fi[k]);
                    for (int i = 0; i < 8; ++i) s += " " + std::to_string(c[i]);
                } else if (t.type == TimelineType::IKConstraint) {
                    // IK keys store two ints each, so key k reads entries 2k and 2k+1.
                    s += " " + std::to_string(fi[k * 2]) + " " + std::to_string(fi[k * 2 + 1]);
                } else if (t.type == TimelineType::SlotDeform) {
                    // Deform frames share one header in frameIntArray: the mesh's vertices offset,
                    // the full value count, the values stored per key, the first stored index and
                    // the start of the floats. None of these depend on k.
                    const unsigned count = static_cast<std::uint16_t>(fi[1]);
                    const unsigned valueCount = static_cast<std::uint16_t>(fi[2]);
                    const unsigned first = static_cast<std::uint16_t>(fi[3]);
                    const unsigned floats = static_cast<std::uint16_t>(fi[4]);
                    s += " mesh=" + meshName(armature, static_cast<std::uint16_t>(fi[0])) + " n=" + std::to_string(count) + " [";
                    for (unsigned j = 0; j < count; ++j) {
                        // Only indices inside the stored window read a float, and the rest print
                        // 0. For example, count 6, first 2 and valueCount 3 at key 1 read floats+3
                        // to floats+5 for j from 2 to 4.
                        const float v = j >= first && j < first + valueCount
                                            ? d.frameFloatArray[animation.frameFloatOffset + floats + k * valueCount + (j - first)]
                                            : 0.0f;
                        s += num(v) + " ";
                    }
                    s += "]";
                } else {
                    // Every remaining timeline type reads two floats per key, entries 2k and 2k+1.
                    s += " " + num(ff[k * 2]) + " " + num(ff[k * 2 + 1]);
                }
            }
        }
        s += "\n";
    }
    return s;
}

inline std::string dumpData(const DragonBonesData& d) {
    std::string s = "data " + d.name + " rate=" + std::to_string(d.frameRate) + "\n";
    // Armatures and animations follow their name lists, and bones and slots their sorted lists, so
    // the order of these does not depend on map iteration.
    for (const std::string& name : d.armatureNames) {
        const ArmatureData& a = *d.getArmature(name);
        s += "armature " + a.name + " type=" + std::to_string(a.getType()) + " rate=" + std::to_string(a.frameRate) +
             " aabb=" + num(a.aabb.x) + "," + num(a.aabb.y) + "," + num(a.aabb.width) + "," + num(a.aabb.height) + "\n";
        for (const BoneData* b : a.sortedBones) {
            s += " bone " + b->name + " parent=" + (b->parent ? b->parent->name : "-") + " len=" + num(b->length) +
                 " t=" + transformText(b->transform) + "\n";
        }
        for (const SlotData* slot : a.sortedSlots) {
            // The color is dereferenced without a check, so every slot must carry one. Only the
            // alpha and red multipliers and the alpha offset are printed.
            const ColorTransform& c = *slot->color;
            s += " slot " + slot->name + " parent=" + (slot->parent ? slot->parent->name : "-") + " index=" +
                 std::to_string(slot->displayIndex) + " z=" + std::to_string(slot->zOrder) + " blend=" +
                 std::to_string(slot->getBlendMode()) + " color=" + num(c.alphaMultiplier) + "," + num(c.redMultiplier) +
                 "," + std::to_string(c.alphaOffset) + "\n";
        }
        for (const auto& pair : a.constraints) {
            // Each constraint is read as IK data, and its bone, root and target are dereferenced,
            // so the dump expects only IK constraints with all three set.
            const auto* ik = static_cast<const IKConstraintData*>(pair.second);
            s += " ik " + ik->name + " bone=" + ik->bone->name + " root=" + ik->root->name + " target=" + ik->target->name +
                 " bend=" + std::to_string(ik->bendPositive) + " w=" + num(ik->weight) + "\n";
        }
        for (const ActionData* action : a.defaultActions) s += " default " + actionText(action) + "\n";
        for (const auto& skin : a.skins) {
            // The default skin is recognized by pointer identity, not by name.
            s += " skin " + skin.first + (skin.second == a.defaultSkin ? " (default)" : "") + "\n";
            for (const auto& slot : skin.second->displays) {
                for (const DisplayData* display : slot.second) {
                    // An empty display entry prints as none, which keeps the positions of the
                    // other displays in the list visible.
                    if (display == nullptr) {
                        s += "  " + slot.first + ": none\n";
                        continue;
                    }
                    s += "  " + slot.first + ": " + std::to_string(display->getType()) + " " + display->name + " path=" +
                         display->path + " t=" + transformText(display->transform);
                    if (display->type == DisplayType::Image) {
                        const auto* image = static_cast<const ImageDisplayData*>(display);
                        s += " pivot=" + num(image->pivot.x) + "," + num(image->pivot.y);
                    } else if (display->type == DisplayType::Armature) {
                        const auto* child = static_cast<const ArmatureDisplayData*>(display);
                        s += std::string(" armature=") + (child->armature ? child->armature->name : "-");
                    } else if (display->type == DisplayType::Mesh) {
                        const VerticesData& v = static_cast<const MeshDisplayData*>(display)->vertices;
                        // The mesh's int block at v.offset starts with the vertex count and the
                        // triangle count. Triangle indices begin at entry 4, three per triangle,
                        // read as unsigned 16-bit.
                        const std::int16_t* ints = d.intArray + v.offset;
                        const unsigned n = static_cast<std::uint16_t>(ints[0]);
                        const unsigned f = v.floatOffset;
                        s += " n=" + std::to_string(n) + " tris=";
                        const unsigned indices = static_cast<std::uint16_t>(ints[1]) * 3u;
                        for (unsigned i = 0; i < indices; ++i) s += std::to_string(static_cast<std::uint16_t>(ints[4 + i])) + " ";
                        s += "floats=";
                        // Four floats per vertex are printed from v.floatOffset in floatArray.
                        for (unsigned i = 0; i < n * 4; ++i) s += num(d.floatArray[f + i]) + " ";
                        if (v.weight != nullptr) {
                            s += "bones=";
                            for (const BoneData* b : v.weight->bones) s += b->name + " ";
                            const unsigned w = v.weight->offset;
                            unsigned q = v.weight->floatOffset;
                            // intArray[w] is the bone count, and the per-vertex groups follow
                            // after w + 2 + that count. For w 10 and two bones, reading starts at
                            // 14.
                            unsigned p = w + 2 + static_cast<unsigned>(d.intArray[w]);
                            for (unsigned i = 0; i < n; ++i) {
                                // Each group is a bone count followed by that many bone indices.
                                // The matching floats advance three per bone through one running
                                // position q shared by all vertices.
                                const int count = d.intArray[p++];
                                s += "|";
                                for (int j = 0; j < count; ++j, q += 3) {
                                    s += std::to_string(d.intArray[p++]) + ":" + num(d.floatArray[q]) + "," +
                                         num(d.floatArray[q + 1]) + "," + num(d.floatArray[q + 2]) + " ";
                                }
                            }
                        }
                    }
                    s += "\n";
                }
            }
        }
        for (const std::string& animationName : a.animationNames) {
            const AnimationData& animation = *a.getAnimation(animationName);
            s += " animation " + animation.name + " frames=" + std::to_string(animation.frameCount) + " times=" +
                 std::to_string(animation.playTimes) + " fade=" + num(animation.fadeInTime) + "\n";
            if (animation.actionTimeline) s += timelineText(d, a, animation, *animation.actionTimeline);
            if (animation.zOrderTimeline) s += timelineText(d, a, animation, *animation.zOrderTimeline);
            // After the action and z-order timelines, bone, slot and constraint timelines are
            // printed per owner name under an of heading.
            for (const auto* map : {&animation.boneTimelines, &animation.slotTimelines, &animation.constraintTimelines}) {
                for (const auto& pair : *map) {
                    s += "  of " + pair.first + "\n";
                    for (const TimelineData* t : pair.second) s += timelineText(d, a, animation, *t);
                }
            }
        }
    }
    return s;
}

}  // namespace dbtest
