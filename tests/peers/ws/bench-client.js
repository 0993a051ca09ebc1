// The same measurements as bench_websocket, made by a ws client in Node:
// round trips of one 32-byte text message, then as many messages sent 1,000
// at once and waited for. One warm process does every pass: it opens one
// connection, then runs a pass for each line "N" (the round trips) read from
// its standard input and prints
//   "roundtrip_us <n> pipelined_per_s <n> cpu_us <n> messages <n>"
// where cpu_us is the whole process's user and system time over the pass.
// Ends when its standard input closes.
//
//   node bench-client.js URL
'use strict';
const WebSocket = require('ws');
const readline = require('readline');
const url = process.argv[2];
const payload = 'x'.repeat(32);
const batch = 1000;

const ws = new WebSocket(url);
const waiting = [];
let busy = false;
let open = false;

function next() {
    if (busy || !open || waiting.length === 0) return;
    busy = true;
    runPass(waiting.shift());
}

function runPass(rounds) {
    const cpuStart = process.cpuUsage();
    let left = rounds;
    let start = process.hrtime.bigint();
    let roundTripUs = 0;
    ws.on('message', function roundTrip() {
        if (--left > 0) return ws.send(payload);
        roundTripUs = Number(process.hrtime.bigint() - start) / 1000 / rounds;
        ws.off('message', roundTrip);
        pipelined();
    });
    ws.send(payload);

    function pipelined() {
        const batches = Math.max(1, Math.floor(rounds / batch));
        let batchesLeft = batches;
        let got = 0;
        const pipeStart = process.hrtime.bigint();
        ws.on('message', function counted() {
            if (++got < batch) return;
            got = 0;
            if (--batchesLeft > 0) return sendBatch();
            const seconds = Number(process.hrtime.bigint() - pipeStart) / 1e9;
            const cpu = process.cpuUsage(cpuStart);
            ws.off('message', counted);
            console.log('roundtrip_us ' + roundTripUs.toFixed(2) +
                        ' pipelined_per_s ' + Math.round(batches * batch / seconds) +
                        ' cpu_us ' + (cpu.user + cpu.system) +
                        ' messages ' + (rounds + batches * batch));
            busy = false;
            next();
        });
        sendBatch();
    }
}

function sendBatch() {
    for (let i = 0; i < batch; i++) ws.send(payload);
}

ws.on('open', () => { open = true; next(); });
ws.on('error', (e) => { console.log('error ' + e.message); process.exit(1); });
readline.createInterface({ input: process.stdin }).on('line', (line) => {
    const rounds = Number(line);
    if (rounds > 0) { waiting.push(rounds); next(); }
}).on('close', () => { ws.close(); process.exit(0); });
