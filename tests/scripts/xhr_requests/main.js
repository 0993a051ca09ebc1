// XMLHttpRequest against the loopback fixture server: each row of the state
// table as the sequence of handlers it calls, response types, headers,
// request bodies, time-outs and aborts, refused input, and files of the
// bundle by relative and file: URL.
var port = jsb.FileUtils.getInstance().getStringFromFile('server-port.txt');
var base = 'http://127.0.0.1:' + port;
require('xhr-events.js');

// Calls done once the server's event log holds `event`.
function whenServerLogged(event, done) {
    (function poll() {
        var log = new XMLHttpRequest();
        log.open('GET', base + '/log');
        log.onload = function () {
            if (this.responseText.indexOf(event) >= 0) later(50, done);
            else later(100, poll);
        };
        log.send();
    })();
}
function echoOf(xhr) { return JSON.parse(xhr.responseText); }
function header(echo, name) {
    var found = echo.headers.filter(function (h) { return h[0].toLowerCase() === name.toLowerCase(); });
    return found.length ? found[0][1] : undefined;
}

step('a new request', function (done) {
    var xhr = new XMLHttpRequest();
    checkEqual([xhr.readyState, xhr.status, xhr.responseType, xhr.timeout, xhr.responseXML, xhr.response,
                xhr.statusText, xhr.getAllResponseHeaders(), xhr.__mimeType],
               [0, 0, 'text', 10000, null, '', '', '', 'text'], 'defaults');
    checkEqual(XMLHttpRequest.UNSENT, undefined, 'no constants on the class');
    checkEqual(xhr.withCredentials, undefined, 'withCredentials');
    done();
});

step('open, send, load; then the request stays DONE', function (done) {
    var xhr = recorded();
    checkEqual(xhr.open('GET', base + '/status/200'), true, 'open from UNSENT');
    checkEqual(xhr.open('GET', base + '/status/200'), true, 'open from OPENED');
    xhr.send();
    checkEqual(xhr.readyState, 1, 'OPENED while in flight');
    whenLogged(xhr, 'onloadend', function () {
        checkEqual(xhr.log, ['onreadystatechange:1', 'onloadstart', 'onreadystatechange:4', 'onload', 'onloadend'],
                   'events of a load');
        checkEqual([xhr.status, xhr.statusText, xhr.responseText], [200, 'OK', 'status 200 page'], 'the response');
        xhr.log = [];
        xhr.abort();
        checkEqual(xhr.log, ['onabort', 'onloadend'], 'abort from DONE');
        checkEqual(xhr.readyState, 0, 'UNSENT after abort');
        done();
    });
});

// statusText is the first word of the code's standard phrase (or of its
// class for a code without one), whatever the server wrote.
step('a status outside 200-299 is a load', function (done) {
    var cases = [[404, 'Not'], [501, 'Not'], [499, 'client']];
    (function next() {
        var c = cases.shift();
        if (!c) return done();
        var xhr = recorded();
        xhr.open('GET', base + '/status/' + c[0]);
        xhr.send();
        whenLogged(xhr, 'onloadend', function () {
            checkEqual(xhr.log.indexOf('onerror'), -1, 'no error for a ' + c[0]);
            checkEqual([xhr.status, xhr.statusText, xhr.responseText], [c[0], c[1], 'status ' + c[0] + ' page'],
                       'status, first word of the status text, error page');
            next();
        });
    })();
});

step('a second send while the first is in flight', function (done) {
    var xhr = recorded();
    xhr.open('GET', base + '/slow/100?id=twice');
    xhr.send();
    xhr.send();
    (function poll() {
        if (xhr.log.filter(function (e) { return e === 'onloadend'; }).length < 2) return later(20, poll);
        checkEqual(xhr.log, ['onreadystatechange:1', 'onloadstart', 'onloadstart', 'onreadystatechange:4',
                             'onload', 'onloadend', 'onload', 'onloadend'], 'both responses handled');
        done();
    })();
});

step('a network failure', function (done) {
    var xhr = recorded();
    xhr.open('GET', 'http://127.0.0.1:1/');
    xhr.send();
    whenLogged(xhr, 'onloadend', function () {
        checkEqual(xhr.log, ['onreadystatechange:1', 'onloadstart', 'onerror', 'onloadend'], 'events of a failure');
        checkEqual([xhr.status, xhr.statusText, xhr.readyState], [0, '', 1], 'status 0, still OPENED');
        done();
    });
});

// A connection that closes before the blank line ending the header brought
// no response, whatever its status line said: among the fields, and just
// before the blank line; for small, large and unannounced bodies, and for a
// POST.
step('a response cut inside its header is a failure', function (done) {
    var cases = [];
    [20, 100, 190, -2].forEach(function (cut) {
        cases.push(['GET', cut, '1024'], ['GET', cut, '52428800'], ['POST', cut, '1048576'], ['GET', cut, '']);
    });
    (function next() {
        var c = cases.shift();
        if (!c) return done();
        var xhr = recorded();
        xhr.open(c[0], base + '/cutheaders/' + c[1] + '?length=' + c[2]);
        if (c[0] === 'POST') xhr.send('body');
        else xhr.send();
        whenLogged(xhr, 'onloadend', function () {
            var what = c.join(' ');
            checkEqual(xhr.log, ['onreadystatechange:1', 'onloadstart', 'onerror', 'onloadend'], 'events: ' + what);
            checkEqual([xhr.status, xhr.statusText, xhr.readyState, xhr.responseText], [0, '', 1, ''],
                       'no response: ' + what);
            next();
        });
    })();
});

// The server answers long after the time-out (a stall of this process
// shorter than that cannot let the response in first), and the late answer
// is waited for in the server's log.
// The ready state each handler of a time-out and an abort sees.
function statesSeen(xhr, names) {
    var seen = [];
    names.forEach(function (name) {
        var logged = xhr[name];
        xhr[name] = function () {
            seen.push(name + ':' + xhr.readyState);
            logged.call(this);
        };
    });
    return seen;
}

step('time-out before the response, the late response, then abort', function (done) {
    var xhr = recorded();
    var seen = statesSeen(xhr, ['ontimeout', 'onabort', 'onloadend']);
    xhr.timeout = 150;
    checkEqual(xhr.timeout, 2150, 'the network time-out is two seconds longer');
    // The server answers only once the time-out has come, however slow the
    // machine.
    xhr.open('GET', base + '/held/late?id=late');
    xhr.send();
    whenLogged(xhr, 'onloadend', function () {
        checkEqual(xhr.log, ['onreadystatechange:1', 'onloadstart', 'ontimeout', 'onloadend'], 'events of a time-out');
        checkEqual(xhr.readyState, 0, 'UNSENT after the time-out');
        checkEqual(seen, ['ontimeout:1', 'onloadend:0'], 'OPENED in ontimeout, UNSENT from onloadend on');
        var release = new XMLHttpRequest();
        release.open('GET', base + '/release/late');
        release.send();
        whenServerLogged('["late", "end"', function () {
            checkEqual(xhr.log.length, 4, 'the late response calls nothing');
            checkEqual(xhr.status, 0, 'and stores nothing');
            xhr.log = [];
            xhr.abort();
            checkEqual(xhr.log, ['onreadystatechange:4', 'onabort', 'onloadend'], 'abort after the time-out');
            checkEqual(xhr.readyState, 0, 'UNSENT again');
            checkEqual(seen.slice(2), ['onabort:4', 'onloadend:4'], 'DONE in the abort\'s handlers');
            done();
        });
    });
});

step('abort in flight; then the object is opened and sent again', function (done) {
    var xhr = recorded();
    xhr.abort();
    checkEqual(xhr.log, [], 'abort without a send calls nothing');
    xhr.open('POST', base + '/slow/300?id=aborted');
    xhr.setRequestHeader('X-Kept', 'yes');
    xhr.send('first body');
    xhr.abort();
    checkEqual(xhr.log, ['onreadystatechange:1', 'onloadstart', 'onreadystatechange:4', 'onabort', 'onloadend'],
               'events of an abort');
    later(500, function () {
        checkEqual(xhr.log.length, 5, 'the aborted response calls nothing');
        xhr.log = [];
        // Open starts afresh: the headers of the earlier request are gone,
        // and so is its body (the abort ended it), so a send without one
        // sends none.
        xhr.open('POST', base + '/echo');
        xhr.send();
        whenLogged(xhr, 'onloadend', function () {
            var echo = echoOf(xhr);
            checkEqual([echo.method, header(echo, 'X-Kept'), echo.body], ['POST', undefined, ''], 'sent again');
            done();
        });
    });
});

step('a send ended by abort or time-out never answers the next request', function (done) {
    // The ended exchange answers while the next one is still running; the
    // abort also disarms its send's time-out, which would fire in the next.
    var endings = [
        ['abort', function (xhr) { xhr.timeout = 100; }],
        ['time-out', function (xhr) { xhr.timeout = 60; }]
    ];
    var index = 0;
    (function nextEnding() {
        if (index === endings.length) return done();
        var e = endings[index++];
        var xhr = recorded();
        e[1](xhr);
        xhr.open('GET', base + '/slow/200?id=ended-' + e[0]);
        xhr.send();
        if (e[0] === 'abort') xhr.abort();
        whenLogged(xhr, 'onloadend', function () {
            xhr.log = [];
            xhr.timeout = 0;
            xhr.open('GET', base + '/slow/700?id=next-' + e[0]);
            xhr.send();
            whenLogged(xhr, 'onloadend', function () {
                checkEqual([xhr.log, xhr.responseText],
                           [['onreadystatechange:1', 'onloadstart', 'onreadystatechange:4', 'onload', 'onloadend'],
                            'slow 700'], 'after ' + e[0]);
                nextEnding();
            });
        });
    })();
});

step('handlers set after send are called', function (done) {
    var xhr = new XMLHttpRequest();
    xhr.open('GET', base + '/status/200');
    xhr.send();
    xhr.onload = function () {
        checkEqual(this.status, 200, 'late handler');
        done();
    };
});

step('request headers: joined, and refused with CR, LF or NUL', function (done) {
    var xhr = recorded();
    xhr.open('GET', base + '/echo');
    xhr.setRequestHeader('X-Twice', 'a');
    xhr.setRequestHeader('X-Twice', 'b');
    xhr.setRequestHeader('X-Evil', 'a\r\nX-Injected: yes');
    xhr.setRequestHeader('X-Split\nX-Injected', 'yes');
    xhr.setRequestHeader('X-Null', 'a\u0000b');
    xhr.setRequestHeader('X-Number', 42);
    xhr.setRequestHeader('X-Empty', '');
    xhr.send();
    whenLogged(xhr, 'onloadend', function () {
        var echo = echoOf(xhr);
        checkEqual(header(echo, 'X-Twice'), 'a,b', 'one header, values joined');
        checkEqual(header(echo, 'X-Number'), '42', 'values as text');
        checkEqual(header(echo, 'X-Empty'), '', 'an empty value is sent too');
        checkEqual([header(echo, 'X-Evil'), header(echo, 'X-Injected'), header(echo, 'X-Null')],
                   [undefined, undefined, undefined], 'nothing injected');
        done();
    });
});

// A body goes framed by its real length whatever the script sets: ported web
// code's Content-Length counted in UTF-16 units (short of the UTF-8 bytes),
// one far too short, one too long, and the other fields that frame a body or
// keep the connection are never sent (each setRequestHeader prints "Refused
// to set unsafe header"). The server reads each body whole by its real
// length and nothing of one as another request on the kept-alive connection.
// A body without a Content-Type set goes as a form, as the platform sends it.
step('a body is framed by its real length', function (done) {
    var save = JSON.stringify({player: 'Zo\u00eb', note: 'd\u00e9j\u00e0 vu \u2713 \ud83d\ude00', score: 72});
    var kilo = new Array(1001).join('k');
    var cases = [
        ['POST', 'Content-Length', String(save.length), save],
        ['POST', 'content-length', '10', kilo],
        ['PUT', 'CONTENT-LENGTH ', '5000', kilo],
        ['GET', 'Content-Length', '10', null],
        ['POST', 'Transfer-Encoding', 'chunked', kilo],
        ['POST', 'Connection', 'close', save],
        ['POST', 'Keep-Alive', 'timeout=1, max=1', save],
        ['POST', 'Expect', '100-continue', kilo],
        ['POST', 'TE', 'trailers', save],
        ['POST', 'Trailer', 'X-Checksum', save],
        ['POST', 'Upgrade', 'websocket', save]
    ];
    function utf8(text) { return unescape(encodeURIComponent(text)); }
    var index = 0;
    (function nextCase() {
        if (index === cases.length) return checkNoStray();
        var c = cases[index], xhr = recorded();
        xhr.open(c[0], base + '/echo?framed=' + index);
        xhr.setRequestHeader(c[1], c[2]);
        xhr.send(c[3]);
        whenLogged(xhr, 'onloadend', function () {
            var echo = xhr.status === 200 ? echoOf(xhr) : {headers: [], body: null};
            var body = c[3] === null ? '' : utf8(c[3]);
            var length = c[3] === null ? undefined : String(body.length);
            checkEqual([xhr.status, echo.method, echo.body === body, header(echo, c[1].trim())],
                       [200, c[0], true, c[1].trim().toLowerCase() === 'content-length' ? length : undefined],
                       c[0] + ' with ' + c[1] + ': ' + c[2]);
            if (index === 0)
                checkEqual(header(echo, 'Content-Type'), 'application/x-www-form-urlencoded', 'the default type');
            index++;
            nextCase();
        });
    })();
    function checkNoStray() {
        var log = new XMLHttpRequest();
        log.open('GET', base + '/log');
        log.onload = function () {
            var strays = JSON.parse(log.responseText).filter(function (e) { return e[0] === 'stray'; });
            checkEqual(strays.map(function (e) { return e[1]; }), [], 'no request read out of another');
            done();
        };
        log.send();
    }
});

step('response headers', function (done) {
    var xhr = recorded();
    xhr.open('GET', base + '/headers');
    xhr.send();
    whenLogged(xhr, 'onloadend', function () {
        checkEqual(xhr.getResponseHeader('CONTENT-type'), 'text/plain', 'any case of the name');
        checkEqual(xhr.getResponseHeader('X-Missing'), '', 'absent');
        var all = xhr.getAllResponseHeaders();
        check(all.indexOf('content-type: text/plain\n') >= 0, 'lower-case names: ' + all);
        check(all.indexOf('x-dup: a, b\n') >= 0, 'repeated fields joined: ' + all);
        checkEqual(xhr.__mimeType, 'text/plain', 'the MIME type from the response');
        xhr.overrideMimeType('text/x-game');
        xhr.overrideMimeType(7);
        checkEqual(xhr.__mimeType, 'text/x-game', 'the override');
        done();
    });
});

// Every view of a buffer sends the bytes it views (a DataView too, with its
// offset and length), a resizable buffer its bytes at the call, and a
// detached buffer (or a view of one) no bytes, as browsers do.
function detached(buffer) { buffer.transfer(); return buffer; }
function viewOfDetached() { var buffer = new Uint8Array([7, 7]).buffer, view = new DataView(buffer); buffer.transfer(); return view; }
step('bodies: text, ArrayBuffer, typed array view, DataView; methods', function (done) {
    var abc = new Uint8Array([1, 2, 65, 66, 67, 3]).buffer;
    var resizable = new ArrayBuffer(2, {maxByteLength: 8});
    new Uint8Array(resizable).set([72, 73]);
    var cases = [
        ['POST', 'h\u00e9llo', 'h\u00c3\u00a9llo'],                      // UTF-8 bytes, echoed as latin-1
        ['post', new Uint8Array([0, 1, 255]).buffer, '\u0000\u0001\u00ff'],
        ['PUT', new Uint8Array([9, 8, 7, 6, 5]).subarray(1, 3), '\u0008\u0007'],
        ['Put', new Int16Array([0x4142]), 'BA'],
        ['POST', new DataView(abc, 2, 3), 'ABC'],
        ['POST', new DataView(abc, 5), '\u0003'],
        ['POST', new DataView(abc), '\u0001\u0002ABC\u0003'],
        ['POST', new BigInt64Array([0x4241n]), 'AB\u0000\u0000\u0000\u0000\u0000\u0000'],
        ['POST', resizable, 'HI'],
        ['POST', detached(new ArrayBuffer(4)), ''],
        ['POST', viewOfDetached(), ''],
        ['DELETE', 'ignored', ''],
        ['PATCH', 'ignored', ''],
        ['get', 'ignored', '']
    ];
    var expectedMethods = ['POST', 'POST', 'PUT', 'PUT', 'POST', 'POST', 'POST', 'POST', 'POST', 'POST', 'POST',
                           'DELETE', 'PATCH', 'GET'];
    var index = 0;
    (function nextCase() {
        if (index === cases.length) return done();
        var c = cases[index];
        var xhr = recorded();
        xhr.open(c[0], base + '/echo');
        xhr.send(c[1]);
        whenLogged(xhr, 'onloadend', function () {
            var echo = echoOf(xhr);
            checkEqual([echo.method, echo.body], [expectedMethods[index], c[2]], 'send with ' + c[0]);
            index++;
            nextCase();
        });
    })();
});

step('a body is its bytes at send; each send keeps its own body', function (done) {
    var bytes = new Uint8Array(70000);
    for (var i = 0; i < bytes.length; i++) bytes[i] = 65 + i % 26;
    var first = new XMLHttpRequest(), second = recorded(), firstBodies = [];
    first.open('POST', base + '/echo');
    first.send(bytes.subarray(0, 26));
    bytes.fill(48);                                           // after the send: not sent
    second.open('PUT', base + '/echo');
    second.send(bytes.buffer);
    first.send(new Uint8Array([49, 50]));                     // a new body while the first is in flight
    first.onload = function () { firstBodies.push(echoOf(first).body); };
    whenLogged(second, 'onloadend', function () {
        (function poll() {
            if (firstBodies.length < 2) return later(20, poll);
            var echo = echoOf(second).body;
            checkEqual([firstBodies.sort(), echo.length, echo.replace(/0/g, '')],
                       [['12', 'ABCDEFGHIJKLMNOPQRSTUVWXYZ'], 70000, ''], 'bodies as they were at each send');
            done();
        })();
    });
});

// A body it cannot send (a boolean, a number, an object that is no buffer:
// a Blob-like one, a function) sends nothing but still ends the request, as
// a network error: nothing is left waiting for onloadend.
// Large bodies (from 1 MiB) are copied into blocks made ready ahead or left
// by earlier bodies: each is still its own bytes at its send, whatever its
// length and whatever went before.
step('large bodies are their bytes at send, one after another', function (done) {
    var letters = new Uint8Array(2621440 + 13), round = 0;
    (function next() {
        if (round === 4) return done();
        var shift = round % 2 ? 7 : 0, r = round;
        for (var i = 0; i < letters.length; i++) letters[i] = 65 + (i + r) % 26;
        var body = letters.subarray(shift), xhr = new XMLHttpRequest();
        xhr.open('POST', base + '/echo');
        xhr.send(body);
        letters.fill(48);                                     // after the send: not sent
        xhr.onload = function () {
            var echo = echoOf(xhr).body, wrong = 0;
            for (var i = 0; i < echo.length; i++) if (echo.charCodeAt(i) !== 65 + (i + shift + r) % 26) wrong++;
            checkEqual([echo.length, wrong], [body.length, 0], 'large body ' + r);
            round++;
            next();
        };
    })();
});

step('refused sends and methods', function (done) {
    var bodies = [true, 5, {}, {size: 2, type: 'text/plain', arrayBuffer: function () {}}, function () {}];
    var index = 0;
    (function nextBody() {
        if (index === bodies.length) return checkMethods();
        var xhr = recorded();
        xhr.open('POST', base + '/echo');
        xhr.send(bodies[index]);
        checkEqual(xhr.log, ['onreadystatechange:1', 'onloadstart'], 'refused body ' + index + ' starts');
        whenLogged(xhr, 'onloadend', function () {
            checkEqual(xhr.log, ['onreadystatechange:1', 'onloadstart', 'onerror', 'onloadend'],
                       'refused body ' + index + ' ends as a network error');
            checkEqual([xhr.readyState, xhr.status, xhr.responseText], [1, 0, ''], 'nothing came');
            index++;
            nextBody();
        });
    })();
    function checkMethods() {
        checkEqual(new XMLHttpRequest().open('GET'), undefined, 'open needs two arguments');
        checkEqual(new XMLHttpRequest().getResponseHeader(), undefined, 'getResponseHeader needs a name');
        var bad = recorded();
        bad.open('GET X', base + '/echo');
        bad.send();
        whenLogged(bad, 'onloadend', function () {
            check(bad.log.indexOf('onerror') >= 0, 'a method that is no token fails');
            done();
        });
    }
});

step('response types', function (done) {
    var types = [
        ['/json', 'json', function (xhr) {
            checkEqual(xhr.response, { name: 'fixture', list: [1, 2, 3] }, 'parsed');
            check(xhr.response !== xhr.response, 'parsed again on every read');
            checkEqual(xhr.responseText, '{"name": "fixture", "list": [1, 2, 3]}', 'text kept');
        }],
        ['/badjson', 'json', function (xhr) { checkEqual(xhr.response, null, 'bad JSON gives null'); }],
        ['/bytes', 'arraybuffer', function (xhr) {
            var bytes = Array.prototype.slice.call(new Uint8Array(xhr.response));
            checkEqual(bytes, [0, 1, 0x7f, 0x80, 0xfe, 0xff, 0, 0x41], 'exact bytes');
            check(xhr.response === xhr.response, 'one buffer over the received bytes');
            checkEqual(xhr.responseText, '', 'no text');
        }],
        ['/status/204', 'arraybuffer', function (xhr) { checkEqual(xhr.response.byteLength, 0, 'empty body'); }],
        ['/bytes', 'document', function (xhr) {
            checkEqual(xhr.responseType, undefined, 'document reads as undefined');
            checkEqual(xhr.response, undefined, 'no document response');
        }]
    ];
    var index = 0;
    (function nextType() {
        if (index === types.length) return done();
        var t = types[index++];
        var xhr = recorded();
        xhr.responseType = t[1];
        xhr.open('GET', base + t[0]);
        if (t[1] !== 'text') checkEqual(xhr.response, null, 'null before DONE');
        xhr.send();
        whenLogged(xhr, 'onloadend', function () {
            t[2](xhr);
            nextType();
        });
    })();
});

step('setters refuse bad values', function (done) {
    var xhr = new XMLHttpRequest();
    xhr.responseType = 'json';
    xhr.responseType = 'blob';
    checkEqual(xhr.responseType, 'json', 'blob refused, type kept');
    xhr.timeout = 'soon';
    checkEqual(xhr.timeout, 10000, 'a timeout that is no number is refused');
    xhr.timeout = 20;
    checkEqual(xhr.timeout, 2020, 'a small timeout is applied');
    done();
});

step('methods and accessors on a wrong this', function (done) {
    var proto = XMLHttpRequest.prototype;
    var strangers = [{}, new jsb.CanvasRenderingContext2D(4, 4), proto];
    strangers.forEach(function (other, i) {
        checkEqual(proto.open.call(other, 'GET', base + '/status/200'), undefined, 'open on stranger ' + i);
        proto.send.call(other);
        proto.setRequestHeader.call(other, 'a', 'b');
        checkEqual(Object.getOwnPropertyDescriptor(proto, 'readyState').get.call(other), undefined,
                   'readyState of stranger ' + i);
    });
    var xhr = new XMLHttpRequest();
    checkEqual(xhr.readyState, 0, 'a real instance is untouched');
    done();
});

step('files of the bundle', function (done) {
    var urls = [
        ['data/config.json?v=3', 200, '{"level": 3, "name": "bundle file"}\n'],
        [12345, 200, 'file named by a number'],
        ['data/missing.json', 0, ''],
        ['../main.js', 0, ''],
        ['file:///etc/passwd', 0, ''],
        ['ftp://127.0.0.1/x', 0, '']
    ];
    var index = 0;
    (function nextUrl() {
        if (index === urls.length) return done();
        var u = urls[index++];
        var xhr = recorded();
        xhr.open('GET', u[0]);
        xhr.send();
        whenLogged(xhr, 'onloadend', function () {
            checkEqual([xhr.status, xhr.responseText], [u[1], u[2]], 'load of ' + u[0]);
            nextUrl();
        });
    })();
});

runSteps();
