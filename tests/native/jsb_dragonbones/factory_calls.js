// Random script calls over the DragonBones factory and the objects it files
// and builds: skeleton data and atlases parsed, filed, unfiled and filed again
// under a few names on the process-wide factory and on factories made by the
// script, with and without disposing; objects handed back with returnToPool;
// the pools cleared and limited; factories cleared and destroyed; armatures
// and displays built, played, disposed and drawn; skins, displays and
// animations swapped; texture records and armature data filed by hand; child
// armatures and record pointers set by hand; references dropped and garbage
// collected.
//
// factoryCalls.start(seed, skeletonText, atlasText) sets up a walk, and each
// factoryCalls.step(count) makes that many calls (the host checks its
// invariants between steps). Every call is chosen by a seeded generator, so a
// seed replays the same walk.
var factoryCalls = (function () {
    var NAMES = ['A', 'B', 'C', 'hero', 'mini', ''];
    var ARMATURES = ['hero', 'hat', 'mini', 'none'];
    // A second, smaller skeleton: records of one skeleton pointed at the
    // other must never make the runtime read past the other's arrays.
    var MINI = JSON.stringify({
        name: 'mini', version: '5.5', frameRate: 24,
        armature: [{
            type: 'Armature', name: 'mini', frameRate: 24,
            bone: [{name: 'root'}, {name: 'arm', parent: 'root'}],
            slot: [{name: 'a', parent: 'root'}, {name: 'b', parent: 'arm'}],
            skin: [{slot: [{name: 'a', display: [{name: 'arm_a'}]}, {name: 'b', display: [{name: 'head_tex'}]}]}],
            animation: [{name: 'walk', duration: 4, playTimes: 0,
                         bone: [{name: 'arm', rotateFrame: [{duration: 4, tweenEasing: 0, rotate: 0},
                                                            {duration: 0, rotate: 90}]}]}]
        }]
    });
    var TEXTURES = ['body_tex', 'arm_a', 'arm_b', 'head_tex', 'hat_tex', 'cape', 'none'];
    var KEEP = 48;

    var next;          // the generator: a float in [0, 1)
    var skeleton, atlasText;
    var factories, pages, kept, counts;

    function generator(seed) {
        var a = seed >>> 0;
        return function () {
            a = (a + 0x6D2B79F5) >>> 0;
            var t = a;
            t = Math.imul(t ^ (t >>> 15), t | 1);
            t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
            return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
        };
    }
    function below(n) { return Math.floor(next() * n); }
    function chance(p) { return next() < p; }
    function pick(list) { return list.length ? list[below(list.length)] : null; }
    function name() { return pick(NAMES); }
    // A dispose flag: left out, true or false.
    function flagArgs(first) {
        var r = below(3);
        return r === 0 ? [first] : [first, r === 1];
    }

    function factory() {
        var f = pick(factories);
        return f || dragonBones.EngineFactory.getInstance();
    }
    // Lets go of one kept object; like a careful script, it mostly gives
    // back what it made first (runtime objects are never collected).
    function forget(index) {
        var entry = kept.splice(index, 1)[0];
        if (!entry || !chance(0.95))
            return;
        if (entry.kind === 'display')
            entry.object.dispose();
        else if (entry.kind === 'data' || entry.kind === 'atlas' || entry.kind === 'armature')
            entry.object.returnToPool();
    }
    function keep(kind, object) {
        if (object === null || object === undefined)
            return;
        if (kept.length >= KEEP)
            forget(below(kept.length));
        kept.push({kind: kind, object: object});
    }
    function keptOf(kind) {
        var list = [];
        for (var i = 0; i < kept.length; i++)
            if (kept[i].kind === kind)
                list.push(kept[i].object);
        return list;
    }
    function any(kind) { return pick(keptOf(kind)); }
    // Armatures, displays and what they hold.
    function keepArmature(armature) {
        if (!armature)
            return;
        keep('armature', armature);
        var slots = armature.getSlots();
        if (slots && slots.length)
            keep('slot', pick(slots));
        var bones = armature.getBones();
        if (bones && bones.length)
            keep('bone', pick(bones));
        keep('adata', armature.getArmatureData());
        var animation = armature.getAnimation();
        if (animation)
            keep('animation', animation);
    }
    function keepDisplay(display) {
        if (!display)
            return;
        keep('display', display);
        display.setDBEventCallback(function (event) {
            if (chance(0.3))
                keep('event', event);
        });
        display.addDBEventListener(pick(['frameEvent', 'soundEvent', 'complete', 'start']), null);
        keepArmature(display.armature());
    }

    var calls = [
        // Parsing files the data and atlases under a name (or their own).
        [6, 'parseDragonBonesData', function () {
            var args = [chance(0.7) ? skeleton : MINI, name()];
            if (chance(0.2))
                args.push(pick([0.5, 1, 2]));
            keep('data', factory().parseDragonBonesData.apply(factory(), args));
        }],
        [6, 'parseTextureAtlasData', function () {
            keep('atlas', factory().parseTextureAtlasData(atlasText, pick(pages), name()));
        }],
        [2, 'parseDragonBonesDataOnly', function () {
            var f = factory();
            keep('data', f.parseDragonBonesDataOnly(chance(0.7) ? skeleton : MINI, chance(0.5) ? name() : ''));
            f.handleTextureAtlasData(false, name());
        }],
        [6, 'addDragonBonesData', function () {
            var data = any('data');
            if (data)
                factory().addDragonBonesData(data, name());
        }],
        [6, 'addTextureAtlasData', function () {
            var atlas = any('atlas');
            if (atlas)
                factory().addTextureAtlasData(atlas, name());
        }],
        [6, 'removeDragonBonesData', function () {
            var f = factory();
            f.removeDragonBonesData.apply(f, flagArgs(name()));
        }],
        [6, 'removeTextureAtlasData', function () {
            var f = factory();
            f.removeTextureAtlasData.apply(f, flagArgs(name()));
        }],
        [2, 'removeTextureAtlasDataByIndex', function () {
            factory().removeTextureAtlasDataByIndex(name(), below(4));
        }],
        [5, 'lookups', function () {
            var f = factory();
            keep('data', f.getDragonBonesData(name()));
            keep('atlas', f.getTextureAtlasDataByIndex(name(), below(4)));
            keep('adata', f.getArmatureData(pick(ARMATURES), name()));
            var data = any('data');
            if (data)
                keep('adata', data.getArmature(pick(ARMATURES)));
            var atlas = any('atlas');
            if (atlas)
                keep('texture', atlas.getTexture(pick(TEXTURES)));
        }],
        [10, 'returnToPool', function () {
            var entry = pick(kept);
            if (entry && typeof entry.object.returnToPool === 'function')
                entry.object.returnToPool();
        }],
        [5, 'clearPool', function () {
            if (chance(0.3))
                dragonBones.BaseObject.clearPool();
            else
                dragonBones.BaseObject.clearPool(below(40));
        }],
        [4, 'setMaxCount', function () {
            dragonBones.BaseObject.setMaxCount(below(40), pick([0, 0, 1, 2, 5, 1000, 4294967295]));
        }],
        [3, 'clear', function () {
            var f = factory();
            f.clear.apply(f, chance(0.5) ? [] : [chance(0.5)]);
        }],
        [8, 'buildArmatureDisplay', function () {
            var args = [pick(ARMATURES)];
            var extra = below(4);
            if (extra > 0)
                args.push(name());
            if (extra > 1)
                args.push(pick(['', 'default', 'none']));
            if (extra > 2)
                args.push(name());
            var f = factory();
            keepDisplay(f.buildArmatureDisplay.apply(f, args));
        }],
        [3, 'buildArmature', function () {
            var f = factory();
            var armature = f.buildArmature(pick(ARMATURES), name());
            if (armature && chance(0.5))
                f.add(armature);
            keepArmature(armature);
        }],
        [6, 'dispose', function () {
            var r = below(4);
            if (r === 0) {
                var display = any('display');
                if (display)
                    display.dispose();
            } else if (r === 1) {
                var armature = any('armature');
                if (armature)
                    armature.dispose();
            } else if (r === 2) {
                var shown = any('display');
                if (shown)
                    shown.dbClear();
            } else {
                var slot = any('slot');
                var child = slot && slot.getChildArmature();
                if (child)
                    child.dispose();
            }
        }],
        [10, 'advance', function () {
            var dt = pick([0, 0.016, 0.1, 0.5]);
            var r = below(4);
            if (r === 0) {
                factory().update(dt);
            } else if (r === 1) {
                var armature = any('armature');
                if (armature)
                    armature.advanceTime(dt);
            } else {
                middleware.MiddlewareManager.getInstance().update(dt);
            }
        }],
        [5, 'play', function () {
            var armature = any('armature');
            var animation = armature && armature.getAnimation();
            if (!animation)
                return;
            var state = chance(0.5) ? animation.play(pick(['walk', 'jump', 'none', ''])) :
                                      animation.fadeIn(pick(['walk', 'jump']), 0.2, below(3));
            keep('state', state);
        }],
        [3, 'swap', function () {
            var f = factory();
            var armature = any('armature');
            var adata = any('adata');
            if (!armature)
                return;
            var r = below(3);
            if (r === 0 && adata)
                f.replaceAnimation(armature, adata, chance(0.5));
            else if (r === 1 && adata && adata.getDefaultSkin())
                f.changeSkin(armature, adata.getDefaultSkin());
            else {
                var slot = any('slot');
                if (slot)
                    f.replaceSlotDisplay(name(), 'hero', 'arm', pick(['arm_a', 'arm_b']), slot);
            }
        }],
        [3, 'textures', function () {
            var atlas = any('atlas');
            var texture = any('texture');
            var r = below(4);
            if (r === 0 && atlas) {
                var made = atlas.createTexture();
                made.name = pick(TEXTURES);
                keep('texture', made);
            } else if (r === 1 && atlas && texture) {
                atlas.addTexture(texture);
            } else if (r === 2 && texture) {
                texture.setParent(chance(0.5) ? atlas : null);
            } else if (atlas && chance(0.5)) {
                atlas.setRenderTexture(chance(0.8) ? pick(pages) : null);
            }
        }],
        // Child armatures set by hand, shown by one slot or several.
        [3, 'childArmature', function () {
            var slot = any('slot');
            if (!slot)
                return;
            var r = below(3);
            if (r === 0)
                slot.setChildArmature(chance(0.8) ? any('armature') : null);
            else if (r === 1)
                slot.setDisplay(chance(0.8) ? any('armature') : null, pick([0, 2]));
            else
                keep('armature', slot.getChildArmature());
        }],
        // Pointers a script may set on records and events.
        [3, 'pointers', function () {
            var adata = any('adata');
            var state = any('state');
            var r = below(6);
            if (r === 0 && adata) {
                adata.setParent(chance(0.7) ? any('data') : null);
            } else if (r === 1 && state) {
                var animData = state.getAnimationData();
                if (animData)
                    animData.setParent(chance(0.7) ? adata : null);
            } else if (r === 2 && adata) {
                var other = any('adata');
                if (other && other.getDefaultSkin())
                    adata.setDefaultSkin(other.getDefaultSkin());
                if (state && state.getAnimationData())
                    adata.setDefaultAnimation(state.getAnimationData());
            } else if (r === 3) {
                var event = any('event');
                if (event) {
                    event.armature = any('armature');
                    event.animationState = state;
                }
            } else if (r === 4) {
                var armature = any('armature');
                if (armature)
                    armature.setReplacedTexture(chance(0.7) ? pick(pages) : null);
            } else {
                var display = any('display');
                var target = any('armature');
                if (display && target)
                    display.dbInit(target);
            }
        }],
        [2, 'addArmature', function () {
            var data = any('data');
            var adata = any('adata');
            if (data && adata)
                data.addArmature(adata);
        }],
        [2, 'factories', function () {
            var r = below(4);
            if (r === 0 && factories.length < 4) {
                factories.push(new dragonBones.EngineFactory());
            } else if (r === 1 && factories.length > 1) {
                factories.splice(1 + below(factories.length - 1), 1);
            } else if (r === 2 && chance(0.1)) {
                dragonBones.EngineFactory.destroyFactory();
                factories[0] = dragonBones.EngineFactory.getInstance();
            } else {
                factories[0] = dragonBones.EngineFactory.getInstance();
            }
        }],
        [4, 'drop', function () {
            var n = below(6);
            for (var i = 0; i < n && kept.length; i++)
                forget(below(kept.length));
        }],
        // Everything given back, as a scene change would.
        [1, 'reset', function () {
            while (kept.length)
                forget(kept.length - 1);
            for (var i = 0; i < factories.length; i++)
                factories[i].clear(true);
        }],
        [1, 'collect', function () {
            forceGC();
        }],
    ];

    var total = 0;
    for (var i = 0; i < calls.length; i++)
        total += calls[i][0];

    function choose() {
        var r = below(total);
        for (var i = 0; i < calls.length; i++) {
            r -= calls[i][0];
            if (r < 0)
                return calls[i];
        }
        return calls[calls.length - 1];
    }

    return {
        names: NAMES,
        start: function (seed, skeletonText, atlasJson) {
            next = generator(seed);
            skeleton = skeletonText;
            atlasText = atlasJson;
            factories = [dragonBones.EngineFactory.getInstance()];
            pages = [];
            for (var i = 0; i < 3; i++) {
                var page = new middleware.Texture2D();
                page.setRealTextureIndex(i);
                pages.push(page);
            }
            kept = [];
            counts = {};
        },
        // Makes count calls; a call that throws (a method of an object whose
        // native object is gone, for example) counts as made.
        step: function (count) {
            for (var i = 0; i < count; i++) {
                var call = choose();
                counts[call[1]] = (counts[call[1]] || 0) + 1;
                try {
                    call[2]();
                } catch (e) {
                    counts.threw = (counts.threw || 0) + 1;
                }
            }
        },
        counts: function () { return JSON.stringify(counts); },
        // Lets go of everything the walk holds.
        finish: function () {
            kept = [];
            factories = [];
            pages = [];
        },
    };
})();
