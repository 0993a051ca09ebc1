// jsb.loadImage of http URLs through the shared downloader: a PNG arrives
// as the same pixels as the file a downloader fetched to disk, and a 404
// page does not decode (the callback gets no argument).
var fu = jsb.FileUtils.getInstance();
var base = 'http://127.0.0.1:' + fu.getStringFromFile('server-port.txt') + '/files/';
var dir = fu.getWritablePath();
var pngUrl = base + 'src-rgba.png';

var remote = null, local = null, missing = null;
jsb.loadImage(pngUrl, function (info) { remote = info || 'no info'; });
jsb.loadImage(base + 'missing.png', function () { missing = arguments.length; });

var d = new jsb.Downloader();
d.setOnFileTaskSuccess(function () {
    jsb.loadImage(dir + 'copy.png', function (info) { local = info || 'no info'; });
});
d.createDownloadFileTask(pngUrl, dir + 'copy.png', 'copy');

function same(a, b) {
    if (!a || !b || a.length !== b.length) return false;
    for (var i = 0; i < a.length; ++i) if (a[i] !== b[i]) return false;
    return true;
}

var finished = false;
this.gameTick = function (ms) {
    if (finished || (!(remote && local && missing !== null) && ms < 60000))
        return;
    finished = true;
    checkEqual([remote.width, remote.height, remote.glFormat], [13, 7, 0x1908], 'remote PNG decoded');
    check(same(remote.data, local.data), 'remote pixels equal the downloaded file');
    checkEqual(missing, 0, 'a 404 page gives the callback no argument');
    finishTests();
};
