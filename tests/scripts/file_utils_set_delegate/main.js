// jsb.FileUtils.setDelegate(null) while image decodes still read through the
// file service: the decodes finish, and the service that takes over finds
// the bundle and writes into the writable folder as before, with a new
// service's search paths.
var fu = jsb.FileUtils.getInstance();
var bundleMain = fu.fullPathForFilename('main.js');
var writable = fu.getWritablePath();
check(bundleMain.length > 0, 'main.js is found in the bundle');

var W = 256, H = 256;
var pixels = new Uint8Array(W * H * 4);
for (var i = 0; i < pixels.length; ++i) pixels[i] = i & 255;
checkEqual(jsb.saveImageData(pixels, W, H, writable + 'p.png'), true, 'picture saved');

var loads = 40, decoded = 0;
for (var n = 0; n < loads; ++n) {
    jsb.loadImage(writable + 'p.png', function (info) {
        if (info && info.width === W && info.height === H) ++decoded;
        if (--loads === 0) {
            checkEqual(decoded, 40, 'every decode in flight finished');
            finishTests();
        }
    });
}

fu.addSearchPath('extra/');
for (var k = 0; k < 5; ++k) {
    jsb.FileUtils.setDelegate(null);
    jsb.FileUtils.getInstance().isFileExist('main.js');
}

var fresh = jsb.FileUtils.getInstance();
check(fresh !== fu, 'a new object for the service that took over');
checkEqual(fu.getWritablePath(), undefined, 'the old object no longer reaches a service');
checkEqual(fresh.fullPathForFilename('main.js'), bundleMain, 'the bundle is still found');
checkEqual(fresh.getWritablePath(), writable, 'the writable folder is kept');
checkEqual(fresh.writeStringToFile('after', fresh.getWritablePath() + 'after.txt'), true, 'written');
checkEqual(fu.getWritablePath === fresh.getWritablePath, true, 'same class');
checkEqual(jsb.FileUtils.getInstance().getStringFromFile(writable + 'after.txt'), 'after',
           'the write landed in the writable folder');
checkEqual(fresh.getSearchPaths().join('|').indexOf('extra'), -1, "a new service's search paths");
