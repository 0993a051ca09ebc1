// Socket.IO 0.9 test server on 127.0.0.1, a free port chosen by the system.
// Prints "PORT <n>" once listening; ends when its standard input closes.
//
//   node server.js [--heartbeat TIMEOUT INTERVAL] [--refuse] [--tls CERT KEY]
//
// Endpoints "/", "/chat" and "/secure" all echo: the event "echo" comes
// back as "echo" with the same data, a message comes back as a message.
// When a "/chat" client leaves, every "/" client gets the event "left". The
// event "kick" makes the server end that client's endpoint; "flood" with a
// count N sends N "echo" events at once; "args" answers "echo" with the
// number of arguments it came with; "bare" with a name emits the event of
// that name without arguments; "session" answers "echo" with the session
// id; "urls" answers "echo" with the JSON array of every request and
// upgrade URL the server received. "/secure" refuses a client whose
// handshake query has no token=abc123 ("unauthorized").
// --refuse: every handshake is refused (HTTP 403).
// --tls: HTTPS with the given PEM certificate and key.
// (socket.io 0.9's own client files test a global named io: no variable of
// that name here.)
'use strict';
const fs = require('fs');
const http = require('http');
const https = require('https');
const sio = require('socket.io');

const args = process.argv.slice(2);
const tls = args.indexOf('--tls');
const server = tls >= 0
    ? https.createServer({ cert: fs.readFileSync(args[tls + 1]), key: fs.readFileSync(args[tls + 2]) })
    : http.createServer();
const manager = sio.listen(server, { log: false });
const beat = args.indexOf('--heartbeat');
if (beat >= 0) {
    manager.set('heartbeat timeout', Number(args[beat + 1]));
    manager.set('heartbeat interval', Number(args[beat + 2]));
}
if (args.indexOf('--refuse') >= 0) {
    manager.set('authorization', (data, accept) => accept(null, false));
}

const urls = [];
server.on('request', (request) => urls.push(request.url));
server.on('upgrade', (request) => urls.push(request.url));

function echo(socket) {
    socket.on('echo', (data) => socket.emit('echo', data));
    socket.on('args', function () { socket.emit('echo', String(arguments.length)); });
    socket.on('bare', (name) => socket.emit(name));
    socket.on('session', () => socket.emit('echo', socket.id));
    socket.on('urls', () => socket.emit('echo', JSON.stringify(urls)));
    socket.on('message', (data) => socket.send(data));
    socket.on('kick', () => socket.disconnect());
    socket.on('flood', (count) => {
        for (let i = 0; i < Number(count); i++) socket.emit('echo', String(i));
    });
}
manager.of('').on('connection', echo);
manager.of('/secure').authorization((data, accept) => accept(null, data.query.token === 'abc123'))
    .on('connection', echo);
manager.of('/chat').on('connection', (socket) => {
    echo(socket);
    socket.on('disconnect', () => manager.of('').emit('left', '/chat'));
});

server.listen(0, '127.0.0.1', () => process.stdout.write('PORT ' + server.address().port + '\n'));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
