// A restart of the scripts in the middle of an update (its manager and
// callbacks go with the first context), and the second context's manager
// resumes the interrupted update from the record in the temporary folder and
// ends with every asset in place.
var fu = jsb.FileUtils.getInstance();
var dir = fu.getWritablePath();
var countPath = dir + 'boots.txt';
var boot = (parseInt(fu.getStringFromFile(countPath), 10) || 0) + 1;
fu.writeStringToFile(String(boot), countPath);

var am = new jsb.AssetsManager('app.manifest', dir + 'hot');
am.setMaxConcurrentTask(2);
if (boot === 1) {
    var done = 0;
    am.setEventCallback(function (e) {
        if (e.getEventCode() === 6 && ++done === 12)
            __restartVM();
    });
    am.setVerifyCallback(function () { return true; });
    am.update();
} else {
    var resumed = null, ended = null;
    am.setEventCallback(function (e) {
        if (e.getEventCode() === 5 && e.getMessage())
            resumed = e.getMessage();
        if (e.getEventCode() === 8 || e.getEventCode() === 9)
            ended = e.getEventCode();
    });
    am.update();
    var finished = false;
this.gameTick = function (ms) {
    if (finished)
        return;
        if (ended === null && ms < 60000)
            return;
        finished = true;
        checkEqual(boot, 2, 'second boot');
        check(/^Resuming from previous unfinished update, \d+ files remains to be finished\.$/.test(resumed),
              'resumed: ' + resumed);
        check(am.isResuming(), 'isResuming');
        checkEqual(ended, 8, 'all done');
        var whole = true;
        for (var i = 0; i < 30; ++i) {
            var name = 't' + (i < 10 ? '0' : '') + i + '.txt';
            whole = whole && fu.getStringFromFile(dir + 'hot/' + name).length === ('text ' + i + '\n').length * 50;
        }
        check(whole, 'every text asset whole');
        checkEqual(fu.getStringFromFile(dir + 'hot/z/inner.txt'), 'inner', 'archive extracted');
        finishTests();
    };
}
