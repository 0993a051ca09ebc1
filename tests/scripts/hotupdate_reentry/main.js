// The pattern most games use: update() called from inside the manager's own
// event handlers. A release of forty plain files, two of them dot-named
// (".hidden.txt" and "res/.cfg/x.txt"), reaches storage whole, with one
// "all done" and no error, whether update() is called from the new-version
// handler after checkUpdate(), or on every asset done or progress event;
// and from the asset-failed handler it starts no second transfer (the failed
// asset is fetched by downloadFailedAssets from the finished-with-failures
// handler).
var fu = jsb.FileUtils.getInstance();
var dir = fu.getWritablePath();

var NEWER = 3, PROGRESS = 5, DONE = 6, FAILED = 7, ALL_DONE = 8, WITH_FAILURES = 9;

function expectedFiles() {
    var files = {};
    for (var i = 0; i < 38; ++i) {
        var name = 'f' + (i < 10 ? '0' : '') + i + '.txt';
        files[name] = new Array(7 * (i + 1) + 1).join('file ' + i + '\n');
    }
    files['.hidden.txt'] = 'hidden file\n';
    files['res/.cfg/x.txt'] = 'dotted folder\n';
    return files;
}

// One manager in its own folder; `react` is called with (manager, code) on
// every event. Calls done() once the update has ended (all done, or failures
// after the retry).
function runCase(name, start, react, verify) {
    var state = { codes: [], starts: 0, done: {}, doubleDone: [], failed: [], ended: false };
    var am = new jsb.AssetsManager('app.manifest', dir + name);
    if (verify)
        am.setVerifyCallback(verify);
    am.setEventCallback(function (e) {
        var code = e.getEventCode();
        if (code === PROGRESS && e.getAssetId().charAt(0) === '@')
            return;
        state.codes.push(code);
        if (code === PROGRESS && e.getMessage())
            ++state.starts;
        if (code === DONE) {
            if (state.done[e.getAssetId()])
                state.doubleDone.push(e.getAssetId());
            state.done[e.getAssetId()] = true;
        }
        if (code === FAILED)
            state.failed.push(e.getAssetId());
        if (code === ALL_DONE)
            state.ended = true;
        react(am, code);
    });
    start(am);
    state.am = am;
    return state;
}

function count(list, code) {
    return list.filter(function (c) { return c === code; }).length;
}

function checkStorage(name) {
    var files = expectedFiles();
    var wrong = [];
    Object.keys(files).forEach(function (path) {
        if (fu.getStringFromFile(dir + name + '/' + path) !== files[path])
            wrong.push(path);
    });
    checkEqual(wrong, [], name + ': every file byte-exact in storage, dot-named ones too');
    check(!fu.isDirectoryExist(dir + name + '_temp/'), name + ': no temporary folder left');
    checkEqual(fu.getStringFromFile(dir + name + '/project.manifest').indexOf('"2.0"') > 0, true,
               name + ': the new manifest in storage');
}

function plainCase(name, start, react) {
    step(name, function (done) {
        var s = runCase(name, start, react);
        var wait = function () {
            if (!s.ended && s.codes.length < 2000)
                return later(50, wait);
            // A few more turns: nothing may follow the end.
            later(200, function () {
                checkEqual(count(s.codes, ALL_DONE), 1, name + ': exactly one all-done');
                checkEqual([count(s.codes, 1), count(s.codes, 2), count(s.codes, FAILED), count(s.codes, WITH_FAILURES),
                            count(s.codes, 10)], [0, 0, 0, 0, 0], name + ': no error event');
                checkEqual(s.codes[s.codes.length - 1], ALL_DONE, name + ': all-done is the last event');
                checkEqual(s.starts, 1, name + ': one transfer');
                checkEqual(s.doubleDone, [], name + ': each asset done once');
                checkEqual([s.am.getDownloadedFiles(), s.am.getTotalFiles()], [40, 40], name + ': 40 of 40 files');
                checkEqual(s.am.getState(), 12, name + ': up to date');
                checkStorage(name);
                done();
            });
        };
        wait();
    });
}

plainCase('fromNewVersion', function (am) { am.checkUpdate(); },
          function (am, code) { if (code === NEWER) am.update(); });
plainCase('fromAssetDone', function (am) { am.update(); },
          function (am, code) { if (code === DONE) am.update(); });
plainCase('fromProgress', function (am) { am.update(); },
          function (am, code) { if (code === PROGRESS) am.update(); });

step('fromAssetFailed', function (done) {
    var refused = false;
    var s = runCase('fromAssetFailed', function (am) { am.update(); }, function (am, code) {
        if (code === FAILED)
            am.update();
        if (code === WITH_FAILURES)
            am.downloadFailedAssets();
    }, function (path, asset) {
        // One asset refused once.
        if (asset.path === 'f05.txt' && !refused) {
            refused = true;
            return false;
        }
        return true;
    });
    var wait = function () {
        if (!s.ended && s.codes.length < 2000)
            return later(50, wait);
        later(200, function () {
            checkEqual(s.failed, ['f05.txt'], 'fromAssetFailed: the refused asset failed once');
            checkEqual(count(s.codes, WITH_FAILURES), 1, 'fromAssetFailed: one finished-with-failures');
            checkEqual(count(s.codes, ALL_DONE), 1, 'fromAssetFailed: then exactly one all-done');
            checkEqual(s.starts, 1, 'fromAssetFailed: update() from the failure started no second transfer');
            checkEqual(s.doubleDone, [], 'fromAssetFailed: each asset done once');
            checkEqual(Object.keys(s.done).length, 40, 'fromAssetFailed: every asset done');
            checkEqual(s.am.getState(), 12, 'fromAssetFailed: up to date');
            checkStorage('fromAssetFailed');
            done();
        });
    };
    wait();
});

runSteps();
