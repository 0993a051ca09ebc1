// jsb.AudioEngine and jsb.AudioProfile as a game sees them: argument forms
// and their error lines, profiles (script-made and the engine's own),
// preload and finish callbacks, and `end`. The sounds are WAV files the
// script writes into the writable folder first.
var files = jsb.FileUtils.getInstance();
var dir = files.getWritablePath();
var AE = jsb.AudioEngine;

require('audio-sounds.js');
var beep = dir + 'beep.wav', tone = dir + 'tone.wav', fresh = dir + 'fresh.wav';
check(writeToneWav(beep, 0.1, 8000) && writeToneWav(tone, 2.0, 8000) && writeToneWav(fresh, 0.1, 8000), 'sounds written');

// Argument counts: undefined back, one line each.
console.log('audio test: counts');
checkEqual(AE.play2d(), undefined, 'play2d()');
checkEqual(AE.play2d(beep, false, 1, null, 5), undefined, 'play2d with five arguments');
checkEqual(AE.stopAll(1), undefined, 'stopAll(1)');
checkEqual(AE.preload(), undefined, 'preload()');
checkEqual(AE.getProfile(), undefined, 'getProfile()');

// Conversions: a bad volume or profile plays nothing.
console.log('audio test: conversions');
checkEqual(AE.play2d(beep, false, 'loud'), undefined, 'volume as text');
checkEqual(AE.play2d(beep, false, NaN), undefined, 'volume NaN');
checkEqual(AE.play2d(beep, false, 1, {}), undefined, 'plain object as profile');
checkEqual(AE.getPlayingAudioCount(), 0, 'nothing played');
var plain = AE.play2d(tone, false, 1, null);
check(plain >= 0, 'null profile plays');
checkEqual(AE.isLoop(plain), false, 'loop false by default');
checkEqual(AE.getVolume(plain), 1, 'volume 1 by default');
checkEqual(AE.isLoop(AE.play2d(tone, 1)), true, 'loop 1 loops');
checkEqual(AE.isLoop(AE.play2d(tone, 0.5)), false, 'loop 0.5 is cut to 0');
checkEqual(AE.getVolume(AE.play2d(tone, false, 9)), 1, 'volume clamped');
checkEqual(AE.play2d(dir + 'missing.wav'), -1, 'missing file');
checkEqual(AE.getState(plain), 0, 'waiting right after play2d');
AE.stopAll();
checkEqual(AE.getState(plain), -1, 'stopped');

// Profiles.
console.log('audio test: profiles');
var d1 = AE.getDefaultProfile(), d2 = AE.getDefaultProfile();
check(d1 instanceof jsb.AudioProfile && d1 === d2, 'getDefaultProfile gives one object');
d1.maxInstances = 1;
check(AE.play2d(tone) >= 0, 'first under the default limit');
checkEqual(AE.play2d(tone), -1, 'second refused by the default profile');
d1.maxInstances = 0;
AE.stopAll();
var p = new jsb.AudioProfile(3, 4);
checkEqual([p.name, p.maxInstances, p.minDelay], ['', 0, 0], 'constructor arguments reach only _ctor');
p.name = 42;
checkEqual(p.name, '42', 'name from a number');
p.maxInstances = 'x';
checkEqual(p.maxInstances, 0, 'maxInstances keeps its value on a bad one');
p.minDelay = 0.25;
checkEqual(p.minDelay, 0.25, 'minDelay');
jsb.AudioProfile.prototype._ctor = function (name) { this.name = name; };
checkEqual(new jsb.AudioProfile('named').name, 'named', '_ctor runs with the arguments');
delete jsb.AudioProfile.prototype._ctor;
checkEqual(AE.getProfile(7), null, 'no profile "7" yet');
var seven = new jsb.AudioProfile();
seven.name = '7';
seven.maxInstances = 3;
check(AE.play2d(beep, false, 1, seven) >= 0, 'plays with a script profile');
var engineSeven = AE.getProfile(7);
check(engineSeven !== null && engineSeven !== seven, 'the engine keeps its own record');
checkEqual([engineSeven.name, engineSeven.maxInstances], ['7', 3], 'with the values copied');
check(AE.getProfile('7') === engineSeven, 'the same object by name');
// Collected profile objects: a script-made one goes, the engine's records
// stay and get new objects.
seven = null;
engineSeven = null;
d1 = d2 = null;
jsb.garbageCollect();
checkEqual(AE.getProfile('7').maxInstances, 3, 'the engine record outlives its script object');
checkEqual(AE.getDefaultProfile().maxInstances, 0, 'so does the default one');
// An accessor called on an object of another class refuses it.
var nameOf = Object.getOwnPropertyDescriptor(jsb.AudioProfile.prototype, 'name').get;
checkEqual(nameOf.call(jsb.FileUtils.getInstance()), undefined, 'name of a FileUtils');
checkEqual(nameOf.call({}), undefined, 'name of a plain object');
checkEqual(AE.getPlayingAudioCount.call({}), AE.getPlayingAudioCount(), 'statics ignore their this');

// Callbacks.
console.log('audio test: callbacks');
AE.setFinishCallback('x', function () {});
var missing = null;
AE.preload(dir + 'missing.wav', function (ok) { missing = ok; });
checkEqual(missing, false, 'preload of a missing file answers false at once');
var loaded = null;
AE.preload(fresh, function (ok) { loaded = ok; });
AE.preload(fresh, 5);
var finishes = [];
var finishing = AE.play2d(beep);
AE.setFinishCallback(finishing, function (id, path) { finishes.push([id, path, AE.getState(id)]); });
// A finish function is kept while its sound lives and goes with it: what
// each closes over (in a scope of its own) is watched.
var held = {};
function finishHolding(name) {
    var object = {};
    held[name] = new WeakRef(object);
    return function () { return object; };
}
AE.setFinishCallback(AE.play2d(tone, true), finishHolding('kept'));
var gone = AE.play2d(tone);
AE.setFinishCallback(gone, finishHolding('stopped'));
AE.stop(gone);
jsb.garbageCollect(); // the callbacks are held natively

var ticks = 0, doneAt = -1, finished = false, collections = 0;
this.gameTick = function (ms) {
    if (finished)
        return;
    ticks++;
    if (doneAt < 0 && loaded !== null && finishes.length > 0)
        doneAt = ticks;
    if (doneAt < 0 && ms < 60000)
        return;
    if (ticks < doneAt + 10) // one finish only, even frames later
        return;
    // A word left on the machine stack may keep an object through a
    // collection or two: a few more frames and collections overwrite it.
    jsb.garbageCollect();
    if (held.stopped.deref() !== undefined && ++collections < 10)
        return;
    finished = true;
    checkEqual(held.stopped.deref(), undefined, 'a stopped sound lets go of its finish function');
    check(held.kept.deref() !== undefined, 'a playing sound keeps its finish function');
    checkEqual(loaded, true, 'preload of a file answers true');
    checkEqual(finishes, [[finishing, beep, -1]], 'one finish with (id, path), after the record went');
    AE.end();
    checkEqual(AE.getDefaultProfile().maxInstances, 0, 'a fresh default profile after end');
    checkEqual(AE.play2d(beep), 0, 'ids start again after end');
    finishTests();
};
