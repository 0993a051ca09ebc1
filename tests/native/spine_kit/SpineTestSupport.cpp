/*
 * Compares two loaded skeleton data sets field by field with gtest expectations, so a JSON read
 * and a binary read of the same skeleton can be checked for equality. expectSameData walks bones,
 * slots, the three constraint kinds, skins, events and animations in index order, and hands
 * attachments and timelines to the helpers above it. Bones, slots and constraint targets are
 * compared by index because the two sets are separate allocations, while renderer objects are
 * compared by pointer, so callers must make those pointers agree first. An ASSERT on a count
 * returns from the current helper before any array is indexed past the shorter side.
 */
#include "SpineTestSupport.h"

#include <cstring>

namespace spinetest {
namespace {

// Maps a null C string to "(null)", so building a std::string never sees null and two absent
// values still compare equal.
std::string text(const char* s) { return s ? s : "(null)"; }

// Compares n floats pairwise; the index is added to the failure message so a mismatch inside a uv
// or vertex array can be located.
void expectFloats(const float* a, const float* b, int n, const std::string& what) {
    for (int i = 0; i < n; ++i) EXPECT_FLOAT_EQ(a[i], b[i]) << what << " [" << i << "]";
}

void expectColor(const spColor& a, const spColor& b, const std::string& what) {
    EXPECT_FLOAT_EQ(a.r, b.r) << what;
    EXPECT_FLOAT_EQ(a.g, b.g) << what;
    EXPECT_FLOAT_EQ(a.b, b.b) << what;
    EXPECT_FLOAT_EQ(a.a, b.a) << what;
}

// Bone counts and vertex counts are ASSERTed first, because the loops below index both arrays by
// a's lengths.
void expectSameVertices(const spVertexAttachment* a, const spVertexAttachment* b, const std::string& what) {
    ASSERT_EQ(a->bonesCount, b->bonesCount) << what;
    ASSERT_EQ(a->verticesCount, b->verticesCount) << what;
    EXPECT_EQ(a->worldVerticesLength, b->worldVerticesLength) << what;
    for (int i = 0; i < a->bonesCount; ++i) EXPECT_EQ(a->bones[i], b->bones[i]) << what;
    // Only verticesCount floats are compared; for weighted vertices each influence takes three
    // floats, for example 6 influences give 18.
    expectFloats(a->vertices, b->vertices, a->verticesCount, what);
}

void expectSameAttachment(const spAttachment* a, const spAttachment* b, const std::string& what) {
    ASSERT_EQ(a->type, b->type) << what;
    EXPECT_EQ(text(a->name), text(b->name)) << what;
    switch (a->type) {
    case SP_ATTACHMENT_REGION: {
        auto *ra = reinterpret_cast<const spRegionAttachment*>(a), *rb = reinterpret_cast<const spRegionAttachment*>(b);
        EXPECT_EQ(text(ra->path), text(rb->path)) << what;
        // Seven consecutive floats starting at x are read as one array, which relies on the order
        // of the fields in the region struct.
        expectFloats(&ra->x, &rb->x, 7, what + " geometry");
        expectColor(ra->color, rb->color, what);
        expectFloats(ra->offset, rb->offset, 8, what + " offset");
        expectFloats(ra->uvs, rb->uvs, 8, what + " uvs");
        // Compared by pointer, so a test comparing data read against two different atlases has to
        // copy one side's region pointers over first.
        EXPECT_EQ(ra->rendererObject, rb->rendererObject) << what;
        break;
    }
    case SP_ATTACHMENT_MESH: {
        auto *ma = reinterpret_cast<const spMeshAttachment*>(a), *mb = reinterpret_cast<const spMeshAttachment*>(b);
        expectSameVertices(&ma->super, &mb->super, what);
        EXPECT_EQ(text(ma->path), text(mb->path)) << what;
        ASSERT_EQ(ma->trianglesCount, mb->trianglesCount) << what;
        for (int i = 0; i < ma->trianglesCount; ++i) EXPECT_EQ(ma->triangles[i], mb->triangles[i]) << what;
        // Mesh uvs have one u,v pair per vertex, so their length is worldVerticesLength and not
        // verticesCount.
        expectFloats(ma->uvs, mb->uvs, ma->super.worldVerticesLength, what + " uvs");
        EXPECT_EQ(ma->hullLength, mb->hullLength) << what;
        // Only the presence of a parent mesh is compared, because its address differs between the
        // two data sets.
        EXPECT_EQ(ma->parentMesh == nullptr, mb->parentMesh == nullptr) << what;
        EXPECT_EQ(ma->inheritDeform, mb->inheritDeform) << what;
        EXPECT_FLOAT_EQ(ma->width, mb->width) << what;
        EXPECT_FLOAT_EQ(ma->height, mb->height) << what;
        expectColor(ma->color, mb->color, what);
        EXPECT_EQ(ma->rendererObject, mb->rendererObject) << what;
        break;
    }
    case SP_ATTACHMENT_BOUNDING_BOX:
    case SP_ATTACHMENT_CLIPPING:
        expectSameVertices(reinterpret_cast<const spVertexAttachment*>(a),
                           reinterpret_cast<const spVertexAttachment*>(b), what);
        if (a->type == SP_ATTACHMENT_CLIPPING) {
            auto *ca = reinterpret_cast<const spClippingAttachment*>(a), *cb = reinterpret_cast<const spClippingAttachment*>(b);
            // The end slot is compared by index, with -1 standing for no end slot on either side.
            EXPECT_EQ(ca->endSlot ? ca->endSlot->index : -1, cb->endSlot ? cb->endSlot->index : -1) << what;
        }
        break;
    case SP_ATTACHMENT_PATH: {
        auto *pa = reinterpret_cast<const spPathAttachment*>(a), *pb = reinterpret_cast<const spPathAttachment*>(b);
        expectSameVertices(&pa->super, &pb->super, what);
        // Unlike the other checks these carry no label, so a failure here shows no attachment
        // name.
        EXPECT_EQ(pa->closed, pb->closed);
        EXPECT_EQ(pa->constantSpeed, pb->constantSpeed);
        ASSERT_EQ(pa->lengthsLength, pb->lengthsLength);
        expectFloats(pa->lengths, pb->lengths, pa->lengthsLength, what + " lengths");
        break;
    }
    case SP_ATTACHMENT_POINT:
        // Three consecutive floats from x are compared, which depends on the point attachment's
        // field order.
        expectFloats(&reinterpret_cast<const spPointAttachment*>(a)->x, &reinterpret_cast<const spPointAttachment*>(b)->x,
                     3, what);
        break;
    default: break;
    }
}

void expectSameTimeline(const spTimeline* a, const spTimeline* b, const std::string& what) {
    ASSERT_EQ(a->type, b->type) << what;
    EXPECT_EQ(a->index, b->index) << what;
    ASSERT_EQ(a->framesCount, b->framesCount) << what;
    // The frames array holds framesCount times frameStride floats; for example 2 frames of stride
    // 5 give 10 floats.
    expectFloats(a->frames, b->frames, a->framesCount * a->frameStride, what + " frames");
    // Curve data is five floats per gap between frames, so 2 frames give 5 floats and a single
    // frame gives none.
    expectFloats(a->curves, b->curves, (a->framesCount - 1) * 5, what + " curves");
    for (int f = 0; f < a->framesCount; ++f) {
        // Each optional per-frame array is checked only when a has it, and b is then read at the
        // same index on the assumption that it has it too.
        if (a->attachmentNames) {
            EXPECT_EQ(text(a->attachmentNames[f]), text(b->attachmentNames[f])) << what;
        }
        if (a->frameVertices) expectFloats(a->frameVertices[f], b->frameVertices[f], a->frameVerticesCount, what);
        if (a->events) {
            EXPECT_EQ(text(a->events[f]->data->name), text(b->events[f]->data->name)) << what;
            EXPECT_EQ(a->events[f]->intValue, b->events[f]->intValue) << what;
            EXPECT_FLOAT_EQ(a->events[f]->floatValue, b->events[f]->floatValue) << what;
            EXPECT_EQ(text(a->events[f]->stringValue), text(b->events[f]->stringValue)) << what;
        }
        if (a->drawOrders) {
            // Both frames must be null or both non-null before the offsets are read.
            ASSERT_EQ(a->drawOrders[f] == nullptr, b->drawOrders[f] == nullptr) << what;
            for (int i = 0; a->drawOrders[f] && i < a->drawOrderSlotsCount; ++i) {
                EXPECT_EQ(a->drawOrders[f][i], b->drawOrders[f][i]) << what;
            }
        }
    }
    // Attachment timelines refer to an attachment by pointer, so only its name can be compared
    // across the two sets.
    if (a->attachment) {
        EXPECT_EQ(text(a->attachment->super.name), text(b->attachment->super.name)) << what;
    }
}

}  // namespace

void expectSameData(const spSkeletonData* a, const spSkeletonData* b) {
    // Version and hash strings are compared first; both go through text() because either may be
    // null.
    EXPECT_EQ(text(a->version), text(b->version));
    EXPECT_EQ(text(a->hash), text(b->hash));
    EXPECT_FLOAT_EQ(a->width, b->width);
    EXPECT_FLOAT_EQ(a->height, b->height);
    ASSERT_EQ(a->bonesCount, b->bonesCount);
    for (int i = 0; i < a->bonesCount; ++i) {
        const spBoneData *x = a->bones[i], *y = b->bones[i];
        std::string what = std::string("bone ") + x->name;
        EXPECT_EQ(text(x->name), text(y->name));
        EXPECT_EQ(x->index, y->index);
        EXPECT_EQ(x->parent ? x->parent->index : -1, y->parent ? y->parent->index : -1) << what;
        // Eight consecutive floats starting at length are compared in a single call, relying on
        // the bone data's field layout.
        expectFloats(&x->length, &y->length, 8, what);
        EXPECT_EQ(x->transformMode, y->transformMode) << what;
    }
    ASSERT_EQ(a->slotsCount, b->slotsCount);
    for (int i = 0; i < a->slotsCount; ++i) {
        const spSlotData *x = a->slots[i], *y = b->slots[i];
        std::string what = std::string("slot ") + x->name;
        EXPECT_EQ(text(x->name), text(y->name));
        EXPECT_EQ(x->boneData->index, y->boneData->index) << what;
        EXPECT_EQ(text(x->attachmentName), text(y->attachmentName)) << what;
        expectColor(x->color, y->color, what);
        // The dark colour is optional, so its presence must match before it is dereferenced and
        // compared.
        ASSERT_EQ(x->darkColor == nullptr, y->darkColor == nullptr) << what;
        if (x->darkColor) expectColor(*x->darkColor, *y->darkColor, what);
        EXPECT_EQ(x->blendMode, y->blendMode) << what;
    }
    ASSERT_EQ(a->ikConstraintsCount, b->ikConstraintsCount);
    for (int i = 0; i < a->ikConstraintsCount; ++i) {
        const spIkConstraintData *x = a->ikConstraints[i], *y = b->ikConstraints[i];
        EXPECT_EQ(text(x->name), text(y->name));
        EXPECT_EQ(x->order, y->order);
        ASSERT_EQ(x->bonesCount, y->bonesCount);
        for (int j = 0; j < x->bonesCount; ++j) EXPECT_EQ(x->bones[j]->index, y->bones[j]->index);
        EXPECT_EQ(x->target->index, y->target->index);
        EXPECT_EQ(x->bendDirection, y->bendDirection);
        EXPECT_FLOAT_EQ(x->mix, y->mix);
    }
    ASSERT_EQ(a->transformConstraintsCount, b->transformConstraintsCount);
    for (int i = 0; i < a->transformConstraintsCount; ++i) {
        const spTransformConstraintData *x = a->transformConstraints[i], *y = b->transformConstraints[i];
        EXPECT_EQ(text(x->name), text(y->name));
        EXPECT_EQ(x->target->index, y->target->index);
        // Ten consecutive floats from rotateMix are compared in one call, relying on the struct's
        // field layout.
        expectFloats(&x->rotateMix, &y->rotateMix, 10, "transform constraint");
        EXPECT_EQ(x->local, y->local);
        EXPECT_EQ(x->relative, y->relative);
    }
    ASSERT_EQ(a->pathConstraintsCount, b->pathConstraintsCount);
    for (int i = 0; i < a->pathConstraintsCount; ++i) {
        const spPathConstraintData *x = a->pathConstraints[i], *y = b->pathConstraints[i];
        EXPECT_EQ(text(x->name), text(y->name));
        EXPECT_EQ(x->target->index, y->target->index);
        EXPECT_EQ(x->positionMode, y->positionMode);
        EXPECT_EQ(x->spacingMode, y->spacingMode);
        EXPECT_EQ(x->rotateMode, y->rotateMode);
        // Five consecutive floats from offsetRotation are compared, again relying on field order.
        expectFloats(&x->offsetRotation, &y->offsetRotation, 5, "path constraint");
    }
    ASSERT_EQ(a->skinsCount, b->skinsCount);
    // Only the presence of a default skin is compared; the skins themselves are matched by
    // position in the loop below.
    EXPECT_EQ(a->defaultSkin == nullptr, b->defaultSkin == nullptr);
    for (int i = 0; i < a->skinsCount; ++i) {
        const spSkin *x = a->skins[i], *y = b->skins[i];
        EXPECT_EQ(text(x->name), text(y->name));
        // A count mismatch ends the whole comparison here, since the entry loop indexes both skins
        // up to x's count.
        ASSERT_EQ(x->entriesCount, y->entriesCount) << x->name;
        for (int j = 0; j < x->entriesCount; ++j) {
            EXPECT_EQ(x->entries[j].slotIndex, y->entries[j].slotIndex);
            EXPECT_EQ(text(x->entries[j].name), text(y->entries[j].name));
            // The label has the form skin/attachment, so a failure inside an attachment names
            // where it is.
            expectSameAttachment(x->entries[j].attachment, y->entries[j].attachment,
                                 std::string(x->name) + "/" + x->entries[j].name);
        }
    }
    ASSERT_EQ(a->eventsCount, b->eventsCount);
    for (int i = 0; i < a->eventsCount; ++i) {
        EXPECT_EQ(text(a->events[i]->name), text(b->events[i]->name));
        EXPECT_EQ(a->events[i]->intValue, b->events[i]->intValue);
        EXPECT_FLOAT_EQ(a->events[i]->floatValue, b->events[i]->floatValue);
        EXPECT_EQ(text(a->events[i]->stringValue), text(b->events[i]->stringValue));
    }
    ASSERT_EQ(a->animationsCount, b->animationsCount);
    for (int i = 0; i < a->animationsCount; ++i) {
        const spAnimation *x = a->animations[i], *y = b->animations[i];
        EXPECT_EQ(text(x->name), text(y->name));
        EXPECT_FLOAT_EQ(x->duration, y->duration);
        ASSERT_EQ(x->timelinesCount, y->timelinesCount) << x->name;
        for (int t = 0; t < x->timelinesCount; ++t) {
            // Timelines are matched by position, so both readers must emit them in the same order.
            expectSameTimeline(x->timelines[t], y->timelines[t], std::string(x->name) + " timeline " + std::to_string(t));
        }
    }
}

}  // namespace spinetest
