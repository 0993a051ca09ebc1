// Players the script drops: one collected while its movie (with sound)
// plays lets go of its pipeline and threads. The step waits for what the
// runtime says at each stage, never for a position or a time: every movie
// loaded (its "suspend" event; it plays on, as asked), every player
// collected (a weak reference to it cleared: a collection is asked for at
// each look, since the engine's conservative scan of the stack may keep a
// dropped player through a few), then the threads falling (up to its time
// limit; the log says how long that took). The peer made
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

// The players' listener: it refers to none of them (a listener that did
// would keep its player alive).
function loaded() { this.loaded = true; }

var before = threads();

step('collected players let go of their movies at once', function (done) {
    var players = [], refs = [];
    for (var i = 0; i < N; i++) {
        var p = new jsb.VideoPlayer();
        p.setFrame(0, 0, 32, 24);
        p.addEventListener('suspend', loaded);
        p.setURL('video/with-sound.ogv');
        p.play();
        players.push(p);
        refs.push(new WeakRef(p));
    }
    var peak = 0, limit = 0;
    function uncollected() {
        return refs.filter(function (r) { return r.deref() !== undefined; }).length;
    }
    stepState = function () {
        if (players)
            return players.filter(function (q) { return q.loaded; }).length + ' of ' + N + ' movies loaded';
        return uncollected() + ' players not collected, ' + threads() + ' threads (waiting for ' + limit + ')';
    };
    when(function () { return players.every(function (q) { return q.loaded; }); }, function () {
        peak = threads();
        // Most of what the players added goes (the pool keeps a few idle
        // threads for a while).
        limit = before + (peak - before) / 4;
        players = null;
        when(function () {
            jsb.garbageCollect();
            return uncollected() === 0;
        }, function () {
            when(function () { return threads() <= limit; }, function (ms) {
                console.log('released: ' + before + ' threads before, ' + peak + ' playing, ' + threads() + ' after ' + ms + ' ms');
                check(peak > before, 'the players added threads');
                done();
            });
        });
    });
}, 120000);

runSteps();
