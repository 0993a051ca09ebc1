// A sound through the host's moves to the background and back: in the
// background it stops where it is (its time holds, its state to the script
// stays "playing"), in the foreground it goes on. The driver sends the
// commands when the lines below say so. That the time holds is looked at
// over a few frames (it must not move); that it moves on again is waited
// for, up to 60 s: a starved machine feeds the device late.
var files = jsb.FileUtils.getInstance();
var AE = jsb.AudioEngine;
var path = files.getWritablePath() + 'long.wav';

require('audio-sounds.js');
writeToneWav(path, 30, 8000);

var id = AE.play2d(path);
var ticks = 0, phase = 'starting', hiddenAt = 0, shownAt = -1, held = 0, now = 0;
jsb.onHide = function () { phase = 'hidden'; hiddenAt = ticks; };
jsb.onShow = function () { phase = 'shown'; shownAt = -1; };
this.gameTick = function (ms) {
    ticks++;
    now = ms;
    if (phase === 'starting' && AE.getState(id) === 1 && AE.getCurrentTime(id) > 0.1) {
        phase = 'playing';
        console.log('audio host: playing');
    } else if (phase === 'starting' && ticks % 300 === 0) {
        // What a start that never comes looks like, for the log.
        console.log('audio host: still starting at tick ' + ticks + ': state ' + AE.getState(id) +
                    ', time ' + AE.getCurrentTime(id));
    } else if (phase === 'hidden' && ticks === hiddenAt + 6) {
        held = AE.getCurrentTime(id);
    } else if (phase === 'hidden' && ticks === hiddenAt + 30) {
        checkEqual(AE.getCurrentTime(id), held, 'the time holds in the background');
        checkEqual(AE.getState(id), 1, 'the sound still counts as playing');
        phase = 'held';
        console.log('audio host: held');
    } else if (phase === 'shown') {
        if (shownAt < 0)
            shownAt = now;
        var moved = AE.getCurrentTime(id) > held + 0.1;
        if (!moved && now - shownAt < 60000)
            return;
        check(moved, 'the time moves on in the foreground');
        phase = 'done';
        finishTests();
        console.log('audio host: resumed');
    }
};
