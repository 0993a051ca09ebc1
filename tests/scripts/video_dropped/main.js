// Players the script drops: one collected while its movie (with sound)
// plays lets go of its pipeline and threads within a few frames, not
// seconds later. The peer made
// video/with-sound.ogv (twenty seconds, with a tone) in the bundle.
var files = jsb.FileUtils.getInstance();
var N = 20;

// The process's threads (listFiles gives "./" and "../" as well).
function threads() {
    return files.listFiles('/proc/self/task/').filter(function (t) { return /\d\/?$/.test(t); }).length;
}

// Calls fn(frames) once cond() holds, looking once a frame; frames is how
// many frames it took.
function whenFrames(cond, fn) {
    var frames = 0;
    (function poll() {
        if (cond()) fn(frames);
        else { ++frames; later(0, poll); }
    })();
}

var before = threads();

step('collected players let go of their movies at once', function (done) {
    var players = [];
    for (var i = 0; i < N; i++) {
        var p = new jsb.VideoPlayer();
        p.setFrame(0, 0, 32, 24);
        p.setURL('video/with-sound.ogv');
        p.play();
        players.push(p);
    }
    var peak = 0;
    // Every movie under way, its sound flowing.
    whenFrames(function () { return players.every(function (p) { return p.currentTime() > 0.3; }); }, function () {
        peak = threads();
        players = null;
        jsb.garbageCollect();
        // Most of what the players added is gone (the pool keeps a few idle
        // threads for a while). A player held back by a pause that never
        // settles took five seconds (300 frames); letting go takes about 30,
        // and the bound leaves room for a loaded machine.
        var limit = before + (peak - before) / 4;
        whenFrames(function () { return threads() <= limit; }, function (frames) {
            console.log('released: ' + before + ' threads before, ' + peak + ' playing, ' + threads() + ' after ' + frames + ' frames');
            check(frames <= 240, 'threads released within 240 frames (took ' + frames + ')');
            done();
        });
    });
}, 60000);

runSteps();
