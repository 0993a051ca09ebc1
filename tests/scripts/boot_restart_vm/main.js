// Restarts the scripts once from the first frame. The second boot must run
// in a fresh context with both boot scripts run again and the modules
// registered again, while the crash-report service was started only once.
var fu = jsb.FileUtils.getInstance();
var countPath = fu.getWritablePath() + 'boots.txt';
var boot = (parseInt(fu.getStringFromFile(countPath), 10) || 0) + 1;
fu.writeStringToFile(String(boot), countPath);
console.log('main: boot ' + boot);
check(typeof finishTests === 'function', 'the builtin ran before main.js');
check(typeof this.leftOver === 'undefined', 'the context is fresh');
this.leftOver = true;
check(jsb.FileUtils !== undefined && jsb.Device !== undefined, 'engine classes registered');
check(typeof jsb.loadFont === 'function' && typeof sys === 'object' && typeof sys.localStorage === 'object',
      'manual engine bindings and fonts registered');
check(typeof JavaScriptObjCBridge !== 'undefined', 'bridge registered');

if (boot === 1) {
    this.gameTick = function () {
        __restartVM();
    };
} else {
    var text = fu.getStringFromFile(fu.getWritablePath() + 'crash-reports.jsonl');
    var starts = text.split('\n').filter(function (l) { return /"event":"start"/.test(l); });
    checkEqual(starts.length, 1, 'the crash-report service started once');
    checkEqual(boot, 2, 'second boot');
    finishTests();
}
