// A game that ends while its secure connections are under way. A wss
// connection comes first, so that its network thread is the first user of
// OpenSSL; then XMLHttpRequests, Socket.IO handshakes and remote image
// loads (the process's own downloader) over https are still running when
// the closing line ends the run. The host exits with
// status 0: each network thread stops before OpenSSL's own clean-up at
// exit, which would otherwise free what a handshake under way still uses
// (a crash at exit) and leave the per-thread state of a thread that stopped
// after it unfreed (a leak report in the sanitizer build, which checks for
// leaks at exit).
var fu = jsb.FileUtils.getInstance();
var port = fu.getStringFromFile('server-port.txt');
var authority = fu.getWritablePath() + 'tls/cert.pem';

step('a wss connection to the loopback server ends', function (done) {
    // The server speaks TLS but no WebSocket: the upgrade is refused.
    var ws = new WebSocket('wss://127.0.0.1:' + port + '/echo', [], authority);
    ws.onclose = function () {
        check(true, 'the connection ended');
        done();
    };
});

step('exchanges over https under way as the run ends', function (done) {
    var requests = [];
    for (var i = 0; i < 8; ++i) {
        var xhr = new XMLHttpRequest();
        xhr.open('GET', 'https://127.0.0.1:' + port + '/trickle/60000?' + i);
        xhr.send();
        requests.push(xhr);
    }
    var clients = [0, 1].map(function () {
        return SocketIO.connect('https://127.0.0.1:' + port + '/', {}, authority);
    });
    for (var j = 0; j < 4; ++j)
        jsb.loadImage('https://127.0.0.1:' + port + '/trickle/60000?image' + j, function () {});
    checkEqual(requests.filter(function (r) { return r.readyState === 1; }).length, 8, 'every request sent');
    check(clients.every(function (c) { return !!c; }), 'every client connecting');
    done();
});

runSteps();
