// Spine runtime kit: skeleton data from the Spine binary format (editor
// versions 3.5 and 3.6). Every read is bounds-checked and every count is
// checked against the bytes left before anything is allocated for it.
#include "kits/spine/ReaderSupport.h"

namespace {

using spkit::fail;

enum { kSlotAttachment = 0, kSlotColor = 1, kSlotTwoColor = 2 };
enum { kBoneRotate = 0, kBoneTranslate = 1, kBoneScale = 2, kBoneShear = 3 };
enum { kPathPosition = 0, kPathSpacing = 1, kPathMix = 2 };
enum { kCurveLinear = 0, kCurveStepped = 1, kCurveBezier = 2 };

// Read position over one input buffer. Every read goes through byte() or checks its length against
// left() first, so p_ never passes end_.
class Cursor {
public:
    Cursor(const unsigned char* data, int length) : p_(data), end_(data + length) {}

    // Bytes still unread. The count and length checks compare against it before anything is
    // allocated.
    size_t left() const { return static_cast<size_t>(end_ - p_); }

    unsigned char byte() {
        // Every multi-byte read is built from this, so running out of bytes anywhere ends here in
        // fail() and never in a read past end_.
        if (p_ >= end_) fail("Skeleton data ends early");
        return *p_++;
    }

    signed char signedByte() { return static_cast<signed char>(byte()); }
    bool boolean() { return byte() != 0; }

    // Big-endian: the bytes 00 00 01 02 give 0x00000102 = 258.
    uint32_t fixed32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
        return v;
    }

    // Reads four big-endian bytes and copies their bit pattern into a float; memcpy keeps that
    // reinterpretation well defined.
    float number() {
        uint32_t bits = fixed32();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }

    // Little-endian base-128: each byte gives 7 bits, and a byte with a clear top bit ends the
    // number. The bytes 0x96 0x01 give 0x16 | (0x01 << 7) = 150. At most five bytes are read; if
    // the fifth still has its top bit set, the read fails.
    uint32_t varint() {
        uint32_t result = 0;
        for (int shift = 0; shift < 35; shift += 7) {
            unsigned char b = byte();
            result |= static_cast<uint32_t>(b & 0x7f) << shift;
            if (!(b & 0x80)) return result;
        }
        fail("Bad variable-length number");
    }

    // The varint reinterpreted as int with no range check; used for constraint order values.
    int positive() { return static_cast<int>(varint()); }

    // Zigzag decoding: even values give non-negative results and odd ones negative. v = 4 gives 2;
    // v = 3 gives 1 ^ 0xffffffff = -2.
    int zigzag() {
        uint32_t v = varint();
        return static_cast<int>((v >> 1) ^ (0u - (v & 1)));
    }

    // A count of items of at least minBytes each.
    int count(size_t minBytes) {
        // Rejects counts above spkit::kMaxRecords and counts whose records could not fit in the
        // bytes left, so no array is sized from a count the data cannot back. With minBytes 34 and
        // 100 bytes left, 2 passes and 3 fails, since 3 × 34 = 102.
        uint32_t n = varint();
        if (n > static_cast<uint32_t>(spkit::kMaxRecords) || static_cast<size_t>(n) * minBytes > left()) {
            fail("Count exceeds the data");
        }
        return static_cast<int>(n);
    }

    // An index below limit.
    int index(int limit, const char* what) {
        // An index of limit or more fails. With limit 0 every index fails, so a record that points
        // into an empty table cannot be read.
        uint32_t n = varint();
        if (n >= static_cast<uint32_t>(limit)) fail(std::string(what) + " index out of range");
        return static_cast<int>(n);
    }

    // A string, or null; *present tells the two apart from an empty one.
    bool string(std::string* out) {
        // The stored length is one more than the byte count: 0 means null (returns false and
        // leaves out untouched), 1 means an empty string, and 6 means five bytes follow.
        uint32_t n = varint();
        if (n == 0) return false;
        --n;
        if (n > left()) fail("String exceeds the data");
        out->assign(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        return true;
    }

    // Only null fails; an empty string is accepted.
    std::string requiredString(const char* what) {
        std::string s;
        if (!string(&s)) fail(std::string("Missing ") + what);
        return s;
    }

    // A heap copy made by spkit::copyString, or nullptr for a null string. An empty string still
    // yields a copy.
    char* ownedString() {
        std::string s;
        return string(&s) ? spkit::copyString(s.c_str()) : nullptr;
    }

private:
    const unsigned char* p_;
    const unsigned char* end_;
};

spColor rgba(uint32_t value) { return spkit::colorFromRgba8888(value); }

// Takes a 24-bit value in the low three bytes, shifts it up one byte and puts 0xff in the low byte
// before the same conversion rgba uses, so 0x102030 becomes 0x102030ff. Used for dark colours,
// which are stored as three bytes in a four-byte word.
spColor rgb(uint32_t value) { return spkit::colorFromRgba8888((value << 8) | 0xff); }

// Builds one spSkeletonData from one buffer in a single forward pass. Later sections index into
// tables that earlier sections filled, so read() runs once per reader and its section order cannot
// change.
class BinaryReader {
public:
    // budget_ starts from the input's byte length. It is drawn down by allocations that the data
    // can request without spending a matching number of bytes.
    BinaryReader(spAttachmentLoader* loader, float scale, const unsigned char* data, int length)
        : loader_(loader), scale_(scale), in_(data, length), budget_(static_cast<size_t>(length)) {}

    // The data leaves through guard.release() only after every section and checkSkeletonData have
    // run. A fail() anywhere before that never reaches the release.
    spSkeletonData* read() {
        spkit::DataGuard guard{spSkeletonData_create()};
        data_ = guard.data;
        std::string hash, version;
        bool hasHash = in_.string(&hash);
        bool hasVersion = in_.string(&version);
        // minor_ is zero for versions this reader refuses. Otherwise later reads compare it with 6
        // to decide whether fields added in 3.6 are present in the stream.
        minor_ = spkit::acceptedMinorVersion(hasVersion ? version.c_str() : nullptr);
        if (!minor_) {
            fail("Unsupported skeleton data version: " + (hasVersion ? version : std::string("(none)")) +
                 " (this runtime reads 3.5 and 3.6)");
        }
        data_->hash = hasHash ? spkit::copyString(hash.c_str()) : nullptr;
        data_->version = spkit::copyString(version.c_str());
        data_->width = in_.number();
        data_->height = in_.number();
        // The nonessential flag decides whether the editor-only fields are in the stream at all:
        // fps, images path, bone colours, some attachment colours, and mesh edges and sizes. It
        // must therefore be read before any of them.
        nonessential_ = in_.boolean();
        if (nonessential_) {
            data_->fps = in_.number();
            data_->imagesPath = in_.ownedString();
        }
        // Sections must come in this order. Slots index bones, constraints index bones and slots,
        // skins index slots, and animations index skins, constraints and events.
        readBones();
        readSlots();
        readIk();
        readTransforms();
        readPaths();
        // The unnamed first skin section becomes the default skin. When it has no slots, readSkin
        // returns null and the default skin stays unset.
        if (spSkin* skin = readSkin("default")) {
            data_->defaultSkin = skin;
        }
        // Each named skin takes at least 2 bytes: one for the name length and one for the slot
        // count.
        for (int n = in_.count(2); n > 0; --n) {
            std::string name = in_.requiredString("skin name");
            if (!readSkin(name.c_str())) {
                // A named skin without attachments still exists.
                spkit::skeletonDataAddSkin(data_, spSkin_create(name.c_str()));
            }
        }
        // Runs after every skin is read, so a linked mesh can name a parent mesh that appears
        // later in the data.
        spkit::resolveLinkedMeshes(data_, loader_, linkedMeshes_);
        readEvents();
        // The array is sized here and filled by readAnimation, which bumps animationsCount once
        // each animation is built.
        int animations = in_.count(1);
        data_->animations = spkit::newArray<spAnimation*>(animations);
        for (int i = 0; i < animations; ++i) {
            std::string name = in_.requiredString("animation name");
            readAnimation(name.c_str());
        }
        spkit::checkSkeletonData(data_);
        return guard.release();
    }

private:
    // Bone records. Each bone's parent index must be below its own, so bone 0 is the root and
    // every parent comes before its children.
    void readBones() {
        // A bone takes at least 34 bytes: eight four-byte numbers (32), plus one byte for the name
        // length and one for the transform mode.
        int n = in_.count(34);
        data_->bones = spkit::newArray<spBoneData*>(n);
        for (int i = 0; i < n; ++i) {
            auto* bone = spkit::newRecord<spBoneData>();
            // The bone is stored and counted before its fields are read, so bones[0..i-1] are
            // ready when the parent index is resolved.
            data_->bones[data_->bonesCount++] = bone;
            bone->index = i;
            bone->name = spkit::copyString(in_.requiredString("bone name").c_str());
            if (i > 0) bone->parent = data_->bones[in_.index(i, "Parent bone")];
            bone->rotation = in_.number();
            bone->x = in_.number() * scale_;
            bone->y = in_.number() * scale_;
            bone->scaleX = in_.number();
            bone->scaleY = in_.number();
            bone->shearX = in_.number();
            bone->shearY = in_.number();
            bone->length = in_.number() * scale_;
            // Only values 0 to 4 are accepted.
            bone->transformMode = static_cast<spTransformMode>(in_.index(5, "Transform mode"));
            // Without nonessential data the colour is not in the stream, and a fixed default is
            // used.
            bone->color = nonessential_ ? rgba(in_.fixed32()) : spColor{0.61f, 0.61f, 0.61f, 1};
        }
    }

    // Slot records. A slot takes at least 8 bytes: the name length, the bone index, four colour
    // bytes, the attachment name length and the blend mode.
    void readSlots() {
        int n = in_.count(8);
        data_->slots = spkit::newArray<spSlotData*>(n);
        for (int i = 0; i < n; ++i) {
            auto* slot = spkit::newRecord<spSlotData>();
            data_->slots[data_->slotsCount++] = slot;
            slot->index = i;
            slot->name = spkit::copyString(in_.requiredString("slot name").c_str());
            slot->boneData = data_->bones[in_.index(data_->bonesCount, "Slot bone")];
            slot->color = rgba(in_.fixed32());
            // Version 3.6 data always carries a dark colour word. All bits set means the slot has
            // none, and then no darkColor record is allocated.
            if (minor_ >= 6) {
                uint32_t dark = in_.fixed32();
                if (dark != 0xffffffffu) {
                    slot->darkColor = spkit::newRecord<spColor>();
                    *slot->darkColor = rgb(dark);
                }
            }
            // Null when the slot has no setup attachment.
            slot->attachmentName = in_.ownedString();
            slot->blendMode = static_cast<spBlendMode>(in_.index(4, "Blend mode"));
        }
    }

    // Shared by IK, transform and path constraint data, which all keep a bones array with a
    // bonesCount. Each bone index must be below data_->bonesCount.
    template <typename T>
    void readConstraintBones(T* c) {
        int n = in_.count(1);
        c->bones = spkit::newArray<spBoneData*>(n);
        for (int i = 0; i < n; ++i) c->bones[c->bonesCount++] = data_->bones[in_.index(data_->bonesCount, "Constraint bone")];
    }

    // IK constraint records, read field by field: name, order, bones, target bone, mix and bend
    // direction.
    void readIk() {
        int n = in_.count(8);
        data_->ikConstraints = spkit::newArray<spIkConstraintData*>(n);
        for (int i = 0; i < n; ++i) {
            auto* c = spkit::newRecord<spIkConstraintData>();
            data_->ikConstraints[data_->ikConstraintsCount++] = c;
            c->name = spkit::copyString(in_.requiredString("constraint name").c_str());
            c->order = in_.positive();
            readConstraintBones(c);
            c->target = data_->bones[in_.index(data_->bonesCount, "IK target")];
            c->mix = in_.number();
            // Only the sign of the byte counts: 0xff (-1) gives -1, while 0 or 1 gives 1.
            c->bendDirection = in_.signedByte() < 0 ? -1 : 1;
        }
    }

    // Transform constraint records. The x and y offsets are multiplied by scale_; the rotation,
    // scale and shear offsets and the four mixes are read as stored.
    void readTransforms() {
        int n = in_.count(40);
        data_->transformConstraints = spkit::newArray<spTransformConstraintData*>(n);
        for (int i = 0; i < n; ++i) {
            auto* c = spkit::newRecord<spTransformConstraintData>();
            data_->transformConstraints[data_->transformConstraintsCount++] = c;
            c->name = spkit::copyString(in_.requiredString("constraint name").c_str());
            c->order = in_.positive();
            readConstraintBones(c);
            c->target = data_->bones[in_.index(data_->bonesCount, "Transform target")];
            // local and relative exist only in 3.6 data. Older data leaves both as newRecord made
            // them.
            if (minor_ >= 6) {
                c->local = in_.boolean();
                c->relative = in_.boolean();
            }
            c->offsetRotation = in_.number();
            c->offsetX = in_.number() * scale_;
            c->offsetY = in_.number() * scale_;
            c->offsetScaleX = in_.number();
            c->offsetScaleY = in_.number();
            c->offsetShearY = in_.number();
            c->rotateMix = in_.number();
            c->translateMix = in_.number();
            c->scaleMix = in_.number();
            c->shearMix = in_.number();
        }
    }

    // Path constraint records. Unlike the other constraints, the target is a slot, not a bone.
    void readPaths() {
        int n = in_.count(24);
        data_->pathConstraints = spkit::newArray<spPathConstraintData*>(n);
        for (int i = 0; i < n; ++i) {
            auto* c = spkit::newRecord<spPathConstraintData>();
            data_->pathConstraints[data_->pathConstraintsCount++] = c;
            c->name = spkit::copyString(in_.requiredString("constraint name").c_str());
            c->order = in_.positive();
            readConstraintBones(c);
            c->target = data_->slots[in_.index(data_->slotsCount, "Path target")];
            c->positionMode = static_cast<spPositionMode>(in_.index(2, "Position mode"));
            c->spacingMode = static_cast<spSpacingMode>(in_.index(3, "Spacing mode"));
            c->rotateMode = static_cast<spRotateMode>(in_.index(3, "Rotate mode"));
            c->offsetRotation = in_.number();
            c->position = in_.number();
            // Only a fixed-mode position is multiplied by scale_; the other position mode is read
            // unscaled.
            if (c->positionMode == SP_POSITION_MODE_FIXED) c->position *= scale_;
            c->spacing = in_.number();
            // Spacing is scaled in length and fixed modes only. readAnimation uses a matching rule
            // for spacing timelines, so keys and setup values stay in one unit.
            if (c->spacingMode == SP_SPACING_MODE_LENGTH || c->spacingMode == SP_SPACING_MODE_FIXED) c->spacing *= scale_;
            c->rotateMix = in_.number();
            c->translateMix = in_.number();
        }
    }

    // Null when the skin has no slots (the default skin is then absent).
    spSkin* readSkin(const char* name) {
        // The number of slots that have attachments in this skin. When it is zero, the function
        // returns before any skin is made or added.
        int slots = in_.count(2);
        if (slots == 0) return nullptr;
        spSkin* skin = spSkin_create(name);
        spkit::skeletonDataAddSkin(data_, skin);
        spkit::SkinFiller filler(skin);
        for (int i = 0; i < slots; ++i) {
            // Checked against the full slot table, since skins are read after all slots.
            int slotIndex = in_.index(data_->slotsCount, "Skin slot");
            // Each entry starts with its key, the name it is looked up by in the skin. The
            // attachment's own name, read next, may differ from the key.
            for (int n = in_.count(2); n > 0; --n) {
                std::string key = in_.requiredString("attachment name");
                filler.checkNew(slotIndex, key.c_str());
                readAttachment(filler, skin, slotIndex, key.c_str());
            }
        }
        return skin;
    }

    // Two layouts, chosen by a flag byte. Unweighted: vertexCount x/y pairs, all scaled. Weighted:
    // for each vertex a bone count, then for each bone an index, a scaled x and y, and an unscaled
    // weight. bones gets the count followed by the indices, so a vertex on 2 bones adds [2, b0,
    // b1] to bones and 6 floats to vertices.
    spkit::VertexData readVertices(int vertexCount) {
        spkit::VertexData result;
        int length = vertexCount * 2;
        if (!in_.boolean()) {
            // Checked before resize, so a large count cannot allocate more than the bytes left
            // could fill. vertexCount is at most 1 << 20, so length * 4 cannot overflow.
            if (static_cast<size_t>(length) * 4 > in_.left()) fail("Vertices exceed the data");
            result.vertices.resize(static_cast<size_t>(length));
            for (float& v : result.vertices) v = in_.number() * scale_;
            return result;
        }
        for (int i = 0; i < vertexCount; ++i) {
            // Each bone entry takes at least 13 bytes: one for the index and twelve for three
            // numbers.
            int bones = in_.count(13);
            result.bones.push_back(bones);
            for (int b = 0; b < bones; ++b) {
                result.bones.push_back(in_.index(data_->bonesCount, "Vertex bone"));
                result.vertices.push_back(in_.number() * scale_);
                result.vertices.push_back(in_.number() * scale_);
                result.vertices.push_back(in_.number());
            }
        }
        return result;
    }

    // The vertex count used by bounding boxes, meshes, paths and clipping attachments. Counts
    // above 1 << 20 fail.
    int vertexCount() {
        int n = in_.count(1);
        if (n > (1 << 20)) fail("Too many vertices");
        return n;
    }

    // An editor-only colour. Without nonessential data the attachment keeps the colour it already
    // has.
    spColor optionalColor(spColor fallback) { return nonessential_ ? rgba(in_.fixed32()) : fallback; }

    // Reads one skin entry. The loader may decline an attachment by returning null; its fields are
    // still consumed so the cursor stays aligned with the next entry.
    void readAttachment(spkit::SkinFiller& filler, spSkin* skin, int slotIndex, const char* key) {
        std::string name;
        // A null name means the attachment takes its key as its name.
        if (!in_.string(&name)) name = key;
        int type = in_.byte();
        // Clipping attachments exist only from 3.6 on, and any type byte above clipping fails.
        if (type > SP_ATTACHMENT_CLIPPING || (type == SP_ATTACHMENT_CLIPPING && minor_ < 6)) {
            fail("Unknown attachment type: " + std::to_string(type));
        }
        auto attachmentType = static_cast<spAttachmentType>(type);
        std::string path;
        bool hasPath = false;
        // Only region and mesh kinds store an image path. When it is missing, and for every other
        // kind, the attachment name is used instead.
        if (attachmentType == SP_ATTACHMENT_REGION || attachmentType == SP_ATTACHMENT_MESH ||
            attachmentType == SP_ATTACHMENT_LINKED_MESH) {
            hasPath = in_.string(&path);
        }
        if (!hasPath) path = name;
        spAttachment* attachment = spkit::createAttachment(loader_, skin, attachmentType, name.c_str(), path.c_str());
        if (!attachment) {
            // A skipped attachment's fields are still in the data: read them
            // into a scratch record of the same type.
            attachment = spAttachment_create(attachmentType, name.c_str());
            readAttachmentBody(attachment, attachmentType, path, slotIndex, true);
            spAttachment_dispose(attachment);
            return;
        }
        // Stored in the skin under slotIndex and key before its body is read.
        filler.add(slotIndex, key, attachment);
        readAttachmentBody(attachment, attachmentType, path, slotIndex, false);
    }

    // Fills the fields of each attachment type. With scratch set, a linked mesh is not queued and
    // the loader is not asked to configure the record, which the caller disposes right after.
    void readAttachmentBody(spAttachment* attachment, spAttachmentType type, const std::string& path, int slotIndex,
                            bool scratch) {
        switch (type) {
        case SP_ATTACHMENT_REGION: {
            auto* r = reinterpret_cast<spRegionAttachment*>(attachment);
            r->path = spkit::copyString(path.c_str());
            r->rotation = in_.number();
            r->x = in_.number() * scale_;
            r->y = in_.number() * scale_;
            r->scaleX = in_.number();
            r->scaleY = in_.number();
            r->width = in_.number() * scale_;
            r->height = in_.number() * scale_;
            r->color = rgba(in_.fixed32());
            spRegionAttachment_updateOffset(r);
            break;
        }
        case SP_ATTACHMENT_BOUNDING_BOX: {
            auto* box = reinterpret_cast<spBoundingBoxAttachment*>(attachment);
            int count = vertexCount();
            spkit::VertexData vertices = readVertices(count);
            spkit::setVertexData(&box->super, vertices, count * 2);
            box->color = optionalColor(box->color);
            break;
        }
        case SP_ATTACHMENT_MESH: {
            auto* mesh = reinterpret_cast<spMeshAttachment*>(attachment);
            mesh->path = spkit::copyString(path.c_str());
            mesh->color = rgba(in_.fixed32());
            int count = vertexCount();
            // At most 65536 vertices, so every triangle index that passes the check below (index <
            // count) fits the unsigned short array.
            if (count > 65536) fail("Mesh has too many vertices");
            int uvCount = count * 2;
            // UVs are two numbers per vertex; their byte check comes before the allocation.
            if (static_cast<size_t>(uvCount) * 4 > in_.left()) fail("Mesh uvs exceed the data");
            mesh->regionUVs = spkit::newArray<float>(uvCount);
            for (int i = 0; i < uvCount; ++i) mesh->regionUVs[i] = in_.number();
            // The count is of indices, not triangles. Each index takes 2 bytes, and the count must
            // be a multiple of 3.
            int triangles = in_.count(2);
            if (triangles % 3 != 0) fail("Mesh triangle count is not a multiple of 3");
            mesh->triangles = spkit::newArray<unsigned short>(triangles);
            mesh->trianglesCount = triangles;
            for (int i = 0; i < triangles; ++i) {
                // A two-byte big-endian index: the bytes 0x01 0x02 give 258.
                int index = (in_.byte() << 8) | in_.byte();
                if (index >= count) fail("Mesh triangle index out of range");
                mesh->triangles[i] = static_cast<unsigned short>(index);
            }
            spkit::VertexData vertices = readVertices(count);
            spkit::setVertexData(&mesh->super, vertices, uvCount);
            uint32_t hull = in_.varint();
            // The hull is a vertex count no larger than count. hullLength stores it in floats, so
            // a hull of 4 vertices gives 8.
            if (hull > static_cast<uint32_t>(count)) fail("Bad mesh hull");
            mesh->hullLength = static_cast<int>(hull) * 2;
            if (nonessential_) {
                int edges = in_.count(2);
                mesh->edges = spkit::newArray<int>(edges);
                mesh->edgesCount = edges;
                for (int i = 0; i < edges; ++i) {
                    int index = (in_.byte() << 8) | in_.byte();
                    // Edge values are checked against uvCount, a count of floats, not against the
                    // vertex count.
                    if (index >= uvCount) fail("Mesh edge out of range");
                    mesh->edges[i] = index;
                }
                mesh->width = in_.number() * scale_;
                mesh->height = in_.number() * scale_;
            }
            // Called only after regionUVs is filled.
            spMeshAttachment_updateUVs(mesh);
            break;
        }
        // Linked meshes carry no geometry of their own. The data holds only a colour, an optional
        // skin name, a required parent name, a deform flag and, with nonessential data, a size.
        case SP_ATTACHMENT_LINKED_MESH: {
            auto* mesh = reinterpret_cast<spMeshAttachment*>(attachment);
            mesh->path = spkit::copyString(path.c_str());
            mesh->color = rgba(in_.fixed32());
            std::string skinName, parent;
            bool hasSkin = in_.string(&skinName);
            if (!in_.string(&parent)) fail("Linked mesh without a parent");
            int inheritDeform = in_.boolean() ? 1 : 0;
            if (nonessential_) {
                mesh->width = in_.number() * scale_;
                mesh->height = in_.number() * scale_;
            }
            // Queued for spkit::resolveLinkedMeshes, which runs once every skin is read. A scratch
            // record is never queued.
            if (!scratch) linkedMeshes_.push_back(spkit::LinkedMesh{mesh, hasSkin, skinName, slotIndex, parent, inheritDeform});
            // Configured once its parent is known.
            return;
        }
        case SP_ATTACHMENT_PATH: {
            auto* p = reinterpret_cast<spPathAttachment*>(attachment);
            p->closed = in_.boolean();
            p->constantSpeed = in_.boolean();
            int count = vertexCount();
            spkit::VertexData vertices = readVertices(count);
            spkit::setVertexData(&p->super, vertices, count * 2);
            // One length per three vertices, using integer division: 10 vertices give 3 lengths.
            p->lengthsLength = count / 3;
            // Checked before the allocation; each length is multiplied by scale_.
            if (static_cast<size_t>(p->lengthsLength) * 4 > in_.left()) fail("Path lengths exceed the data");
            p->lengths = spkit::newArray<float>(p->lengthsLength);
            for (int i = 0; i < p->lengthsLength; ++i) p->lengths[i] = in_.number() * scale_;
            p->color = optionalColor(p->color);
            break;
        }
        case SP_ATTACHMENT_POINT: {
            auto* point = reinterpret_cast<spPointAttachment*>(attachment);
            point->rotation = in_.number();
            point->x = in_.number() * scale_;
            point->y = in_.number() * scale_;
            point->color = optionalColor(point->color);
            break;
        }
        case SP_ATTACHMENT_CLIPPING: {
            auto* clip = reinterpret_cast<spClippingAttachment*>(attachment);
            // The end slot is checked against the whole slot table, so it may be any slot.
            clip->endSlot = data_->slots[in_.index(data_->slotsCount, "Clipping end slot")];
            int count = vertexCount();
            spkit::VertexData vertices = readVertices(count);
            spkit::setVertexData(&clip->super, vertices, count * 2);
            clip->color = optionalColor(clip->color);
            break;
        }
        }
        // Only attachments kept in a skin are passed to the loader. Linked meshes returned earlier
        // and are handled after resolution.
        if (!scratch) spAttachmentLoader_configureAttachment(loader_, attachment);
    }

    // Event definitions. Each takes at least 7 bytes: the name length, the int value, a four-byte
    // float and the string length.
    void readEvents() {
        int n = in_.count(7);
        data_->events = spkit::newArray<spEventData*>(n);
        for (int i = 0; i < n; ++i) {
            auto* event = spkit::newRecord<spEventData>();
            data_->events[data_->eventsCount++] = event;
            event->name = spkit::copyString(in_.requiredString("event name").c_str());
            event->intValue = in_.zigzag();
            event->floatValue = in_.number();
            event->stringValue = in_.ownedString();
        }
    }

    // No curve byte follows the last frame, so for frame framesCount - 1 nothing is read. A linear
    // curve leaves the frame as list.add made it.
    void readCurve(spTimeline* timeline, int frame) {
        if (frame >= timeline->framesCount - 1) return;
        switch (in_.byte()) {
        case kCurveLinear: break;
        case kCurveStepped: spTimeline_setStepped(timeline, frame); break;
        case kCurveBezier: {
            float cx1 = in_.number(), cy1 = in_.number(), cx2 = in_.number(), cy2 = in_.number();
            spTimeline_setCurve(timeline, frame, cx1, cy1, cx2, cy2);
            break;
        }
        default: fail("Unknown curve type");
        }
    }

    // Frames of (time, values...) with a curve after every frame but the last.
    spTimeline* readFrames(spkit::TimelineList& list, spTimelineType type, int index, int valueCount,
                           const float* scales) {
        // Each frame needs four bytes for its time and four per value; curve bytes are not
        // counted. A translate frame, with two values, needs 12.
        int frames = in_.count(4 * (1 + static_cast<size_t>(valueCount)));
        spTimeline* timeline = list.add(type, index, frames);
        for (int f = 0; f < frames; ++f) {
            // Frames are stored flat, frameStride floats per frame. values[0] holds the time, and
            // values[1..valueCount] are each multiplied by scales[v].
            float* values = timeline->frames + f * timeline->frameStride;
            values[0] = in_.number();
            for (int v = 0; v < valueCount; ++v) values[1 + v] = in_.number() * scales[v];
            readCurve(timeline, f);
        }
        return timeline;
    }

    // Timeline sections come in a fixed order: slot, bone, IK, transform, path, deform, draw order
    // and event. Each is a count followed by its entries, and all timelines are gathered in list
    // before the animation is built.
    void readAnimation(const char* name) {
        spkit::TimelineList list;
        const float ones[4] = {1, 1, 1, 1};
        for (int n = in_.count(2); n > 0; --n) {
            int slotIndex = in_.index(data_->slotsCount, "Animation slot");
            for (int t = in_.count(2); t > 0; --t) {
                int type = in_.byte();
                if (type == kSlotAttachment) {
                    // Each frame takes at least five bytes: a four-byte time and a string length.
                    // A null name is stored as nullptr.
                    int frames = in_.count(5);
                    spTimeline* timeline = list.add(SP_TIMELINE_ATTACHMENT, slotIndex, frames);
                    for (int f = 0; f < frames; ++f) {
                        timeline->frames[f] = in_.number();
                        timeline->attachmentNames[f] = in_.ownedString();
                    }
                } else if (type == kSlotColor || (type == kSlotTwoColor && minor_ >= 6)) {
                    bool twoColor = type == kSlotTwoColor;
                    // A colour frame is a time plus one colour word (8 bytes). A two-colour frame
                    // adds a three-component dark colour word (12 bytes).
                    int frames = in_.count(twoColor ? 12 : 8);
                    spTimeline* timeline = list.add(twoColor ? SP_TIMELINE_TWOCOLOR : SP_TIMELINE_COLOR, slotIndex, frames);
                    for (int f = 0; f < frames; ++f) {
                        float* values = timeline->frames + f * timeline->frameStride;
                        values[0] = in_.number();
                        spColor light = rgba(in_.fixed32());
                        values[1] = light.r;
                        values[2] = light.g;
                        values[3] = light.b;
                        values[4] = light.a;
                        if (twoColor) {
                            spColor dark = rgb(in_.fixed32());
                            values[5] = dark.r;
                            values[6] = dark.g;
                            values[7] = dark.b;
                        }
                        readCurve(timeline, f);
                    }
                } else {
                    fail("Unknown slot timeline type: " + std::to_string(type));
                }
            }
        }
        for (int n = in_.count(2); n > 0; --n) {
            int boneIndex = in_.index(data_->bonesCount, "Animation bone");
            for (int t = in_.count(2); t > 0; --t) {
                int type = in_.byte();
                // Translation values follow scale_, like bone positions do.
                const float translate[2] = {scale_, scale_};
                switch (type) {
                case kBoneRotate: readFrames(list, SP_TIMELINE_ROTATE, boneIndex, 1, ones); break;
                case kBoneTranslate: readFrames(list, SP_TIMELINE_TRANSLATE, boneIndex, 2, translate); break;
                case kBoneScale: readFrames(list, SP_TIMELINE_SCALE, boneIndex, 2, ones); break;
                case kBoneShear: readFrames(list, SP_TIMELINE_SHEAR, boneIndex, 2, ones); break;
                default: fail("Unknown bone timeline type: " + std::to_string(type));
                }
            }
        }
        for (int n = in_.count(2); n > 0; --n) {
            int index = in_.index(data_->ikConstraintsCount, "IK constraint");
            // Each frame takes 9 bytes: time, mix and a bend byte. Frames are written with a fixed
            // stride of 3 floats.
            int frames = in_.count(9);
            spTimeline* timeline = list.add(SP_TIMELINE_IKCONSTRAINT, index, frames);
            for (int f = 0; f < frames; ++f) {
                float* values = timeline->frames + f * 3;
                values[0] = in_.number();
                values[1] = in_.number();
                // Only the sign of the bend byte is kept, as in the constraint data.
                values[2] = in_.signedByte() < 0 ? -1 : 1;
                readCurve(timeline, f);
            }
        }
        for (int n = in_.count(2); n > 0; --n) {
            int index = in_.index(data_->transformConstraintsCount, "Transform constraint");
            // Four mix values per frame, read unscaled.
            readFrames(list, SP_TIMELINE_TRANSFORMCONSTRAINT, index, 4, ones);
        }
        for (int n = in_.count(2); n > 0; --n) {
            int index = in_.index(data_->pathConstraintsCount, "Path constraint");
            // The constraint's modes decide which of its timelines are scaled, which is why path
            // constraint data is read before animations.
            const spPathConstraintData* data = data_->pathConstraints[index];
            for (int t = in_.count(2); t > 0; --t) {
                int type = in_.byte();
                if (type == kPathPosition || type == kPathSpacing) {
                    float s = 1;
                    // Positions are scaled only in fixed mode, and spacing in every mode except
                    // percent.
                    if (type == kPathPosition && data->positionMode == SP_POSITION_MODE_FIXED) s = scale_;
                    if (type == kPathSpacing && data->spacingMode != SP_SPACING_MODE_PERCENT) s = scale_;
                    readFrames(list, type == kPathPosition ? SP_TIMELINE_PATHCONSTRAINTPOSITION : SP_TIMELINE_PATHCONSTRAINTSPACING,
                               index, 1, &s);
                } else if (type == kPathMix) {
                    // Two unscaled mix values per frame.
                    readFrames(list, SP_TIMELINE_PATHCONSTRAINTMIX, index, 2, ones);
                } else {
                    fail("Unknown path timeline type: " + std::to_string(type));
                }
            }
        }
        readDeform(list);
        readDrawOrder(list);
        readEventTimeline(list);
        data_->animations[data_->animationsCount++] = spkit::makeAnimation(name, list);
    }

    void readDeform(spkit::TimelineList& list) {
        for (int n = in_.count(2); n > 0; --n) {
            // The skin index refers to data_->skins as the skin sections filled it. Data with no
            // skins at all fails here.
            spSkin* skin = data_->skins ? data_->skins[in_.index(data_->skinsCount, "Deform skin")] : nullptr;
            if (!skin) fail("Deform skin index out of range");
            for (int s = in_.count(2); s > 0; --s) {
                int slotIndex = in_.index(data_->slotsCount, "Deform slot");
                for (int a = in_.count(2); a > 0; --a) {
                    std::string attachmentName = in_.requiredString("deform attachment");
                    spAttachment* attachment = spSkin_getAttachment(skin, slotIndex, attachmentName.c_str());
                    // Only vertex attachments can be deformed; a missing name, a region or a point
                    // fails.
                    if (!attachment || attachment->type == SP_ATTACHMENT_REGION || attachment->type == SP_ATTACHMENT_POINT) {
                        fail("Deform attachment not found: " + attachmentName);
                    }
                    auto* vertex = reinterpret_cast<spVertexAttachment*>(attachment);
                    // Floats per frame for this attachment, as given by spkit::deformLength.
                    int length = spkit::deformLength(vertex);
                    int frames = in_.count(5);
                    spTimeline* timeline = list.add(SP_TIMELINE_DEFORM, slotIndex, frames);
                    timeline->attachment = vertex;
                    timeline->frameVerticesCount = length;
                    for (int f = 0; f < frames; ++f) {
                        timeline->frames[f] = in_.number();
                        // Every frame allocates length floats even when the data stores none, so
                        // the allocation is charged to budget_, sized from the input's length,
                        // before newArray runs.
                        budget_.take(static_cast<size_t>(length));
                        float* values = spkit::newArray<float>(length);
                        timeline->frameVertices[f] = values;
                        // A frame stores count values starting at index start; a count of 0 stores
                        // none. With length 10, start 8 and count 3, count is more than 10 - 8 and
                        // the read fails. The subtraction keeps start + count from overflowing.
                        uint32_t count = in_.varint();
                        if (count != 0) {
                            uint32_t start = in_.varint();
                            if (start > static_cast<uint32_t>(length) || count > static_cast<uint32_t>(length) - start ||
                                static_cast<size_t>(count) * 4 > in_.left()) {
                                fail("Deform vertices out of range");
                            }
                            for (uint32_t i = 0; i < count; ++i) values[start + i] = in_.number() * scale_;
                        }
                        // Unweighted frames hold positions: offsets from the
                        // setup positions.
                        if (!vertex->bones) {
                            // For unweighted attachments each frame becomes full positions: the
                            // setup vertex is added to every one of its length values.
                            for (int i = 0; i < length; ++i) values[i] += vertex->vertices[i];
                        }
                        readCurve(timeline, f);
                    }
                }
            }
        }
    }

    // Draw-order timeline. Each frame holds a list of (slot index, offset) pairs, which
    // spkit::drawOrderFromOffsets turns into a full order.
    void readDrawOrder(spkit::TimelineList& list) {
        int frames = in_.count(5);
        // An animation without draw-order frames gets no draw-order timeline.
        if (frames == 0) return;
        spTimeline* timeline = list.add(SP_TIMELINE_DRAWORDER, 0, frames);
        timeline->drawOrderSlotsCount = data_->slotsCount;
        for (int f = 0; f < frames; ++f) {
            timeline->frames[f] = in_.number();
            int offsets = in_.count(2);
            std::vector<std::pair<int, int>> pairs;
            for (int i = 0; i < offsets; ++i) {
                int slotIndex = in_.index(data_->slotsCount, "Draw order slot");
                pairs.emplace_back(slotIndex, static_cast<int>(in_.varint()));
            }
            // A frame with pairs allocates a whole order of slotsCount entries, so that size is
            // charged to budget_. A frame with no pairs stores null.
            if (offsets) budget_.take(static_cast<size_t>(data_->slotsCount));
            timeline->drawOrders[f] = offsets ? spkit::drawOrderFromOffsets(data_->slotsCount, pairs) : nullptr;
        }
    }

    // Event frames. Each frame creates an spEvent from its definition, then overrides its int and
    // float values with the frame's own.
    void readEventTimeline(spkit::TimelineList& list) {
        // Each frame takes at least 11 bytes: time (4), event index, int value, float (4) and the
        // string flag.
        int frames = in_.count(11);
        if (frames == 0) return;
        spTimeline* timeline = list.add(SP_TIMELINE_EVENT, 0, frames);
        for (int f = 0; f < frames; ++f) {
            float time = in_.number();
            spEventData* eventData = data_->events[in_.index(data_->eventsCount, "Event")];
            spEvent* event = spEvent_create(time, eventData);
            timeline->events[f] = event;
            timeline->frames[f] = time;
            event->intValue = in_.zigzag();
            event->floatValue = in_.number();
            // The string is read only when the flag byte is set; otherwise the event keeps the
            // string spEvent_create gave it. The old string is freed before the new one is stored.
            if (in_.boolean()) {
                char* text = in_.ownedString();
                spkit::freeString(event->stringValue);
                event->stringValue = text;
            }
        }
    }

    spAttachmentLoader* loader_;
    float scale_;
    Cursor in_;
    // Set by read() to the data being built.
    spSkeletonData* data_ = nullptr;
    // The minor editor version from acceptedMinorVersion; 0 until read() has checked it.
    int minor_ = 0;
    bool nonessential_ = false;
    // Linked meshes gathered while skins are read, resolved after the last skin.
    std::vector<spkit::LinkedMesh> linkedMeshes_;
    spkit::FrameBudget budget_;
};

}  // namespace

extern "C" {

spSkeletonBinary* spSkeletonBinary_create(spAttachmentLoader* attachmentLoader) {
    return spkit::createReader<spSkeletonBinary>(attachmentLoader);
}

// Makes an atlas attachment loader for the new reader and sets ownsLoader, since the loader is
// created here rather than supplied.
spSkeletonBinary* spSkeletonBinary_createWithAtlas(spAtlas* atlas) {
    spSkeletonBinary* self = spSkeletonBinary_create(&spAtlasAttachmentLoader_create(atlas)->super);
    self->ownsLoader = 1;
    return self;
}

void spSkeletonBinary_dispose(spSkeletonBinary* self) { spkit::disposeReader(self); }

// Each call builds a fresh BinaryReader, so no parse state carries over between calls. self
// supplies the loader and the scale applied to positions and lengths.
spSkeletonData* spSkeletonBinary_readSkeletonData(spSkeletonBinary* self, const unsigned char* binary, int length) {
    return spkit::runReader(self, binary, length, [&] {
        BinaryReader reader(self->attachmentLoader, self->scale, binary, length);
        return reader.read();
    });
}

// Reads the file's bytes through spkit::readFileWith and parses them with
// spSkeletonBinary_readSkeletonData.
spSkeletonData* spSkeletonBinary_readSkeletonDataFile(spSkeletonBinary* self, const char* path) {
    return spkit::readFileWith(self, path, [&](const char* bytes, int length) {
        return spSkeletonBinary_readSkeletonData(self, reinterpret_cast<const unsigned char*>(bytes), length);
    });
}

}  // extern "C"
