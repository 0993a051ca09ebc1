// XMLHttpRequest as ported web code uses it, against Node's own HTTP server
// with keep-alive (tests/fixtures/network/node_http_server.js), judged by
// what that server parsed: one object opened again after each way a request
// ends, URLs percent-encoded as browsers encode them (the downloader's too),
// header names and values browsers refuse, responses framed two ways, and
// the bodiless POST, the redirects and the Host field.
var files = jsb.FileUtils.getInstance();
var port = files.getStringFromFile('server-port.txt');
var base = 'http://127.0.0.1:' + port;
require('xhr-events.js');

// fn(JSON) of a GET.
function getJson(url, fn) {
    var x = new XMLHttpRequest();
    x.open('GET', url);
    x.onload = function () { fn(JSON.parse(x.responseText)); };
    x.send();
}
// The server's log once found(log) holds.
function whenServerLog(found, done) {
    (function poll() {
        getJson(base + '/log', function (log) {
            if (found(log)) done(log);
            else later(50, poll);
        });
    })();
}
function requestsTo(log, url) {
    return log.filter(function (e) { return e.url === url; });
}
// The values of a header field as the server parsed them (every line of it).
function fieldValues(echo, name) {
    return echo.headers.filter(function (h) { return h[0].toLowerCase() === name.toLowerCase(); })
        .map(function (h) { return h[1]; });
}
function fieldNames(echo) {
    return echo.headers.map(function (h) { return h[0].toLowerCase(); }).sort();
}
function utf8(text) { return unescape(encodeURIComponent(text)); }

// Each way a request ends, then open() for the next call of a small API
// helper: the save goes out as written, with only its own headers.
step('open() after a load, an error, a time-out and an abort starts afresh', function (done) {
    var endings = [
        // name, URL, set up, what open() calls, readyState before open()
        ['load', '/login', function () {}, ['onreadystatechange:1'], 4],
        ['error', '/cut', function () {}, [], 1],
        ['time-out', '/held/timedout', function (xhr) { xhr.timeout = 100; }, ['onreadystatechange:1'], 0],
        ['abort', '/held/aborted', function () {}, ['onreadystatechange:1'], 0]
    ];
    (function next() {
        var e = endings.shift();
        if (!e) return done();
        var xhr = recorded();
        e[2](xhr);
        xhr.open('POST', base + e[1] + '?ending=' + e[0]);
        xhr.setRequestHeader('Content-Type', 'application/json');
        xhr.setRequestHeader('Authorization', 'Bearer t0k3n');
        xhr.send('{"user":"zoe"}');
        // Aborted once the server has it, so that the abort ends an exchange.
        if (e[0] === 'abort') {
            whenServerLog(function (log) { return requestsTo(log, e[1] + '?ending=abort').length; },
                          function () { xhr.abort(); });
        }
        whenLogged(xhr, 'onloadend', function () {
            checkEqual(xhr.readyState, e[4], 'readyState after the ' + e[0]);
            xhr.log = [];
            if (e[0] === 'time-out') xhr.timeout = 0;
            checkEqual(xhr.open('POST', base + '/save?after=' + e[0]), true, 'open after the ' + e[0]);
            checkEqual([xhr.log, xhr.readyState, xhr.status, xhr.statusText, xhr.responseText,
                        xhr.getAllResponseHeaders()], [e[3], 1, 0, '', '', ''], 'afresh after the ' + e[0]);
            xhr.setRequestHeader('Content-Type', 'application/json');
            xhr.send('{"save":1}');
            whenLogged(xhr, 'onloadend', function () {
                var echo = JSON.parse(xhr.responseText);
                checkEqual([xhr.status, echo.method, echo.url, fieldValues(echo, 'Content-Type'),
                            fieldValues(echo, 'Authorization'), echo.body],
                           [200, 'POST', '/save?after=' + e[0], ['application/json'], [], '{"save":1}'],
                           'the save after the ' + e[0]);
                checkEqual(xhr.log.slice(-3), ['onreadystatechange:4', 'onload', 'onloadend'],
                           'the save\'s events after the ' + e[0]);
                getJson(base + '/log', function (log) {
                    // (A time-out may end it before it reached the server.)
                    check(requestsTo(log, e[1] + '?ending=' + e[0]).length <= 1,
                          'the first request was not sent again (' + e[0] + ')');
                    next();
                });
            });
        });
    })();
});

// Browsers end the request under way without an event of its own; its
// connection is closed, and its answer (released afterwards) reaches nobody.
step('open() while a request is under way ends it silently', function (done) {
    var xhr = recorded();
    xhr.open('GET', base + '/held/replaced?id=1');
    xhr.setRequestHeader('X-First', 'yes');
    xhr.send();
    whenServerLog(function (log) { return requestsTo(log, '/held/replaced?id=1').length; }, function (log) {
        var held = requestsTo(log, '/held/replaced?id=1')[0].conn;
        checkEqual(xhr.open('GET', base + '/echo?second'), true, 'open while in flight');
        checkEqual(xhr.log, ['onreadystatechange:1', 'onloadstart'], 'no event for the request ended');
        xhr.send();
        whenLogged(xhr, 'onloadend', function () {
            var echo = JSON.parse(xhr.responseText);
            checkEqual([echo.url, fieldValues(echo, 'X-First')], ['/echo?second', []], 'the second request alone');
            var release = new XMLHttpRequest();
            release.open('GET', base + '/release/replaced');
            release.send();
            whenServerLog(function (log) {
                return log.some(function (e) { return e.conn === held && e.closed; });
            }, function () {
                checkEqual(xhr.log, ['onreadystatechange:1', 'onloadstart', 'onloadstart', 'onreadystatechange:4',
                                     'onload', 'onloadend'], 'the ended request reached nobody');
                done();
            });
        });
    });
});

// The retry of a small API helper, sent from the handler that tells of the
// failure (or the next call, from onload): the ended request's remaining
// events are not called, so they neither end the retry nor undo its state.
step('a handler opens and sends the next request', function (done) {
    var cases = [
        ['onerror', '/cut', function () {}, []],
        ['ontimeout', '/held/retried', function (xhr) { xhr.timeout = 100; }, []],
        ['onload', '/echo?first', function () {}, ['onreadystatechange:4', 'onload', 'onreadystatechange:1']]
    ];
    (function next() {
        var c = cases.shift();
        if (!c) return done();
        var xhr = recorded(), logged = xhr[c[0]];
        c[2](xhr);
        xhr[c[0]] = function () {
            logged.call(this);
            xhr[c[0]] = logged;
            xhr.timeout = 600000;
            xhr.open('GET', base + '/echo?retry-' + c[0]);
            xhr.send();
        };
        xhr.open('GET', base + c[1]);
        xhr.send();
        whenLogged(xhr, 'onloadend', function () {
            checkEqual(xhr.log, ['onreadystatechange:1', 'onloadstart'].concat(c[3].length ? c[3] : [c[0]],
                       ['onloadstart', 'onreadystatechange:4', 'onload', 'onloadend']), 'events of a retry from ' + c[0]);
            checkEqual([xhr.readyState, xhr.status, JSON.parse(xhr.responseText).url], [4, 200, '/echo?retry-' + c[0]],
                       'the retry from ' + c[0] + ' loads');
            next();
        });
    })();
});

step('an open from onloadstart leaves an opened request with no send', function (done) {
    var xhr = recorded();
    xhr.onloadstart = function () {
        xhr.onloadstart = null;
        xhr.open('GET', base + '/echo?reopened');
    };
    xhr.open('GET', base + '/held/reopened');
    xhr.send();
    xhr.log = [];
    xhr.abort();
    checkEqual([xhr.log, xhr.readyState], [[], 1], 'abort calls nothing');
    xhr.send();
    whenLogged(xhr, 'onloadend', function () {
        checkEqual(JSON.parse(xhr.responseText).url, '/echo?reopened', 'the request opened in onloadstart');
        done();
    });
});

step('send() after a refused call never repeats an older request', function (done) {
    var xhr = recorded();
    xhr.open('POST', base + '/login?refused');
    xhr.send('{"user":"zoe"}');
    whenLogged(xhr, 'onloadend', function () {
        xhr.log = [];
        checkEqual(xhr.open('POST'), undefined, 'open with one argument is refused');
        xhr.send('{"save":2}');
        checkEqual([xhr.log, xhr.readyState], [[], 4], 'send() after the refused open does nothing');
        var failed = recorded();
        failed.open('GET', base + '/cut?refused');
        failed.send();
        whenLogged(failed, 'onloadend', function () {
            failed.log = [];
            failed.send();
            checkEqual(failed.log, [], 'send() after an error without open() does nothing');
            var fresh = recorded();
            fresh.send();
            checkEqual(fresh.log, [], 'send() before open() does nothing');
            getJson(base + '/echo?marker', function () {
                getJson(base + '/log', function (log) {
                    checkEqual([requestsTo(log, '/login?refused').length, requestsTo(log, '/cut?refused').length],
                               [1, 1], 'each request went once');
                    done();
                });
            });
        });
    });
});

// [as written, as the server parsed it]
var URLS = [
    ['/q?name=\u73a9\u5bb6\u4e00\u53f7&who=John Smith',
     '/q?name=%E7%8E%A9%E5%AE%B6%E4%B8%80%E5%8F%B7&who=John%20Smith'],
    ['/\u8def\u5f84/a b/c"d<e>^`{}.json?x=1 2&q=\'"', '/%E8%B7%AF%E5%BE%84/a%20b/c%22d%3Ce%3E%5E%60%7B%7D.json?x=1%202&q=%27%22'],
    ['/already%20done/%E7%8E%A9?v=%2F&w=100%', '/already%20done/%E7%8E%A9?v=%2F&w=100%'],
    ['/frag?a=1#top part', '/frag?a=1'],
    ['/tabs\t/and\nbreaks?x=1\r\n', '/tabs/andbreaks?x=1']
];
step('URLs are percent-encoded as browsers encode them', function (done) {
    var index = 0;
    (function next() {
        if (index === URLS.length) return done();
        var u = URLS[index++], xhr = recorded();
        xhr.open('GET', (index === URLS.length ? ' \t' : '') + base + u[0]);
        xhr.send();
        whenLogged(xhr, 'onloadend', function () {
            checkEqual([xhr.status, xhr.status === 200 && JSON.parse(xhr.responseText).url], [200, u[1]],
                       'XMLHttpRequest of ' + JSON.stringify(u[0]));
            next();
        });
    })();
});

step('the downloader encodes a URL the same way', function (done) {
    var downloader = new jsb.Downloader(), ended = 0, u = URLS[1];
    downloader.setOnFileTaskSuccess(function () { ended++; });
    downloader.setOnTaskError(function (task, code, internal, message) {
        check(false, 'download failed: ' + message);
        ended++;
    });
    downloader.createDownloadFileTask(base + u[0] + '&downloader', files.getWritablePath() + 'encoded.json');
    (function poll() {
        if (!ended) return later(20, poll);
        getJson(base + '/log', function (log) {
            checkEqual(requestsTo(log, u[1] + '&downloader').length, 1, 'the downloader\'s request');
            done();
        });
    })();
});

// Each refused call prints its line (expect-lines.txt) and the script goes
// on; the body goes framed by its real length, and the server parses
// exactly the fields that were accepted.
step('header names that are no tokens and values browsers refuse', function (done) {
    var xhr = recorded();
    xhr.open('POST', base + '/echo?fields');
    ['Content-Length;', 'Content-Length\u000b', 'Content-Length\u000c', 'X Game Version', 'X-\u73a9\u5bb6',
     ' X-Lead', 'Host:evil', '', 'X-Tab\t', 'X(Paren)', 'X-Slash/'].forEach(function (name) {
        xhr.setRequestHeader(name, '0');
    });
    [['X-Wide', '\u73a9\u5bb6'], ['X-Nul', 'a\u0000b'], ['X-Split', 'a\r\nX-Injected: yes'],
     ['X-Lf', 'a\nb'], ['X-Above', '\u0100']].forEach(function (field) {
        xhr.setRequestHeader(field[0], field[1]);
    });
    xhr.setRequestHeader('X-Trimmed', ' \t padded  value \r\n');
    xhr.setRequestHeader('X-Inner', 'a\tb');
    xhr.setRequestHeader("X-Token!#$%&'*+-.^_`|~", 'yes');
    xhr.setRequestHeader('Content-Type', 'application/json');
    var body = JSON.stringify({player: 'Zo\u00eb', score: 7});
    xhr.send(body);
    whenLogged(xhr, 'onloadend', function () {
        var echo = JSON.parse(xhr.responseText);
        checkEqual(fieldNames(echo), ['accept', 'accept-encoding', 'content-length', 'content-type', 'host',
                                      'x-inner', "x-token!#$%&'*+-.^_`|~", 'x-trimmed'], 'the fields parsed');
        checkEqual([fieldValues(echo, 'Content-Length'), echo.body, fieldValues(echo, 'X-Trimmed'),
                    fieldValues(echo, 'X-Inner')],
                   [[String(utf8(body).length)], utf8(body), ['padded  value'], ['a\tb']], 'framed and trimmed');
        getJson(base + '/echo?next', function (next) {
            checkEqual(next.url, '/echo?next', 'the next request on its own');
            getJson(base + '/log', function (log) {
                checkEqual(log.filter(function (e) { return e.clientError; }), [], 'nothing the server refused');
                done();
            });
        });
    });
});

// A response whose length cannot be told fails and its connection is closed
// (the server sees it close); the next request is answered on its own, never
// by what followed such a response. One length said twice is one length.
step('responses framed two ways fail and close their connection', function (done) {
    var cases = [
        ['twolengths', false], ['twolengthsreversed', false], ['lengthlist', false],
        ['lengthandchunked', false], ['chunkedandlength', false],
        ['samelengths', true], ['samelengthlist', true]
    ];
    (function next() {
        var c = cases.shift();
        if (!c) return done();
        var xhr = recorded(), url = '/frame/' + c[0];
        xhr.open('GET', base + url);
        xhr.send();
        whenLogged(xhr, 'onloadend', function () {
            if (c[1]) {
                checkEqual([xhr.status, xhr.responseText], [200, 'hello'], c[0] + ' loads');
                return next();
            }
            checkEqual([xhr.log.indexOf('onerror') >= 0, xhr.status, xhr.responseText], [true, 0, ''],
                       c[0] + ' fails');
            whenServerLog(function (log) {
                var conn = requestsTo(log, url)[0].conn;
                return log.some(function (e) { return e.conn === conn && e.closed; });
            }, function () {
                getJson(base + '/echo?after-' + c[0], function (echo) {
                    checkEqual(echo.url, '/echo?after-' + c[0], 'the request after ' + c[0]);
                    next();
                });
            });
        });
    })();
});

step('a POST or PUT without a body says its length is 0', function (done) {
    var methods = ['POST', 'PUT', 'put'];
    (function next() {
        var method = methods.shift();
        if (!method) return done();
        var xhr = recorded();
        xhr.open(method, base + '/echo?bodiless');
        xhr.send();
        whenLogged(xhr, 'onloadend', function () {
            var echo = JSON.parse(xhr.responseText);
            checkEqual([echo.method, fieldValues(echo, 'Content-Length'), fieldValues(echo, 'Content-Type'), echo.body],
                       [method.toUpperCase(), ['0'], [], ''], method + ' without a body');
            next();
        });
    })();
});

// [method, status, what the last request is: method, body, its Content-Type]
step('redirects turn a request into a GET as browsers do, and keep the body otherwise', function (done) {
    var cases = [
        ['POST', 303, 'GET', '', []], ['PUT', 303, 'GET', '', []], ['POST', 302, 'GET', '', []],
        ['PUT', 302, 'PUT', '{"a":1}', ['application/json']], ['POST', 307, 'POST', '{"a":1}', ['application/json']]
    ];
    (function next() {
        var c = cases.shift();
        if (!c) return done();
        var xhr = recorded();
        xhr.open(c[0], base + '/redirect/' + c[1] + '?to=/echo');
        xhr.setRequestHeader('Content-Type', 'application/json');
        xhr.setRequestHeader('X-Kept', 'yes');
        xhr.send('{"a":1}');
        whenLogged(xhr, 'onloadend', function () {
            var echo = JSON.parse(xhr.responseText);
            var length = c[3] ? [String(c[3].length)] : [];
            checkEqual([echo.url, echo.method, echo.body, fieldValues(echo, 'Content-Type'),
                        fieldValues(echo, 'Content-Length'), fieldValues(echo, 'X-Kept')],
                       ['/echo', c[2], c[3], c[4], length, ['yes']], c[0] + ' after ' + c[1]);
            next();
        });
    })();
});

step('a Host the script set goes to its own origin only', function (done) {
    getJson(base + '/ports', function (ports) {
        var other = 'http://127.0.0.1:' + ports.other;
        var cases = [['/echo', 'game.example'], ['/redirect/302?to=/echo', 'game.example'],
                     ['/redirect/302?to=' + other + '/echo', '127.0.0.1:' + ports.other]];
        (function next() {
            var c = cases.shift();
            if (!c) return done();
            var xhr = recorded();
            xhr.open('GET', base + c[0]);
            xhr.setRequestHeader('Host', 'game.example');
            xhr.send();
            whenLogged(xhr, 'onloadend', function () {
                checkEqual(fieldValues(JSON.parse(xhr.responseText), 'Host'), [c[1]], 'Host after ' + c[0]);
                next();
            });
        })();
    });
});

runSteps();
