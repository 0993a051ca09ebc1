// The "middleware" namespace: the process-wide manager and script-made ones,
// textures with their accessors and "_ctor", the failure lines of wrong
// counts, wrong types and missing native objects (exact lines in
// expect.txt), destroyInstance, and many textures collected meanwhile.
var MM = middleware.MiddlewareManager;
var manager = MM.getInstance();
checkEqual(MM.getInstance(), manager, 'getInstance answers the same object');
check(manager instanceof MM, 'the manager is a MiddlewareManager');
var vb = manager.getGLVBID(), ib = manager.getGLIBID();
check(vb > 0 && ib > 0 && vb !== ib, 'two GL buffer names: ' + vb + ', ' + ib);

// A script-made manager is another one, with buffers of its own.
var own = new MM();
check(own !== manager && own.getGLVBID() !== vb, 'new MiddlewareManager is not the process-wide one');
own.update(0.016);
manager.update(0.016);

// Textures.
var ctorCalls = [];
middleware.Texture2D.prototype._ctor = function () { ctorCalls.push(arguments.length); };
var tex = new middleware.Texture2D(1, 2, 3);
delete middleware.Texture2D.prototype._ctor;
checkEqual(ctorCalls, [3], '_ctor runs once with the constructor arguments');
checkEqual([tex.getPixelsWide(), tex.getPixelsHigh(), tex.getRealTextureIndex()], [0, 0, 0], 'a new texture');
tex.setPixelsWide(256);
tex.setPixelsHigh(128.9);
tex.setRealTextureIndex(true);
checkEqual([tex.getPixelsWide(), tex.getPixelsHigh(), tex.getRealTextureIndex()], [256, 128, 1],
           'accessors (numbers toward zero, a boolean as 0 or 1)');
checkEqual(tex.setTexParamCallback(function () {}), undefined, 'setTexParamCallback with a function');
checkEqual(tex.setTexParamCallback(5), undefined, 'setTexParamCallback with a number clears it, no error');

// Renderers: only objects whose class is a renderer; null passes nothing.
checkEqual(manager.addTimer(null), undefined, 'addTimer(null) is accepted');
checkEqual(manager.removeTimer(undefined), undefined, 'removeTimer(undefined) is accepted');

// Failure lines, each answering undefined (see expect.txt).
console.log('-- failures --');
checkEqual(tex.setTexParameters({}), undefined, 'setTexParameters never converts');
checkEqual(manager.getGLVBID(1), undefined, 'getGLVBID with one argument');
checkEqual(tex.setPixelsWide('wide'), undefined, 'setPixelsWide with a string');
checkEqual(tex.getPixelsWide(), 256, 'the width is unchanged');
checkEqual(manager.addTimer(tex), undefined, 'a texture is not a renderer');
checkEqual(middleware.Texture2D.prototype.getPixelsWide.call({}), undefined, 'no native object');
console.log('-- end of failures --');
checkEqual(middleware.Texture2D.prototype.getPixelsWide(), undefined, 'called on the prototype: nothing');

// destroyInstance: the old object no longer reaches a manager.
MM.destroyInstance();
MM.destroyInstance(); // twice is harmless
console.log('-- destroyed --');
checkEqual(manager.getGLVBID(), undefined, 'the old script object has no manager');
console.log('-- end of destroyed --');
var fresh = MM.getInstance();
check(fresh !== manager, 'getInstance makes a new manager');
check(fresh.getGLVBID() > 0, 'with its own GL buffers');

// Many textures and managers made and dropped while frames run.
var frames = 0;
this.gameTick = function () {
    for (var i = 0; i < 200; i++) {
        var t = new middleware.Texture2D();
        t.setTexParamCallback(function () { return t; });
    }
    new MM().update(0);
    MM.getInstance().update(0.016);
    if (++frames === 4) {
        checkEqual(tex.getPixelsWide(), 256, 'a kept texture survives the collections');
        finishTests();
    }
};
