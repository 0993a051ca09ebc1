// Prints the boot benchmark's marker on the first frame and draws nothing.
globalThis.gameTick = function (milliseconds) {
    console.log('main: first tick at ' + Math.round(milliseconds) + ' ms');
    globalThis.gameTick = function () {};
};
