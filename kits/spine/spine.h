/* Spine runtime kit: everything in one include. */
#ifndef SPINE_KIT_SPINE_H
#define SPINE_KIT_SPINE_H

#include "kits/spine/SpineCommon.h"
#include "kits/spine/Atlas.h"
#include "kits/spine/Attachment.h"
#include "kits/spine/SkeletonData.h"
#include "kits/spine/Skeleton.h"
#include "kits/spine/Animation.h"
#include "kits/spine/AnimationState.h"
#include "kits/spine/SkeletonJson.h"
#include "kits/spine/SkeletonBinary.h"

#endif
