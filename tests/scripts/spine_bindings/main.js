// The "spine" namespace: Skeleton and SpineAnimation (constructor forms,
// create, ctor, functions and their failure lines), _initSkeletonRenderer
// with script-made textures, the records scripts read, the six listeners
// (order, this, track-entry identity, a throwing listener) and TrackEntry
// objects before and after the runtime frees their entries. The failure
// lines are in expect.txt, in order.
var JSON_FILE = 'spine/buddy.json', ATLAS_FILE = 'spine/buddy.atlas';
var manager = middleware.MiddlewareManager.getInstance();
function pass(dt) { manager.update(dt); }

checkEqual(Object.keys(spine).sort().join(), 'Skeleton,SpineAnimation,TrackEntry,_initSkeletonRenderer',
           'the namespace');

// --- Skeleton ---------------------------------------------------------------
var plain = new spine.Skeleton();
check(plain instanceof spine.Skeleton, 'new Skeleton()');
checkEqual([plain.getSkeleton(), plain.getTimeScale(), plain.isOpacityModifyRGB(), plain.getMaterialData()],
           [null, 1, false, null], 'a default renderer has no skeleton and no buffers');

var fromFiles = new spine.Skeleton(JSON_FILE, ATLAS_FILE);
checkEqual(fromFiles.getSkeleton(), { x: 0, y: 0, flipX: 0, flipY: 0, time: 0, boneCount: 3, slotCount: 3 },
           'two arguments read the files (scale 1)');
var material = fromFiles.getMaterialData();
check(material instanceof Uint32Array && material.length === 128, 'the material list is a Uint32Array of 128 words');
check(fromFiles.getMaterialData() === material, 'and the same object on every call');
checkEqual(new spine.Skeleton(JSON_FILE, ATLAS_FILE, 2).findBone('arm').x, 16, 'three arguments pass the scale');

var ctorCalls = [];
spine.Skeleton.prototype._ctor = function () { ctorCalls.push([this instanceof spine.Skeleton, arguments.length]); };
new spine.Skeleton();
new spine.Skeleton(JSON_FILE, ATLAS_FILE);
console.log('-- constructor failures --');
var unbound = new spine.Skeleton(JSON_FILE);
new spine.Skeleton(JSON_FILE, ATLAS_FILE, 'big');
checkEqual(unbound.getTimeScale(), undefined, 'a failed construction binds nothing');
console.log('-- end of constructor failures --');
delete spine.Skeleton.prototype._ctor;
checkEqual(ctorCalls, [[true, 0], [true, 2]], '_ctor once per successful construction');

var skel = new spine.Skeleton(JSON_FILE, ATLAS_FILE);
var root = skel.findBone('root');
check('parent' in root && root.parent === undefined && root.data.parent === undefined,
      'the root bone has a parent property, undefined');
var arm = skel.findBone('arm');
checkEqual([arm.data.name, arm.parent.data.name, arm.parent.parent.data.name, arm.data.length],
           ['arm', 'body', 'root', 12], 'a bone with its chain of parents');
checkEqual(skel.findSlot('empty').attachment, null, 'a slot without attachment');
checkEqual(skel.findSlot('arm').data.blendMode, 1, 'the slot data: additive');
checkEqual(skel.getAttachment('body', 'body'), { name: 'body', type: 0 }, 'getAttachment');
checkEqual([skel.getAttachment('body', 'nope'), skel.findSlot('nope'), skel.findBone('nope')], [null, null, null],
           'names that do not exist give null');
checkEqual([skel.setSkin('spare'), skel.setSkin(undefined), skel.setSkin('')], [true, false, false],
           'setSkin: a skin, then the names "undefined" and ""');
checkEqual([skel.setAttachment('arm', ''), skel.setAttachment('arm', 'arm')], [false, true],
           'setAttachment: an empty name is a name');
checkEqual(skel.getDebugData(), null, 'no debug data before a debug switch');
skel.setDebugBonesEnabled(true);
pass(0);
var debug = skel.getDebugData();
check(debug instanceof Float32Array && debug[0] === 12, 'bone lines: 4 floats for each of 3 bones');
checkEqual(Array.prototype.slice.call(debug, 5, 9).map(Math.round), [0, 10, 30, 10],
           'the body bone: from (0, 10), 30 long along its x axis');
skel.setTimeScale(2);
checkEqual(skel.getTimeScale(), 2, 'setTimeScale');
var stops = [0, 0.5, '', null, undefined, {}, 'x', 2].map(function (value) {
    skel.paused(value);
    var time = skel.getSkeleton().time;
    pass(0.1);
    return skel.getSkeleton().time === time;
});
checkEqual(stops, [false, false, false, false, false, true, true, true],
           'paused: a number by its integer part, a string when not empty, any object');
skel.paused(false);
console.log('-- skeleton failures --');
skel.setTimeScale('fast');
skel.setColor({ r: 1, g: 2, b: 3 });
skel.setColor(7);
skel.getTimeScale(1);
skel.setSkin();
console.log('-- end of skeleton failures --');
checkEqual(skel.getTimeScale(), 2, 'a failed setTimeScale changes nothing');
checkEqual(spine.Skeleton.prototype.getTimeScale(), undefined, 'called on the prototype: nothing');

// --- _initSkeletonRenderer with script-made textures -----------------------------
var texture = new middleware.Texture2D();
texture.setRealTextureIndex(5);
texture.setPixelsWide(64);
texture.setPixelsHigh(32);
var parameters = [];
texture.setTexParamCallback(function () {
    parameters.push([this === texture].concat(Array.prototype.slice.call(arguments)));
});
var atlasText = jsb.FileUtils.getInstance().getStringFromFile(ATLAS_FILE);
var textured = new spine.Skeleton();
console.log('-- init failures --');
spine._initSkeletonRenderer(textured, JSON_FILE, atlasText, { 'buddy.png': texture });
spine._initSkeletonRenderer(textured, JSON_FILE, atlasText, { 'buddy.png': 3 }, 1);
spine._initSkeletonRenderer(textured, JSON_FILE, atlasText, { 'buddy.png': texture }, '1');
spine._initSkeletonRenderer(null, JSON_FILE, atlasText, { 'buddy.png': texture }, 1);
spine._initSkeletonRenderer(texture, JSON_FILE, atlasText, { 'buddy.png': texture }, 1);
console.log('-- end of init failures --');
checkEqual([textured.getSkeleton(), parameters.length], [null, 0], 'failed calls leave the renderer untouched');
spine._initSkeletonRenderer(textured, JSON_FILE, atlasText, { 'buddy.png': texture, 'other.png': texture }, 1);
checkEqual(parameters, [[true, 5, 9729, 9729, 33071, 33071]], 'the page asked its texture for its parameters once');
pass(0);
var words = Array.prototype.slice.call(textured.getMaterialData(), 0, 10);
checkEqual(words.slice(0, 1).concat(words.slice(2, 10)), [2, 5, 770, 771, 6, 5, 770, 1, 6],
           'body (normal) and arm (additive) on the page\'s texture');

// --- SpineAnimation -------------------------------------------------------------
var SA = spine.SpineAnimation;
var a1 = SA.create(), a2 = SA.create();
check(a1 !== a2 && a1 instanceof SA && a1 instanceof spine.Skeleton, 'create makes a new SpineAnimation each time');
var anim = SA.createWithJsonFile(JSON_FILE, ATLAS_FILE);
check(anim instanceof SA && anim.getSkeleton().boneCount === 3, 'createWithJsonFile with two arguments');
checkEqual(anim.getState(), { timeScale: 1, trackCount: 0 }, 'getState');
checkEqual(anim.findAnimation('wave').name, 'wave', 'findAnimation');
checkEqual(anim.findAnimation('wave').timelines, { type: 0 }, 'its first timeline (rotate)');
checkEqual(anim.findAnimation('nope'), null, 'findAnimation of a missing name');

var made = {};
SA.prototype.ctor.call(made, JSON_FILE, ATLAS_FILE);
checkEqual([spine.Skeleton.prototype.getSkeleton.call(made).boneCount,
            SA.prototype.setAnimation.call(made, 0, 'idle', true).trackIndex], [3, 0],
           'ctor on a plain object makes it usable by both classes');

// Listeners: this, arguments, order.
var heard = [];
function listen(kind) {
    return function (entry, event) {
        heard.push({ kind: kind, self: this === anim, count: arguments.length, entry: entry, event: event,
                     name: entry.animation.name });
    };
}
anim.setStartListener(function () { throw new Error('replaced start listener called'); });
anim.setStartListener(listen('start'));
anim.setInterruptListener(listen('interrupt'));
anim.setEndListener(listen('end'));
anim.setDisposeListener(listen('dispose'));
anim.setCompleteListenerNative(listen('complete'));
anim.setEventListener(listen('event'));

var wave = anim.setAnimation(0, 'wave', false);
check(wave instanceof spine.TrackEntry, 'setAnimation gives a TrackEntry');
checkEqual([wave.trackIndex, wave.loop, wave.animation.name, wave.animationEnd], [0, 0, 'wave', 0.5],
           'its properties');
checkEqual([wave.next(), wave.mixingFrom()], [null, null], 'nothing queued, nothing mixed');
check(anim.getCurrent() === wave && anim.getCurrent(0) === wave, 'getCurrent gives the same object');
for (var i = 0; i < 6; i++) pass(0.1);
checkEqual(heard.map(function (h) { return h.kind; }), ['start', 'event', 'event', 'complete'],
           'start, two events, complete (no end: the entry holds its last frame)');
check(heard.every(function (h) { return h.self && h.entry === wave; }), 'this is the animation; the entry is one object');
checkEqual(heard.map(function (h) { return h.count; }), [1, 2, 2, 1], 'the event listener alone gets two arguments');
checkEqual(heard[1].event, { data: { name: 'hello', intValue: 7, floatValue: 0.5, stringValue: 'hi' },
                             time: 0.10000000149011612, intValue: 7, floatValue: 0.5, stringValue: 'hi' },
           'an event with all its values');
checkEqual([heard[2].event.data.name, heard[2].event.stringValue], ['tick', null], 'an event without a string');

heard = [];
var idle = anim.addAnimation(0, 'idle', true);
check(wave.next() === idle, 'addAnimation with three arguments queues after the current entry');
anim.clearTrack();
checkEqual(heard.map(function (h) { return h.kind + ':' + h.name; }),
           ['end:wave', 'dispose:wave', 'dispose:idle'], 'clearTrack() ends track 0; the queued entry is disposed');
checkEqual(anim.getCurrent(), null, 'track 0 is empty');
console.log('-- detached entries --');
checkEqual(wave.trackIndex, undefined, 'a freed entry has no native object');
checkEqual(wave.next(), undefined, 'nor do its functions');
checkEqual(new spine.TrackEntry().loop, undefined, 'nor does one the script made');
console.log('-- end of detached entries --');

// A second entry at the same track: a new object.
var again = anim.setAnimation(0, 'wave', 1);
check(again !== wave && again.loop === 1, 'a new entry, a new object; loop 1 means true');

// A throwing listener is reported once per call and later notifications come.
var errors = [];
this.__errorHandler = function (file, line, message) { errors.push(message); };
var completes = 0;
anim.setCompleteListenerNative(function () { completes++; throw new Error('complete listener failed'); });
for (i = 0; i < 11; i++) pass(0.1);
checkEqual(completes, 2, 'called at each completion of the looping wave');
checkEqual(errors.length, 2, 'each throw reported once');
check(/complete listener failed/.test(errors[0]), 'with its message');
delete this.__errorHandler;

// Removing listeners: null and plain objects; no argument keeps it.
heard = [];
console.log('-- listener failures --');
anim.setEventListener();
console.log('-- end of listener failures --');
pass(0.3);
check(heard.some(function (h) { return h.kind === 'event'; }), 'setEventListener() keeps the listener');
anim.setEventListener(null);
anim.setCompleteListenerNative({});
anim.setStartListener(5);
heard = [];
errors = [];
completes = 0;
for (i = 0; i < 6; i++) pass(0.1);
checkEqual([heard.length, completes], [0, 0], 'null, an object and a number remove listeners');

console.log('-- animation failures --');
checkEqual(anim.setAnimation('0', 'wave', true), undefined, 'a string track index');
checkEqual(anim.setAnimation(0, 'nope', true), null, 'a missing animation');
anim.setAnimationStateData({});
anim.setAnimationStateData();
anim.getCurrent(0, 1);
anim.addAnimation(0, 'idle');
SA.create(1);
console.log('-- end of animation failures --');

// update through the Skeleton prototype runs the animation's own.
var before = anim.getCurrent().trackTime;
spine.Skeleton.prototype.update.call(anim, 0.05);
check(Math.abs(anim.getCurrent().trackTime - before - 0.05) < 1e-6, 'Skeleton.update on an animation advances it');

// Objects made by create survive the end of the frame.
var created = spine.Skeleton.create(JSON_FILE, ATLAS_FILE), createdAnimation = SA.create();
var frames = 0;
this.gameTick = function () {
    if (++frames !== 2)
        return;
    checkEqual(created.getSkeleton().boneCount, 3, 'a created renderer lives past the frame');
    checkEqual(createdAnimation.getTimeScale(), 1, 'and so does a created animation');
    finishTests();
};
