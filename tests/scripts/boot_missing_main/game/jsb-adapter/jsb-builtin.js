// The only boot script of a bundle without main.js: counts the frames that
// still reach it and closes the test after a few.
var passed = 0, failed = 0, ticks = 0;
console.log('builtin: ran');
this.gameTick = function () {
    ticks++;
    if (ticks === 5) {
        if (typeof jsb === 'object' && jsb.FileUtils) passed++; else failed++;
        console.log(passed + ' passed, ' + failed + ' failed');
    }
};
