// Restarting the scripts while middleware objects are alive: textures with
// callbacks, a script-made manager and the process-wide manager (which
// outlives the context and keeps its GL buffers) must survive the clean-up,
// and the second context gets working objects again.
var fu = jsb.FileUtils.getInstance();
var countPath = fu.getWritablePath() + 'boots.txt';
var boot = (parseInt(fu.getStringFromFile(countPath), 10) || 0) + 1;
fu.writeStringToFile(String(boot), countPath);

var manager = middleware.MiddlewareManager.getInstance();
var names = manager.getGLVBID() + ',' + manager.getGLIBID();
if (boot === 1) {
    fu.writeStringToFile(names, fu.getWritablePath() + 'names.txt');
    var kept = [];
    for (var i = 0; i < 50; i++) {
        var t = new middleware.Texture2D();
        t.setTexParamCallback(function () { return kept; });
        kept.push(t, new middleware.MiddlewareManager());
    }
    this.gameTick = function () {
        manager.update(0.016);
        __restartVM();
    };
} else {
    checkEqual(boot, 2, 'second boot');
    checkEqual(names, fu.getStringFromFile(fu.getWritablePath() + 'names.txt'),
               'the process-wide manager and its GL buffers outlive the context');
    checkEqual(middleware.MiddlewareManager.getInstance(), manager, 'one script object again');
    var tex = new middleware.Texture2D();
    tex.setPixelsWide(3);
    checkEqual(tex.getPixelsWide(), 3, 'textures work in the new context');
    var finished = false;
    this.gameTick = function () {
        if (finished)
            return;
        finished = true;
        manager.update(0.016);
        finishTests();
    };
}
