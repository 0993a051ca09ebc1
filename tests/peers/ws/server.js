// WebSocket test server on 127.0.0.1, a free port chosen by the system.
// Prints "PORT <n>" once listening; ends when its standard input closes.
//
//   node server.js [--tls CERT KEY]
//
// What a connection gets depends on its path:
//   /echo        every message back as it came (text as text, binary as binary)
//   /noproto     echo, and the server picks no subprotocol
//   /greet       sends "hello" at once, then echoes
//   /url...      sends the request target as the server received it (any
//                path that starts with /url), then echoes
//   /burst       10,000 text messages "1" to "10000" in one write, then echoes
//   /close       closes with 4001 "bye" after the first message
//   /oversize    a binary frame header announcing 2^40 bytes
//   /badutf8     a text frame holding bytes that are not UTF-8
//   /midframe    half of a binary frame, then the TCP connection ends
//   /flood       1 MiB binary messages for as long as the client takes them
//   /fragments   a text message in 1 KiB fragments that never ends
//   /emptyfragments  a text message in empty fragments that never ends
// Anything else: echo.
'use strict';
const fs = require('fs');
const http = require('http');
const https = require('https');
const { WebSocketServer } = require('ws');

const args = process.argv.slice(2);
let server;
const tls = args.indexOf('--tls');
if (tls >= 0) {
    server = https.createServer({ cert: fs.readFileSync(args[tls + 1]), key: fs.readFileSync(args[tls + 2]) });
} else {
    server = http.createServer();
}

const wss = new WebSocketServer({
    server,
    maxPayload: 64 * 1024 * 1024,
    handleProtocols: (protocols, request) => {
        if (request.url === '/noproto' || protocols.size === 0) return false;
        return protocols.values().next().value;
    },
});

function raw(ws, bytes) {
    ws._socket.write(Buffer.from(bytes));
}

// Writes what make() returns for as long as the connection is open, at the
// pace the client reads it, letting the event loop turn (to read what the
// client says) between bursts.
function stream(ws, make) {
    const socket = ws._socket;
    const pump = () => {
        for (let i = 0; i < 64 && ws.readyState === 1; i++) {
            if (!socket.write(make())) return socket.once('drain', pump);
        }
        if (ws.readyState === 1) setImmediate(pump);
    };
    pump();
}

wss.on('connection', (ws, request) => {
    const path = request.url;
    if (path === '/flood') {
        const message = Buffer.alloc(1 << 20, 7);
        const pump = () => {
            for (let i = 0; i < 8 && ws.readyState === 1 && ws.bufferedAmount < (4 << 20); i++) ws.send(message);
            if (ws.readyState !== 1) return;
            if (ws.bufferedAmount >= (4 << 20)) ws._socket.once('drain', pump);
            else setImmediate(pump);
        };
        pump();
        return;
    }
    if (path === '/fragments' || path === '/emptyfragments') {
        const size = path === '/fragments' ? 1024 : 0;
        raw(ws, [0x01, size === 0 ? 0 : 126].concat(size === 0 ? [] : [size >> 8, size & 255]));
        ws._socket.write(Buffer.alloc(size, 0x61));
        // Continuation frames, many to a write.
        const one = size === 0 ? Buffer.from([0x00, 0x00])
                               : Buffer.concat([Buffer.from([0x00, 126, size >> 8, size & 255]), Buffer.alloc(size, 0x61)]);
        const batch = Buffer.concat(new Array(64).fill(one));
        stream(ws, () => batch);
        return;
    }
    if (path === '/oversize') {
        raw(ws, [0x82, 0x7f, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00]);
        return;
    }
    if (path === '/badutf8') {
        raw(ws, [0x81, 0x03, 0x61, 0xff, 0xfe]);
        return;
    }
    if (path === '/midframe') {
        raw(ws, [0x82, 0x64, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
        setTimeout(() => ws._socket.destroy(), 50);
        return;
    }
    if (path === '/burst') {
        const frames = [];
        for (let i = 1; i <= 10000; i++) {
            const text = Buffer.from(String(i));
            frames.push(Buffer.from([0x81, text.length]), text);
        }
        ws._socket.write(Buffer.concat(frames));
    }
    if (path === '/greet') ws.send('hello');
    if (path.startsWith('/url')) ws.send(path);
    ws.on('message', (data, isBinary) => {
        if (path === '/close') {
            ws.close(4001, 'bye');
            return;
        }
        ws.send(data, { binary: isBinary });
    });
    ws.on('error', () => {});
});

server.listen(0, '127.0.0.1', () => {
    process.stdout.write('PORT ' + server.address().port + '\n');
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
