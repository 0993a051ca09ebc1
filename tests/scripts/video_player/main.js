// jsb.VideoPlayer from a script: its functions and their argument checks,
// listeners (replacement, this, no arguments, the link through
// jsb.registerNativeRef), the events of a real one-second movie from the
// game's files and over HTTP, a player collected while it plays, and a
// restart while a movie plays. The peer made video/one-second.ogv in the
// bundle and serves it.
var files = jsb.FileUtils.getInstance();
var port = files.getStringFromFile('server-port.txt');
var movieURL = 'http://127.0.0.1:' + port + '/file/one-second.ogv';
var bootPath = files.getWritablePath() + 'boots.txt';
var boot = (parseInt(files.getStringFromFile(bootPath), 10) || 0) + 1;
files.writeStringToFile(String(boot), bootPath);
console.log('main: boot ' + boot);

var EVENTS = ['play', 'pause', 'stoped', 'ended', 'loadedmetadata', 'click', 'suspend'];

// A listener that logs its event on the player it is called on. It is made
// out of reach of any player: the listener stays rooted while its player
// keeps it, and a player in its scope could never be collected.
function logEvent(name) {
    return function () {
        this.seen.push(name);
        this.when[name] = Date.now();
        if (this.on[name]) this.on[name].call(this);
    };
}

// Calls fn once cond() holds, looking every 20 ms (a wait that never ends
// is ended by its step's time limit).
function when(cond, fn) {
    (function poll() {
        if (cond()) fn();
        else later(20, poll);
    })();
}

// A player whose events are logged by name, with the time of each; `on`
// holds what a test does on an event.
function loggedPlayer() {
    var player = new jsb.VideoPlayer();
    player.seen = [];
    player.when = {};
    player.on = {};
    EVENTS.forEach(function (name) { player.addEventListener(name, logEvent(name)); });
    return player;
}

if (boot === 1) {
    var links = [];
    jsb.registerNativeRef = function (owner, child) { links.push([owner, child]); };

    var proto = jsb.VideoPlayer.prototype;
    ['setFrame', 'play', 'pause', 'setKeepAspectRatioEnabled', 'currentTime', 'setFullScreenEnabled',
     'addEventListener', 'stop', 'setURL', 'isKeepAspectRatioEnabled', 'onPlayEvent', 'duration',
     'setVisible', 'seekTo'].forEach(function (name) {
        check(typeof proto[name] === 'function', 'VideoPlayer has ' + name);
    });

    var p = new jsb.VideoPlayer();
    checkEqual(p.currentTime(), -1, 'currentTime before setURL');
    checkEqual(p.duration(), -1, 'duration before setURL');

    console.log('-- argument lines');
    checkEqual(p.setFrame(1, 2, 3), undefined, 'a short setFrame answers undefined');
    p.setFrame(1, 'two', 3, 4);
    p.seekTo('soon');
    p.play(1);
    Object.create(proto).play();
    proto.play();
    console.log('-- end of argument lines');

    p.setKeepAspectRatioEnabled('yes');
    checkEqual(p.isKeepAspectRatioEnabled(), true, 'a non-empty string is true');
    p.setKeepAspectRatioEnabled(0.5);
    checkEqual(p.isKeepAspectRatioEnabled(), false, '0.5 is false');

    var calls = [];
    p.addEventListener('click', function () { calls.push('first'); });
    p.addEventListener('click', function () { calls.push({ self: this === p, args: arguments.length }); });
    p.onPlayEvent(5);
    p.onPlayEvent(9);
    p.onPlayEvent(-1);
    checkEqual(calls, [{ self: true, args: 0 }], 'only the second click listener runs, on the player, without arguments');
    checkEqual(links.length, 2, 'each listener linked to its player');
    check(links[1][0] === p && typeof links[1][1] === 'function', 'linked as (player, listener)');
    p.addEventListener('ended', 42);
    p.onPlayEvent(3);
    p.addEventListener('pause', function () { throw new Error('listener throws'); });
    p.onPlayEvent(true);
    checkEqual(links.length, 3, 'a number is no listener and is not linked');
    delete jsb.registerNativeRef;
    links = null;

    proto._ctor = function (a, b) { this.ctorArgs = [a, b]; };
    var q = new jsb.VideoPlayer(1, 'x');
    checkEqual(q.ctorArgs, [1, 'x'], '_ctor gets the constructor arguments');
    delete proto._ctor;

    step('a hidden player does not play', function (done) {
        var v = loggedPlayer();
        v.setURL('video/one-second.ogv');
        v.setVisible(0);
        v.play();
        later(400, function () {
            check(v.seen.indexOf('play') < 0, 'no play while hidden');
            done();
        });
    });

    step('a game file plays to its end', function (done) {
        var v = loggedPlayer();
        var started = Date.now();
        stepState = function () {
            return 'events ' + v.seen.join(',') + '; time ' + v.currentTime() + ' of ' + v.duration();
        };
        v.on.ended = function () {
            var order = this.seen.join(',');
            check(/loadedmetadata.*play.*ended/.test(order) || /play.*loadedmetadata.*ended/.test(order),
                  'events of the movie: ' + order);
            check(this.when.ended - started >= 900, 'took about a second: ' + (this.when.ended - started));
            check(Math.abs(this.duration() - 1) < 0.05, 'duration ' + this.duration());
            check(Math.abs(this.currentTime() - this.duration()) < 1e-6, 'at the end');
            done();
        };
        v.setURL('video/one-second.ogv');
        v.setFrame(0, 0, 640, 360);
        v.setVisible('shown');
        v.play();
    });

    step('pause holds, seek moves, over HTTP', function (done) {
        var v = loggedPlayer();
        v.setURL(movieURL);
        v.play();
        when(function () { return v.currentTime() > 0.1; }, function () {
            v.pause();
            check(v.seen.indexOf('pause') >= 0, 'pause event');
            // The pipeline reaches the pause a moment later (much later on
            // a loaded machine, which can also starve a playing movie for a
            // while): the pause holds once the position stays put over a
            // look of 300 ms; one that never does fails at the step's limit.
            (function settle(previous) {
                later(300, function () {
                    var held = v.currentTime();
                    if (Math.abs(held - previous) >= 0.005) return settle(held);
                    v.seekTo(0.9);
                    when(function () { return Math.abs(v.currentTime() - 0.9) < 0.04; }, function () {
                        // It plays on from the seek to the end, never from
                        // further back.
                        var lowest = 2;
                        (function watch() {
                            var t = v.currentTime();
                            if (t >= 0) lowest = Math.min(lowest, t);
                            if (v.seen.indexOf('ended') < 0) later(20, watch);
                        })();
                        v.on.ended = function () {
                            check(lowest > 0.85, 'ended from the seek position (lowest ' + lowest + ')');
                            done();
                        };
                        v.play();
                    });
                });
            })(v.currentTime());
        });
    });

    step('a player collected while it plays', function (done) {
        (function () {
            var v = loggedPlayer();
            v.on.ended = function () { console.log('COLLECTED PLAYER ENDED'); };
            v.setURL('video/one-second.ogv');
            v.play();
        })();
        var rounds = 0;
        (function collect() {
            jsb.garbageCollect();
            if (++rounds < 10) return later(50, collect);
            later(1200, done);
        })();
    });

    step('restart while a movie plays', function () {
        var v = loggedPlayer();
        v.on.play = function () {
            finishTests();
            __restartVM();
        };
        v.on.ended = function () { console.log('OLD CONTEXT ENDED'); };
        v.setURL('video/one-second.ogv');
        v.play();
        restartPlayer = v;
    });
    runSteps();
} else {
    step('the old movie reaches nothing', function (done) { later(1500, done); }, 5000);
    step('a new player plays in the new context', function (done) {
        var v = loggedPlayer();
        v.on.ended = function () {
            check(this.seen.indexOf('play') >= 0, 'played');
            done();
        };
        v.setURL('video/one-second.ogv');
        v.play();
    });
    runSteps();
}
