// Socket.IO 0.9 test server on 127.0.0.1, a free port chosen by the system.
// Prints "PORT <n>" once listening; ends when its standard input closes.
//
//   node server.js [--heartbeat TIMEOUT INTERVAL] [--refuse] [--tls CERT KEY]
//
// Endpoints "/" and "/chat" both echo: the event "echo" comes back as
// "echo" with the same data, a message comes back as a message. When a
// "/chat" client leaves, every "/" client gets the event "left". The event
// "kick" makes the server end that client's endpoint; "flood" with a count
// N sends N "echo" events at once.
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

function echo(socket) {
    socket.on('echo', (data) => socket.emit('echo', data));
    socket.on('message', (data) => socket.send(data));
    socket.on('kick', () => socket.disconnect());
    socket.on('flood', (count) => {
        for (let i = 0; i < Number(count); i++) socket.emit('echo', String(i));
    });
}
manager.of('').on('connection', echo);
manager.of('/chat').on('connection', (socket) => {
    echo(socket);
    socket.on('disconnect', () => manager.of('').emit('left', '/chat'));
});

server.listen(0, '127.0.0.1', () => process.stdout.write('PORT ' + server.address().port + '\n'));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
