// Enumerations of the DragonBones runtime and the layout constants of the
// parsed data arrays (the published 5.x binary layout; the JSON parser writes
// the same layout so that both parsers feed one runtime).
#pragma once

#include <cstdint>

namespace dragonBones {

enum class ArmatureType { Armature = 0, MovieClip = 1, Stage = 2 };

enum class OffsetMode { None = 0, Additive = 1, Override = 2 };

enum class DisplayType { Image = 0, Armature = 1, Mesh = 2, BoundingBox = 3 };

enum class BoundingBoxType { Rectangle = 0, Ellipse = 1, Polygon = 2 };

enum class ActionType { Play = 0, Frame = 10, Sound = 11 };

enum class BlendMode {
    Normal = 0, Add = 1, Alpha = 2, Darken = 3, Difference = 4, Erase = 5, HardLight = 6,
    Invert = 7, Layer = 8, Lighten = 9, Multiply = 10, Overlay = 11, Screen = 12, Subtract = 13
};

enum class TweenType { None = 0, Line = 1, Curve = 2, QuadIn = 3, QuadOut = 4, QuadInOut = 5 };

enum class TimelineType {
    Action = 0, ZOrder = 1,
    BoneAll = 10, BoneTranslate = 11, BoneRotate = 12, BoneScale = 13,
    SlotDisplay = 20, SlotColor = 21, SlotDeform = 22,
    IKConstraint = 30,
    AnimationTime = 40, AnimationWeight = 41
};

enum class AnimationFadeOutMode {
    None = 0, SameLayer = 1, SameGroup = 2, SameLayerAndGroup = 3, All = 4, Single = 5
};

enum class ConstraintType { IK = 0 };

// Positions inside the parsed arrays.
namespace BinaryOffset {
// Mesh block in the 16-bit int array.
constexpr int MeshVertexCount = 0;
constexpr int MeshTriangleCount = 1;
constexpr int MeshFloatOffset = 2;
constexpr int MeshWeightOffset = 3;
constexpr int MeshVertexIndices = 4;
// Weight block in the 16-bit int array.
constexpr int WeightBoneCount = 0;
constexpr int WeightFloatOffset = 1;
constexpr int WeightBoneIndices = 2;
// Timeline header in the timeline array.
constexpr int TimelineScale = 0;
constexpr int TimelineOffset = 1;
constexpr int TimelineKeyFrameCount = 2;
constexpr int TimelineFrameValueCount = 3;
constexpr int TimelineFrameValueOffset = 4;
constexpr int TimelineFrameOffset = 5;
// Frame record in the frame array.
constexpr int FramePosition = 0;
constexpr int FrameTweenType = 1;
constexpr int FrameTweenEasingOrCurveSampleCount = 2;
constexpr int FrameCurveSamples = 3;
// Deform timeline header in the frame int array.
constexpr int DeformVertexOffset = 0;
constexpr int DeformCount = 1;
constexpr int DeformValueCount = 2;
constexpr int DeformValueOffset = 3;
constexpr int DeformFloatOffset = 4;
}  // namespace BinaryOffset

}  // namespace dragonBones
