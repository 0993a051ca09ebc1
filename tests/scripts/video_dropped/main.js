// Players the script drops: one collected while its movie (with sound)
// plays lets go of its pipeline and threads (the step waits for that, up to
// its time limit; the log says how long it took). The peer made
// video/with-sound.ogv (twenty seconds, with a tone) in the bundle.
var files = jsb.FileUtils.getInstance();
var N = 20;

// The process's threads (listFiles gives "./" and "../" as well).
function threads() {
    return files.listFiles('/proc/self/task/').filter(function (t) { return /\d\/?$/.test(t); }).length;
}

// Calls fn(ms) once cond() holds, looking once a frame; ms is how long it
// took (a wait that never ends is ended by its step's time limit).
function when(cond, fn) {
    var started = Date.now();
    (function poll() {
        if (cond()) fn(Date.now() - started);
        else later(0, poll);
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
    when(function () { return players.every(function (p) { return p.currentTime() > 0.3; }); }, function () {
        peak = threads();
        players = null;
        jsb.garbageCollect();
        // Most of what the players added is gone (the pool keeps a few idle
        // threads for a while). Letting go takes about half a second on a
        // quiet machine.
        var limit = before + (peak - before) / 4;
        when(function () { return threads() <= limit; }, function (ms) {
            console.log('released: ' + before + ' threads before, ' + peak + ' playing, ' + threads() + ' after ' + ms + ' ms');
            check(peak > before, 'the players added threads');
            done();
        });
    });
}, 120000);

runSteps();
