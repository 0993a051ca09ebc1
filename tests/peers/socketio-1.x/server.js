// Socket.IO 1.x test server on 127.0.0.1, a free port chosen by the system.
// Prints "PORT <n>" once listening; ends when its standard input closes.
//
//   node server.js [--heartbeat PING_TIMEOUT_MS PING_INTERVAL_MS] [--refuse]
//
// Namespaces "/" and "/chat" both echo: the event "echo" comes back as
// "echo" with the same data, a message comes back as a message. When a
// "/chat" client leaves, every "/" client gets the event "left". The event
// "kick" makes the server end that client's endpoint.
// --refuse: every handshake is refused.
'use strict';
const http = require('http');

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
const server = http.createServer();
const sio = require('socket.io')(server, options);

function echo(socket) {
    socket.on('echo', (data) => socket.emit('echo', data));
    socket.on('message', (data) => socket.send(data));
    socket.on('kick', () => socket.disconnect());
}
sio.of('/').on('connection', echo);
sio.of('/chat').on('connection', (socket) => {
    echo(socket);
    socket.on('disconnect', () => sio.of('/').emit('left', '/chat'));
});

server.listen(0, '127.0.0.1', () => process.stdout.write('PORT ' + server.address().port + '\n'));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
