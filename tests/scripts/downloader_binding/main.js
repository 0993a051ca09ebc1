// jsb.Downloader from script against the loopback server (its port in
// server-port.txt): the constructor forms, the callback setters (callbacks run
// with the downloader as this), createDownloadFileTask's argument forms and
// task objects, a refused task reported at once, a cleared callback, and a
// downloader the script keeps no reference to.
var fu = jsb.FileUtils.getInstance();
var base = 'http://127.0.0.1:' + fu.getStringFromFile('server-port.txt') + '/files/';
var dir = fu.getWritablePath();
var text = '';
for (var i = 0; i < 2000; ++i) text += 'line ' + ('000' + i).slice(-4) + '\n';

// Constructors: no argument, full hints; refused forms print the count line.
// A transfer's idle limit is the tests' deadline: a starved machine must not
// end a download the test waits for.
var d = new jsb.Downloader();
check(d instanceof jsb.Downloader, 'made without hints');
var tuned = new jsb.Downloader({countOfMaxProcessingTasks: 1, timeoutInSeconds: 240, tempFileNameSuffix: '.part'});
var noSuffix = new jsb.Downloader({countOfMaxProcessingTasks: 1, timeoutInSeconds: 10});
checkEqual(noSuffix.setOnTaskError(function () {}), undefined, 'no native downloader behind refused hints');
checkEqual(noSuffix.createDownloadFileTask(base + 'data.txt', dir + 'never.txt'), undefined,
           'no task from a refused downloader');
new jsb.Downloader(5);
new jsb.Downloader({}, {});
checkEqual(jsb.Downloader.prototype.setOnTaskError(function () {}), undefined, 'the prototype answers undefined');
checkEqual(jsb.Downloader.prototype.createDownloadFileTask.call(fu, base + 'data.txt', dir + 'never.txt'), undefined,
           'another class\'s object is no downloader');
checkEqual(d.createDownloadFileTask(base + 'data.txt'), undefined, 'the URL alone is refused');

// A refused task is reported inside the call, with the downloader as this.
var sync = null;
d.setOnTaskError(function (task, code, internal, message) {
    sync = [this === d, task.identifier, code, internal, message];
});
checkEqual(d.createDownloadFileTask('', dir + 'x.txt', 'empty'), null, 'a refused task gives null');
checkEqual(sync, [true, 'empty', -1, 0, 'URL or storage path is empty.'], 'refusal reported at once');

// One task at a time, so they end in creation order.
var results = {}, progress = {};
tuned.setOnTaskProgress(function (task, received, total, expected) {
    progress[task.identifier] = [this === tuned, total, expected];
});
tuned.setOnFileTaskSuccess(function (task) {
    results[task.identifier] = [this === tuned, 'ok', task.storagePath];
});
tuned.setOnTaskError(function (task, code, internal, message) {
    results[task.identifier] = [this === tuned, code, internal, message];
});
var slowUrl = base + 'data.txt?chunk=4096&delay=2';
var t1 = tuned.createDownloadFileTask(slowUrl, dir + 'data.txt', 'data');
checkEqual([t1.identifier, t1.requestURL, t1.storagePath], ['data', slowUrl, dir + 'data.txt'], 'task object');
tuned.createDownloadFileTask(base + 'missing.txt', dir + 'missing.txt', 'missing');
fu.createDirectory(dir + 'sub');
var t3 = tuned.createDownloadFileTask(base + 'data.txt', 'sub/relative.txt');
checkEqual(t3.identifier, '', 'two arguments: an empty identifier');

// A cleared error callback is not called.
var quiet = new jsb.Downloader({countOfMaxProcessingTasks: 1, timeoutInSeconds: 240, tempFileNameSuffix: '.tmp'});
var quietErrors = 0, quietDone = false;
quiet.setOnTaskError(function () { quietErrors++; });
quiet.setOnTaskError(null);
quiet.setOnFileTaskSuccess(function () { quietDone = true; });
quiet.createDownloadFileTask(base + 'missing.txt', dir + 'q1.txt', 'q1');
quiet.createDownloadFileTask(base + 'data.txt', dir + 'q2.txt', 'q2');

// Nothing but its callback refers to this downloader: it finishes its task
// through garbage collections.
var orphanDone = false;
(function () {
    var orphan = new jsb.Downloader();
    orphan.setOnFileTaskSuccess(function (task) {
        orphanDone = this instanceof jsb.Downloader && task.identifier === 'orphan';
    });
    orphan.createDownloadFileTask(base + 'data.txt?chunk=2048&delay=5', dir + 'orphan.txt', 'orphan');
})();

var frames = 0, finished = false;
this.gameTick = function (ms) {
    if (finished)
        return;
    if (++frames % 5 === 0)
        jsb.garbageCollect();
    var done = results.data && results.missing && results[''] && quietDone && orphanDone;
    if (!done && ms < 60000)
        return;
    finished = true;
    checkEqual(results.data, [true, 'ok', dir + 'data.txt'], 'file task succeeded');
    check(fu.getStringFromFile(dir + 'data.txt') === text, 'downloaded file is whole');
    checkEqual(progress.data, [true, 20000, 20000], 'progress reached the end');
    checkEqual(results.missing, [true, -3, 0, 'Downloader: Failed to download ' + base +
                                 'missing.txt with status code (404)'], '404 reported');
    check(!fu.isFileExist(dir + 'missing.txt'), 'nothing written for a 404');
    checkEqual(results[''] && results[''][1], 'ok', 'relative storage path');
    check(fu.getStringFromFile(dir + 'sub/relative.txt') === text, 'relative path lands in the writable folder');
    checkEqual([quietErrors, quietDone], [0, true], 'cleared callback');
    check(orphanDone, 'an unreferenced downloader reported its task');
    finishTests();
};
