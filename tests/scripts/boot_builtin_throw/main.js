// Runs after the failed builtin (which left no helpers): reads what the
// offline crash-report service wrote and prints its own closing line.
var passed = 0, failed = 0;
function check(cond, what) {
    if (cond) passed++; else { failed++; console.log('FAIL: ' + what); }
}
console.log('main: running');
var fu = jsb.FileUtils.getInstance();
var text = fu.getStringFromFile(fu.getWritablePath() + 'crash-reports.jsonl');
var records = text.split('\n').filter(function (l) { return l; }).map(function (l) { return JSON.parse(l); });
var starts = records.filter(function (r) { return r.event === 'start'; });
var exceptions = records.filter(function (r) { return r.event === 'exception'; });
check(starts.length === 1, 'the service started once');
check(!('appId' in starts[0]), 'the application id is not written');
check(exceptions.length === 1, 'one exception report: ' + text);
check(exceptions[0].category === 5, 'category 5');
check(exceptions[0].name === 'JSException', 'name JSException');
check(/builtin failure/.test(exceptions[0].reason), 'reason holds the message');
check(/jsb-builtin\.js/.test(exceptions[0].stack) || exceptions[0].stack.length > 0, 'a stack is passed');
console.log(passed + ' passed, ' + failed + ' failed');
