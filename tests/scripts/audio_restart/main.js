// Sounds across a restart of the scripts: a looping sound (with a finish
// callback of the first context) keeps its instance, the old callback is
// never called into the new context, and the new context plays and hears its
// own finish callback (the engine's tick runs again after the restart
// removed every timer). A sound started in the very call that restarts
// (whose start the restart dropped) still reports playing, and sounds of the
// first context that end are reaped before the new one plays anything.
var files = jsb.FileUtils.getInstance();
var dir = files.getWritablePath();
var AE = jsb.AudioEngine;
var countPath = dir + 'boots.txt';
var boot = (parseInt(files.getStringFromFile(countPath), 10) || 0) + 1;
files.writeStringToFile(String(boot), countPath);
console.log('audio restart: boot ' + boot);

require('audio-sounds.js');

var done = false;
if (boot === 1) {
    writeToneWav(dir + 'loop.wav', 0.3, 8000);
    writeToneWav(dir + 'beep.wav', 0.1, 8000);
    var looping = AE.play2d(dir + 'loop.wav', true);
    AE.setFinishCallback(looping, function () { console.log('audio restart: old callback called'); });
    // A short sound whose end falls into the restart.
    AE.setFinishCallback(AE.play2d(dir + 'beep.wav'), function () {});
    this.gameTick = function () {
        if (done || AE.getState(looping) !== 1)
            return;
        done = true;
        AE.setLoop(looping, false); // ends 0.3 s later, in the new context
        // Decoded already: it starts at once, and the restart comes before
        // the engine hears of it.
        var late = AE.play2d(dir + 'loop.wav', true);
        files.writeStringToFile(String(late), dir + 'late.txt');
        __restartVM();
    };
} else {
    var late = parseInt(files.getStringFromFile(dir + 'late.txt'), 10);
    var finished = [];
    var id = -1;
    var startedAt = 0;
    this.gameTick = function (ms) {
        if (done)
            return;
        if (id < 0) {
            // Nothing played yet in this context.
            if ((AE.getState(late) !== 1 || AE.getPlayingAudioCount() !== 1) && ms < 60000)
                return;
            checkEqual(AE.getState(late), 1, 'a sound started as the scripts restarted reports playing');
            checkEqual(AE.getPlayingAudioCount(), 1, 'ended sounds of the first context are reaped');
            AE.stop(late);
            startedAt = ms;
            id = AE.play2d(dir + 'beep.wav');
            AE.setFinishCallback(id, function (audioID, path) { finished.push(path); });
            return;
        }
        if ((finished.length === 0 || AE.getPlayingAudioCount() > 0) && ms < startedAt + 60000)
            return;
        done = true;
        checkEqual(finished, [dir + 'beep.wav'], 'the new context hears its finish callback');
        checkEqual(AE.getPlayingAudioCount(), 0, 'the old sound ended too');
        finishTests();
    };
}
