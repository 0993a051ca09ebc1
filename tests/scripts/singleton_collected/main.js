// Script objects of process-wide native objects (the file service, the plist
// parser, the middleware manager) that the collector takes while no script
// holds them: the next getInstance must give a live object, never the dead
// one whose finalizer has not run yet. Each object is used once and let go;
// the collector runs on its own during the allocation that follows.
(function () { jsb.FileUtils.getInstance().isAbsolutePath('/x'); })();
(function () { jsb.PlistParser.getInstance().parse('<plist><dict/></plist>'); })();
(function () { middleware.MiddlewareManager.getInstance().getGLVBID(); })();
var junk = [];
for (var i = 0; i < 300000; i++)
    junk.push({ i: i, s: 'x' + i });
junk = null;

var singletons = [
    ['FileUtils', function () { return jsb.FileUtils.getInstance(); },
     function (o) { return o.isAbsolutePath('/x'); }, true],
    ['PlistParser', function () { return jsb.PlistParser.getInstance(); },
     function (o) { return typeof o.parse('<plist><dict/></plist>'); }, 'object'],
    ['MiddlewareManager', function () { return middleware.MiddlewareManager.getInstance(); },
     function (o) { return typeof o.getGLVBID(); }, 'number'],
];
var kept = singletons.map(function (s) { return s[1](); });
forceGC();
singletons.forEach(function (s, i) {
    checkEqual(s[2](kept[i]), s[3], s[0] + ' object taken after a collection works');
    check(s[1]() === kept[i], s[0] + ' object stays the one scripts hold');
});

var frames = 0;
globalThis.gameTick = function () {
    // The objects the scripts keep survive the frames and the exit.
    if (++frames === 3) {
        kept.forEach(function (o, i) {
            checkEqual(singletons[i][2](o), singletons[i][3], singletons[i][0] + ' still works later');
        });
        finishTests();
    }
};
