// Canvas text in the family a game names, and a line redrawn every frame.
// Fonts: the host sees only DejaVu Sans Mono and DejaVu Sans, with
// "monospace", "sans-serif" and "serif" defined as a desktop defines them and
// an unknown family falling back to sans-serif (env); the multi-word family
// "Game Font Xy", which "serif" names, is loaded at run time. Each font text is judged by the
// width it measures against the unquoted family name and the fallback.
var TEXT = 'Wide Ilm 0123';
var probe = new jsb.CanvasRenderingContext2D(64, 64);
function widthIn(font) {
    probe.font = font;
    return probe.measureText(TEXT).width;
}

var fallback = widthIn('20px NoSuchFamily');
var mono = widthIn('20px DejaVuSansMono');
// "serif" names the family loaded below: until then it is the fallback.
checkEqual(widthIn('20px serif'), fallback, 'serif before its family is loaded');
checkEqual(jsb.loadFont('GameFont', "url('GameFontXy.ttf')"), 'Game Font Xy', 'loadFont answers the family');
var game = widthIn('20px GameFont');
check(mono !== fallback && game !== fallback && game !== mono, 'the three fonts measure apart: ' + [mono, game, fallback]);

[
    ['20px "DejaVu Sans Mono"', mono],
    ["20px 'DejaVu Sans Mono'", mono],
    ['20px DejaVu Sans Mono', mono],
    ['20px   DejaVu   Sans Mono , serif', mono],
    ['20px Game Font Xy', game],
    ['20px "Game Font Xy"', game],
    ["italic 600 20px 'Game Font Xy', serif", game],
    ['20px "GameFont"', game],
    ["bold 20px 'GameFont'", game],
    ['20px monospace', mono],
    ['20px "monospace"', mono],
    ['20px sans-serif', fallback],
    ['20px serif', game],
    ['20px ""', widthIn('30px NoSuchFamily')],  // no family: the defaults, Arial 30
].forEach(function (c) {
    checkEqual(widthIn(c[0]), c[1], 'width in ' + c[0]);
});

// A 100-segment line redrawn each frame at a row of its own: the bitmap
// holds that frame's line alone, at frame 300 as at frame 10.
var W = 200, H = 100, FRAMES = 300;
var canvas = new jsb.CanvasRenderingContext2D(W, H);
var bitmap = null;
canvas._setCanvasBufferUpdatedCallback(function (bytes) { bitmap = bytes; });
canvas.strokeStyle = '#ffffff';
canvas.lineWidth = 2;

function rowOf(frame) { return 5 + (frame * 7) % 90; }

function drawLine(frame) {
    var y = rowOf(frame);
    canvas.clearRect(0, 0, W, H);
    canvas.save();
    canvas.beginPath();
    canvas.moveTo(0, y);
    for (var i = 1; i <= 100; i++) {
        canvas.lineTo(i * 2, y);
    }
    canvas.stroke();
    canvas.restore();
}

// The rows with any ink, as [first, last]; null for a blank bitmap.
function inkedRows(bytes) {
    var first = -1, last = -1;
    for (var row = 0; row < H; row++) {
        for (var x = 0; x < W; x++) {
            if (bytes[(row * W + x) * 4 + 3] !== 0) {
                if (first < 0) first = row;
                last = row;
                break;
            }
        }
    }
    return first < 0 ? null : [first, last];
}

var frame = 0, strayFrames = [], ended = false;
var rowsAt = {};
this.gameTick = function () {
    if (ended) return;
    frame++;
    drawLine(frame);
    var y = rowOf(frame), rows = bitmap && inkedRows(bitmap);
    // A 2-pixel line on row y inks rows y - 1 and y.
    if (!rows || rows[0] !== y - 1 || rows[1] !== y) {
        strayFrames.push(frame + ': ' + JSON.stringify(rows) + ' for ' + y);
    }
    if (frame === 10 || frame === FRAMES) {
        rowsAt[frame] = rows && rows[1] - rows[0];
    }
    if (frame === FRAMES) {
        ended = true;
        checkEqual(strayFrames.slice(0, 5), [], 'frames whose bitmap held other lines');
        checkEqual(rowsAt[FRAMES], rowsAt[10], 'the line at frame 300 as at frame 10');
        finishTests();
    }
};
