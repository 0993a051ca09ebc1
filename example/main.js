// The example game: boots, keeps a launch counter in the writable folder
// through the file service, runs a timer and an animation-frame loop, and
// clears the screen with WebGL every frame.
(function () {
    'use strict';
    console.log('main: starting');

    var files = jsb.FileUtils.getInstance();
    var counterPath = files.getWritablePath() + 'launches.txt';
    var launches = (parseInt(files.getStringFromFile(counterPath), 10) || 0) + 1;
    files.writeStringToFile(String(launches), counterPath);
    console.log('main: launch ' + launches + ', main.js found at ' + files.fullPathForFilename('main.js'));

    var seconds = 0;
    setInterval(function () {
        seconds++;
        console.log('main: timer ' + seconds + 's');
    }, 1000);

    // WebGL: the screen's colour cycles slowly from blue towards teal.
    var gl = window.__gl;
    var frames = 0;
    function frame(milliseconds) {
        frames++;
        if (gl) {
            var t = (milliseconds % 4000) / 4000;
            gl.clearColor(0.1, 0.3 + 0.4 * t, 0.7, 1);
            gl.clear(0x4000); // COLOR_BUFFER_BIT
        }
        if (frames === 1) console.log('main: first tick at ' + Math.round(milliseconds) + ' ms');
        if (frames % 60 === 0) console.log('main: frame ' + frames);
        requestAnimationFrame(frame);
    }
    requestAnimationFrame(frame);
})();
