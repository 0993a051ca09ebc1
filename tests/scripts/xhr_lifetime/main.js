// XMLHttpRequest lifetime: an instance the script drops right after send is
// kept until its request ends, collections inside handlers change nothing,
// and a restart with requests in flight (slow, endless, a compression bomb,
// two hundred at once) neither crashes nor lets their responses reach the
// new context, and closes the connections of those still running.
var files = jsb.FileUtils.getInstance();
var port = files.getStringFromFile('server-port.txt');
var base = 'http://127.0.0.1:' + port;
var bootPath = files.getWritablePath() + 'boots.txt';
var boot = (parseInt(files.getStringFromFile(bootPath), 10) || 0) + 1;
files.writeStringToFile(String(boot), bootPath);
console.log('main: boot ' + boot);

// Calls then() once the server's log holds the text.
function whenLogShows(text, pause, then) {
    var log = new XMLHttpRequest();
    log.open('GET', base + '/log');
    log.onload = function () {
        if (this.responseText.indexOf(text) >= 0) return then();
        later(pause, function () { whenLogShows(text, pause, then); });
    };
    log.send();
}

if (boot === 1) {
    step('a dropped instance still loads', function (done) {
        var loaded = false;
        (function () {
            var xhr = new XMLHttpRequest();
            xhr.open('GET', base + '/slow/200?id=dropped');
            xhr.onreadystatechange = function () { jsb.garbageCollect(); };
            xhr.onload = function () {
                jsb.garbageCollect();
                loaded = this.status === 200 && this.responseText === 'slow 200';
            };
            xhr.send();
        })();
        jsb.garbageCollect();
        (function poll() {
            jsb.garbageCollect();
            if (loaded) {
                check(true, 'the dropped instance loaded');
                return done();
            }
            later(20, poll);
        })();
    });

    step('restart with requests in flight', function () {
        function oldHandler() { console.log('OLD CONTEXT CALLED'); }
        // The endless exchange goes first, and the rest only once the
        // server has seen it begin: the next boot waits for the server to
        // see it closed, which a restart before it began would never do.
        var endless = new XMLHttpRequest();
        endless.open('GET', base + '/endless?id=oldendless');
        endless.onload = endless.onloadend = endless.onerror = oldHandler;
        endless.send();
        whenLogShows('["oldendless", "start"', 20, restartWithTheRest);
        function restartWithTheRest() {
            for (var i = 0; i < 4; i++) {
                var xhr = new XMLHttpRequest();
                xhr.open('GET', base + '/slow/' + (300 + 200 * i) + '?id=old' + i);
                ['onload', 'onloadend', 'onerror', 'onreadystatechange', 'ontimeout', 'onabort'].forEach(function (name) {
                    xhr[name] = oldHandler;
                });
                if (i === 1) xhr.timeout = 100;
                xhr.send();
            }
            var bomb = new XMLHttpRequest();
            bomb.open('GET', base + '/gzipbomb');
            bomb.onload = bomb.onloadend = bomb.onerror = oldHandler;
            bomb.send();
            for (var n = 0; n < 200; n++) {
                var many = new XMLHttpRequest();
                many.open('GET', base + '/status/200?n=' + n);
                many.onload = many.onloadend = oldHandler;
                many.send();
            }
            var neverOpened = new XMLHttpRequest();
            neverOpened.onloadend = oldHandler;
            neverOpened.send();
            finishTests();
            __restartVM();
        }
    });
    runSteps();
} else {
    step('the old responses arrive and reach nothing', function (done) {
        later(1500, done);
    }, 5000);
    step('the endless exchange of the old context was closed', function (done) {
        whenLogShows('["oldendless", "closed"', 100, function () {
            check(true, 'the server saw the old exchange close');
            done();
        });
    });
    step('the new context loads', function (done) {
        var xhr = new XMLHttpRequest();
        xhr.open('GET', base + '/status/200');
        xhr.onload = function () {
            checkEqual(this.responseText, 'status 200 page', 'a request of the new context');
            done();
        };
        xhr.send();
    });
    runSteps();
}
