// Socket.IO 1.x test server on 127.0.0.1, a free port chosen by the system.
// Prints "PORT <n>" once listening; ends when its standard input closes.
//
//   node server.js [--heartbeat PING_TIMEOUT_MS PING_INTERVAL_MS] [--refuse]
//                  [--tls CERT KEY] [--huge-handshake BYTES]
//
// Namespaces "/", "/chat" and "/secure" all echo: the event "echo" comes
// back as "echo" with the same data, a message comes back as a message.
// When a "/chat" client leaves, every "/" client gets the event "left". The
// event "kick" makes the server end that client's endpoint; "flood" with a
// count N sends N "echo" events at once; "args" answers "echo" with the
// number of arguments it came with; "bare" with a name emits the event of
// that name without arguments; "session" answers "echo" with the session
// id; "urls" answers "echo" with the JSON array of every request and
// upgrade URL the server received. "/secure" refuses a client whose
// handshake query has no token=abc123 ("unauthorized").
// --refuse: every handshake is refused.
// --tls: HTTPS with the given PEM certificate and key.
// --huge-handshake: no Socket.IO at all; every request is answered with a
// body of that many bytes that looks like the start of a handshake reply.
'use strict';
const fs = require('fs');
const http = require('http');
const https = require('https');

const args = process.argv.slice(2);
const options = {};
const beat = args.indexOf('--heartbeat');
if (beat >= 0) {
    options.pingTimeout = Number(args[beat + 1]);
    options.pingInterval = Number(args[beat + 2]);
}
if (args.indexOf('--refuse') >= 0) {
    options.allowRequest = (request, callback) => callback(3, false);
}
const tls = args.indexOf('--tls');
const server = tls >= 0
    ? https.createServer({ cert: fs.readFileSync(args[tls + 1]), key: fs.readFileSync(args[tls + 2]) })
    : http.createServer();
const huge = args.indexOf('--huge-handshake');
if (huge >= 0) {
    const body = Buffer.alloc(Number(args[huge + 1]), 'x');
    body.write('97:0{"sid":"a","upgrades":["websocket"],"pingInterval":25000,"pingTimeout":60000}');
    server.on('request', (request, response) => response.end(body));
    server.listen(0, '127.0.0.1', () => process.stdout.write('PORT ' + server.address().port + '\n'));
    process.stdin.on('end', () => process.exit(0));
    process.stdin.resume();
    return;
}
const sio = require('socket.io')(server, options);

const urls = [];
server.on('request', (request) => urls.push(request.url));
server.on('upgrade', (request) => urls.push(request.url));

function echo(socket) {
    socket.on('echo', (data) => socket.emit('echo', data));
    socket.on('args', function () { socket.emit('echo', String(arguments.length)); });
    socket.on('bare', (name) => socket.emit(name));
    socket.on('session', () => socket.emit('echo', socket.conn.id));
    socket.on('urls', () => socket.emit('echo', JSON.stringify(urls)));
    socket.on('message', (data) => socket.send(data));
    socket.on('kick', () => socket.disconnect());
    socket.on('flood', (count) => {
        for (let i = 0; i < Number(count); i++) socket.emit('echo', String(i));
    });
}
sio.of('/').on('connection', echo);
sio.of('/secure').use((socket, next) => {
    next(socket.handshake.query.token === 'abc123' ? undefined : new Error('unauthorized'));
});
sio.of('/secure').on('connection', echo);
sio.of('/chat').on('connection', (socket) => {
    echo(socket);
    socket.on('disconnect', () => sio.of('/').emit('left', '/chat'));
});

server.listen(0, '127.0.0.1', () => process.stdout.write('PORT ' + server.address().port + '\n'));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
