// The attachment loader of the Spine integration: the runtime's atlas loader
// makes each region and mesh attachment, and the configure step gives it a
// spine::AttachmentVertices (its texture coordinates filled in once) as its
// renderer object, which the Spine renderer reads back every frame.
#pragma once

#include "kits/spine/spine.h"

// The runtime's loader base followed by the inner atlas loader over the same
// atlas (not owned: the atlas must outlive the loader's attachments).
struct EngineAttachmentLoader {
    spAttachmentLoader super;
    spAtlasAttachmentLoader* atlasAttachmentLoader;
};

// Allocated with the runtime's allocator and freed by
// spAttachmentLoader_dispose. Null when it cannot be made.
EngineAttachmentLoader* makeEngineAttachmentLoader(spAtlas* atlas);

// The configure callback: region and mesh attachments get their record.
void engineLoaderConfigure(spAttachmentLoader* loader, spAttachment* attachment);

// Whether the attachment was configured by an engine attachment loader (its
// renderer object is then a spine::AttachmentVertices).
bool hasEngineAttachmentVertices(const spAttachment* attachment);
