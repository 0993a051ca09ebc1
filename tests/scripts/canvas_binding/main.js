// The canvas classes of "jsb" as the canvas adapter uses them: construction,
// properties, the bitmap callback, text measuring, and the reports of wrong
// calls (checked in expect.txt).
var canvas = new jsb.CanvasRenderingContext2D(64, 32);
checkEqual(canvas._width, 64, 'width from the constructor');
checkEqual(canvas._height, 32, 'height from the constructor');
canvas.fillStyle = '#00ff00';
checkEqual(canvas.fillStyle, '#000', 'fillStyle reads its initial text');
canvas.font = 20;
checkEqual(canvas.font, '20', 'a number font is stored as its text');

var updates = [];
canvas._setCanvasBufferUpdatedCallback(function (data) {
    updates.push({self: this, length: data.length, isBytes: data instanceof Uint8Array});
});
canvas.font = '16px sans-serif';
canvas.fillStyle = '#ff0000';
canvas.fillText('Hello', 2, 20);
check(updates.length >= 2, 'first fillText notifies the blank and the drawn bitmap');
var last = updates[updates.length - 1];
check(last.self === canvas, 'callback this is the canvas');
checkEqual(last.length, 64 * 32 * 4, 'callback gets the whole bitmap');
check(last.isBytes, 'callback gets a Uint8Array');

var size = canvas.measureText('Hello');
check(Number.isInteger(size.width) && Number.isInteger(size.height) && size.width > 0, 'whole-number text size');
checkEqual(canvas.createLinearGradient(0, 0, 10, 10), null, 'gradients are not made');

var count = updates.length;
canvas.fillText('x', 1);
canvas.moveTo('a', 1);
canvas._setCanvasBufferUpdatedCallback(null);
canvas.fillRect(0, 0, 4, 4);
checkEqual(updates.length, count, 'wrong calls and a removed callback notify nothing');

var broken = new jsb.CanvasRenderingContext2D();
checkEqual(broken._width, undefined, 'a canvas without a size has no native object');
finishTests();
