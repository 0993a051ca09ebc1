// The same measurements as bench_websocket, made by a ws client in Node:
// round trips of one 32-byte text message, and 1,000 messages sent at once
// and waited for. Prints "roundtrip_us <n>" and "pipelined_per_s <n>".
//
//   node bench-client.js URL [rounds]
'use strict';
const WebSocket = require('ws');
const url = process.argv[2];
const rounds = Number(process.argv[3] || 20000);
const payload = 'x'.repeat(32);
const batch = 1000;

const ws = new WebSocket(url);
ws.on('open', () => {
    let left = rounds;
    let start = process.hrtime.bigint();
    ws.on('message', function roundTrip() {
        if (--left > 0) return ws.send(payload);
        const us = Number(process.hrtime.bigint() - start) / 1000 / rounds;
        console.log('roundtrip_us ' + us.toFixed(2));
        ws.off('message', roundTrip);
        pipelined();
    });
    ws.send(payload);
});

function pipelined() {
    let batches = Math.max(1, Math.floor(rounds / batch));
    let got = 0;
    const start = process.hrtime.bigint();
    ws.on('message', () => {
        if (++got < batch) return;
        got = 0;
        if (--batches > 0) return sendBatch();
        const seconds = Number(process.hrtime.bigint() - start) / 1e9;
        console.log('pipelined_per_s ' + Math.round(Math.max(1, Math.floor(rounds / batch)) * batch / seconds));
        ws.close();
    });
    sendBatch();
}

function sendBatch() {
    for (let i = 0; i < batch; i++) ws.send(payload);
}
