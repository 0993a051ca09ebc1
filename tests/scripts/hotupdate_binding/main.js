// The three hot-update classes of "jsb" without a transfer: constructor
// forms and refused counts, "create", the manifest and event getters, the
// version-compare handle (its results and its this), callback setters tied
// through jsb.registerNativeRef, and calls on the prototype or on an object
// without a native manager. A manager made with a manifest path has read it
// when `new` returns: a game asking at once finds it loaded.
var fu = jsb.FileUtils.getInstance();
var dir = fu.getWritablePath();

var links = [];
jsb.registerNativeRef = function (owner, child) { links.push([owner, child]); };

// Constructors.
var am = new jsb.AssetsManager('app.manifest', dir + 'hot');
check(am instanceof jsb.AssetsManager, 'two-argument form');
checkEqual(am.getState(), 1, 'the shipped manifest is read as new returns: idle');
var local = am.getLocalManifest();
check(local instanceof jsb.Manifest, 'local manifest is a Manifest');
checkEqual([local.isLoaded(), local.getVersion()], [true, '1.0'], 'loaded as new returns');
checkEqual(am.getStoragePath(), dir + 'hot/', 'storage path gets its slash');
check(fu.isDirectoryExist(dir + 'hot_temp/'), 'temporary folder made beside it');
new jsb.AssetsManager('app.manifest');
new jsb.AssetsManager('a', 'b', 'c', 'd');
var five = new jsb.AssetsManager('app.manifest', dir + 'five', 5);
checkEqual(five.loadLocalManifest('app.manifest'), false, 'loadLocalManifest: loaded already');
checkEqual(five.getState(), 1, 'a number as handle gives a manager without one');
var created = jsb.AssetsManager.create('app.manifest', dir + 'created');
check(created instanceof jsb.AssetsManager, 'create makes an AssetsManager');
checkEqual(created.loadRemoteManifest(null), false, 'loadRemoteManifest with no manifest');
checkEqual(created.getState(), 1, 'created manager loaded its manifest');
var empty = new jsb.AssetsManager('', dir + 'none');
checkEqual(empty.getState(), 0, 'no manifest: new');
checkEqual(empty.getLocalManifest(), null, 'no local manifest');
// No storage folder: the shipped manifest is read, but the manager stays in
// state 0 and its check raises event 0.
var nowhere = new jsb.AssetsManager('app.manifest', '');
checkEqual([nowhere.getState(), nowhere.getStoragePath(), nowhere.getLocalManifest().isLoaded()], [0, '', true],
           'an empty storage path: state 0, no storage path');
var nowhereCodes = [];
nowhere.setEventCallback(function (e) { nowhereCodes.push(e.getEventCode()); });
nowhere.checkUpdate();
checkEqual(nowhereCodes, [0], 'its check raises event 0');
nowhere.setEventCallback(null);

// Manifests.
check(local === am.getLocalManifest(), 'the same object while it lives');
checkEqual(new jsb.Manifest().isLoaded(), false, 'empty manifest');
new jsb.Manifest('a', 'b', 'c');
var m = new jsb.Manifest('{"version": "3.1", "packageUrl": "pkg", "searchPaths": ["res", "../up"],' +
                         ' "remoteManifestUrl": "http://h/m", "remoteVersionUrl": "http://h/v"}', 'root/');
checkEqual([m.isLoaded(), m.isVersionLoaded(), m.isUpdating()], [true, true, false], 'text manifest flags');
checkEqual([m.getVersion(), m.getPackageUrl(), m.getManifestRoot()], ['3.1', 'pkg/', 'root/'], 'text manifest values');
checkEqual([m.getManifestFileUrl(), m.getVersionFileUrl()], ['http://h/m', 'http://h/v'], 'text manifest URLs');
checkEqual(m.getSearchPaths(), ['root/', 'root/res/'], 'search paths, the climbing one refused');
m.setUpdating(true);
checkEqual(m.isUpdating(), true, 'setUpdating');
var fromFile = new jsb.Manifest('app.manifest');
checkEqual(fromFile.getVersion(), '1.0', 'manifest from a file');
m.parseJSONString('{"version": "4"}', 'r2/');
checkEqual([m.getVersion(), m.getManifestRoot()], ['4', 'r2/'], 'parseJSONString');
m.parseFile('missing.manifest');
checkEqual(m.isLoaded(), false, 'a missing file unloads');

// Events made by scripts.
var ev = new jsb.EventAssetsManager('name', five, 5);
checkEqual([ev.getEventCode(), ev.getMessage(), ev.getAssetId(), ev.getCURLECode(), ev.getCURLMCode()],
           [5, '', '', 0, 0], 'event values');
check(ev.getAssetsManagerEx() === five, 'the very manager object');
checkEqual([ev.getTotalFiles(), ev.getDownloadedFiles(), ev.isResuming()], [0, 0, false], 'live values');
check(isNaN(ev.getPercent()) && isNaN(ev.getPercentByFile()), 'no transfer: 0 / 0');
var lone = new jsb.EventAssetsManager('name', null, 2);
checkEqual([lone.getAssetsManagerEx(), lone.getTotalFiles(), lone.getTotalBytes()], [null, 0, 0], 'no manager');
new jsb.EventAssetsManager('name', null);

// Argument checks.
var before = am.getMaxConcurrentTask();
checkEqual(before, 32, 'default concurrency');
am.setMaxConcurrentTask('x');
checkEqual(am.getMaxConcurrentTask(), 32, 'a string is refused');
am.setMaxConcurrentTask(true);
checkEqual(am.getMaxConcurrentTask(), 1, 'true counts as 1');
am.checkUpdate(1);
checkEqual(am.loadLocalManifest('a', 'b'), undefined, 'two strings: a wrong count');
checkEqual(am.loadLocalManifest(fromFile, dir + 'x'), false, 'refused once loaded');
check(local === am.getLocalManifest(), 'the same local manifest');
checkEqual(am.loadRemoteManifest(5), undefined, 'a number is no manifest');
checkEqual(am.loadRemoteManifest(null), false, 'null passes no manifest');
checkEqual(am.loadRemoteManifest(ev), undefined, 'an event is no manifest');
checkEqual(jsb.AssetsManager.prototype.getState(), undefined, 'the prototype answers undefined');
checkEqual(Object.create(jsb.AssetsManager.prototype).getState(), undefined, 'no native manager');
// A function of one class called on an object of another.
checkEqual(jsb.AssetsManager.prototype.getState.call(m), undefined, 'a manifest is no manager');
checkEqual(jsb.Manifest.prototype.getVersion.call(am), undefined, 'a manager is no manifest');
checkEqual(jsb.AssetsManager.prototype.setEventCallback.call(ev, function () {}), undefined, 'an event is no manager');

// Callback setters tie their function to the manager.
links.length = 0;
var events = [];
function onEvent(e) { events.push([this === am, e.getEventCode(), e.getAssetId()]); }
am.setEventCallback(onEvent);
checkEqual(links.length, 1, 'registerNativeRef called once');
check(links[0][0] === am && links[0][1] === onEvent, 'with the manager and the function');

// loadRemoteManifest compares at once and raises its event inside the call.
checkEqual(am.loadRemoteManifest(new jsb.Manifest('{"version": "2.0"}', '')), true, 'remote manifest taken');
checkEqual(events, [[true, 3, '']], 'newer version, this is the manager');
checkEqual(am.getState(), 8, 'outdated');
check(am.getRemoteManifest() instanceof jsb.Manifest, 'remote manifest reachable');

// Version-compare handles: each result counts through a 32-bit integer.
var table = [
    ['a string', function () { return 'later'; }, 4, 12],
    ['1.9', function () { return 1.9; }, 4, 12],
    ['true', function () { return true; }, 4, 12],
    ['-0.5', function () { return -0.5; }, 4, 12],
    ['-1', function () { return -1; }, 3, 8],
    ['a throw', function () { throw new Error('compare failed'); }, 4, 12]
];
table.forEach(function (row, i) {
    var seenThis = null, args = null, code = null;
    var mgr = new jsb.AssetsManager('app.manifest', dir + 'cmp' + i, function (a, b) {
        seenThis = this;
        args = [a, b];
        return row[1]();
    });
    mgr.setEventCallback(function (e) { code = e.getEventCode(); });
    mgr.loadRemoteManifest(new jsb.Manifest('{"version": "9.9"}', ''));
    checkEqual([code, mgr.getState()], [row[2], row[3]], 'compare handle returning ' + row[0]);
    checkEqual(args, ['1.0', '9.9'], 'compare arguments for ' + row[0]);
    check(seenThis === mgr, 'compare this for ' + row[0]);
});
// A handle replaced by a non-function: the default comparison again.
var plain = new jsb.AssetsManager('app.manifest', dir + 'plain', function () { return 0; });
plain.setVersionCompareHandle(null);
var plainCode = null;
plain.setEventCallback(function (e) { plainCode = e.getEventCode(); });
plain.loadRemoteManifest(new jsb.Manifest('{"version": "9.9"}', ''));
checkEqual(plainCode, 3, 'cleared handle: built-in comparison');

// checkUpdate and update without a local manifest answer event 0.
var missingCodes = [];
empty.setEventCallback(function (e) { missingCodes.push(e.getEventCode()); });
empty.checkUpdate();
empty.update();
empty.downloadFailedAssets();
checkEqual(missingCodes, [0, 0, 0], 'event 0 three times');

var finished = false;
this.gameTick = function () {
    if (finished)
        return;
    finished = true;
    jsb.garbageCollect();
    checkEqual(ev.getEventCode(), 5, 'a kept event answers after a collection');
    // The bridge's message has no line end of its own.
    console.log('checks done');
    finishTests();
};
