// Managers the game lets go while a check or an update of theirs runs, with
// collections forced all along: each hears its events to the end with itself
// as `this` (the event, verify and version callbacks), and a callback that
// clears itself through `this` ends it. Each manager has a storage folder of
// its own.
var fu = jsb.FileUtils.getInstance();
var dir = fu.getWritablePath();
var watched = [];

function watch(kind, index, start) {
    var storage = dir + kind + index;
    var record = { name: kind + index, codes: [], wrongThis: [], ended: false };
    watched.push(record);
    function isManager(self, where) {
        var ok = self instanceof jsb.AssetsManager && self.getStoragePath() === storage + '/';
        if (!ok)
            record.wrongThis.push(where);
        return ok;
    }
    var am = new jsb.AssetsManager('app.manifest', storage);
    am.setVersionCompareHandle(function (a, b) {
        isManager(this, 'compare');
        var x = parseFloat(a), y = parseFloat(b);
        return x < y ? -1 : x > y ? 1 : 0;
    });
    am.setVerifyCallback(function () {
        jsb.garbageCollect();
        return isManager(this, 'verify');
    });
    am.setEventCallback(function (e) {
        jsb.garbageCollect();
        var code = e.getEventCode();
        if (isManager(this, 'event ' + code) && this !== e.getAssetsManagerEx())
            record.wrongThis.push('event ' + code + ': another object than its event names');
        if (code !== 5 && code !== 6)
            record.codes.push(code);
        if ((kind === 'check' && code === 3) || code === 8 || code === 9 || code === 0 || code === 1 || code === 2) {
            this.setEventCallback(null);
            record.ended = true;
        }
    });
    start(am);
}

for (var i = 0; i < 8; ++i)
    watch('check', i, function (am) { am.checkUpdate(); });
for (var j = 0; j < 2; ++j)
    watch('update', j, function (am) { am.update(); });
jsb.garbageCollect();

var finished = false;
this.gameTick = function (ms) {
    if (finished)
        return;
    jsb.garbageCollect();
    var pending = watched.filter(function (r) { return !r.ended; });
    if (pending.length && ms < 60000)
        return;
    finished = true;
    watched.forEach(function (r) {
        check(r.ended, r.name + ' heard its last event');
        checkEqual(r.wrongThis, [], r.name + ': this is the manager in every callback');
        checkEqual(r.codes.slice(0, 1), [3], r.name + ': a newer release first');
        if (r.name.indexOf('update') === 0)
            checkEqual(r.codes[r.codes.length - 1], 8, r.name + ': installed');
    });
    checkEqual(fu.getStringFromFile(dir + 'update0/b.txt'), 'bee', 'the first update is in place');
    checkEqual(fu.getStringFromFile(dir + 'update1/dir/c.txt'), 'sea', 'the second update is in place');
    finishTests();
};
