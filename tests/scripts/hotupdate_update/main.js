// A whole update from script: the event codes in order, a verify callback
// that rejects one asset once (by returning nothing), the failure events,
// downloadFailedAssets finishing the update, the extracted archive, the new
// search paths, and events kept past later ones. Collections run every few
// frames while the update is under way.
var fu = jsb.FileUtils.getInstance();
var dir = fu.getWritablePath();
var am = new jsb.AssetsManager('app.manifest', dir + 'hot');

var codes = [], startMessage = null, failure = null, kept = null, thisOk = true, retried = false, atNine = null;
am.setEventCallback(function (e) {
    thisOk = thisOk && this === am;
    var code = e.getEventCode();
    if (code === 5 && e.getAssetId().charAt(0) === '@')
        return;
    if (codes[codes.length - 1] !== code || code !== 5)
        codes.push(code);
    if (code === 3 && !kept)
        kept = e;
    if (code === 5 && e.getMessage())
        startMessage = e.getMessage();
    if (code === 7)
        failure = [e.getAssetId(), e.getMessage(), e.getCURLECode(), e.getCURLMCode()];
    if (code === 9 && !retried) {
        // The refused asset counts as done: every file is, the failed one too.
        atNine = [e.getDownloadedFiles(), e.getTotalFiles(), e.getPercentByFile(), am.getDownloadedFiles()];
        retried = true;
        am.downloadFailedAssets();
    }
});

var verified = {}, assetShape = null, refused = false;
am.setVerifyCallback(function (path, asset) {
    verified[asset.path] = (verified[asset.path] || 0) + 1;
    if (asset.path === 'b.txt') {
        assetShape = [Object.keys(asset).join(','), path === dir + 'hot_temp/b.txt', asset.size, asset.compressed];
        if (!refused) {
            refused = true;
            return;
        }
    }
    return asset.compressed ? 'yes' : 1;
});
am.update();

var frames = 0;
var finished = false;
this.gameTick = function (ms) {
    if (finished)
        return;
    if (++frames % 4 === 0)
        jsb.garbageCollect();
    if (am.getState() !== 12 && ms < 60000)
        return;
    finished = true;
    check(thisOk, 'events are called with the manager as this');
    checkEqual(codes.slice(0, 3), [3, 3, 5], 'newer twice, then the start');
    checkEqual(startMessage, 'Start to update 33 files from remote package.', 'start message');
    checkEqual(failure, ['b.txt', 'Asset file verification failed after downloaded', 0, 0], 'refused asset');
    checkEqual(atNine, [33, 33, 1, 33], 'at event 9 the failed asset counts among the files done');
    checkEqual([am.getTotalFiles(), am.getDownloadedFiles()], [1, 1], 'the retry counts the asset tried again');
    var nine = codes.indexOf(9);
    check(nine > 0 && codes.indexOf(7) < nine, 'failure, then finished with failures');
    checkEqual(codes[codes.length - 1], 8, 'all done at the end');
    checkEqual(verified['b.txt'], 2, 'b verified twice');
    checkEqual(verified['t00.txt'], 1, 'others once');
    checkEqual(assetShape, ['md5,path,compressed,size,downloadState', true, 3, false], 'asset record');
    checkEqual(am.getState(), 12, 'up to date');
    checkEqual(fu.getStringFromFile(dir + 'hot/b.txt'), 'bee', 'retried asset in place');
    checkEqual(fu.getStringFromFile(dir + 'hot/dir/c.txt'), 'sea', 'nested asset in place');
    checkEqual(fu.getStringFromFile(dir + 'hot/z/inner.txt'), 'inner', 'archive extracted');
    check(!fu.isFileExist(dir + 'hot/pack.zip'), 'archive removed');
    check(!fu.isDirectoryExist(dir + 'hot_temp/'), 'temporary folder gone');
    checkEqual(am.getLocalManifest().getVersion(), '2.0', 'new release is local');
    checkEqual(fu.getSearchPaths().slice(0, 2), [dir + 'hot/res/', dir + 'hot/'], 'search paths of the release first');
    checkEqual(fu.fullPathForFilename('b.txt'), dir + 'hot/b.txt', 'files resolve to the update');
    // The event kept from the start reads the manager's counters now.
    checkEqual(kept.getEventCode(), 3, 'kept event code');
    checkEqual([kept.getTotalFiles(), kept.getDownloadedFiles()], [am.getTotalFiles(), am.getDownloadedFiles()],
               'kept event reads live counters');
    check(kept.getAssetsManagerEx() === am, 'kept event knows its manager');
    finishTests();
};
