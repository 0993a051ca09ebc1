// WebSocket test server on 127.0.0.1, a free port chosen by the system.
// Prints "PORT <n>" once listening; ends when its standard input closes.
//
//   node server.js [--tls CERT KEY]
//
// What a connection gets depends on its path:
//   /echo        every message back as it came (text as text, binary as binary)
//   /noproto     echo, and the server picks no subprotocol
//   /greet       sends "hello" at once, then echoes
//   /close       closes with 4001 "bye" after the first message
//   /oversize    a binary frame header announcing 2^40 bytes
//   /badutf8     a text frame holding bytes that are not UTF-8
//   /midframe    half of a binary frame, then the TCP connection ends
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

wss.on('connection', (ws, request) => {
    const path = request.url;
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
    if (path === '/greet') ws.send('hello');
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
