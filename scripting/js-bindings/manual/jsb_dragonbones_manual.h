// Hand-written DragonBones bindings: the lists, maps, displays and textures
// the generated classes of "dragonBones" lack, atlas parsing with a texture,
// and the tie between the runtime's object pools and the script engine (the
// recycle callback and the after-cleanup hook).
#pragma once

namespace se {
class Object;
}

bool register_all_dragonbones_manual(se::Object* global);
