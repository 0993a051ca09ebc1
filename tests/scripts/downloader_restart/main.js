// A restart of the scripts while a file task and a remote image load are in
// flight: the old context's callbacks never run, the destroyed downloader
// leaves resume data, and the new context finishes the download from it.
var fu = jsb.FileUtils.getInstance();
var server = 'http://127.0.0.1:' + fu.getStringFromFile('server-port.txt');
var base = server + '/files/';
var dir = fu.getWritablePath();
var countPath = dir + 'boots.txt';
var boot = (parseInt(fu.getStringFromFile(countPath), 10) || 0) + 1;
fu.writeStringToFile(String(boot), countPath);
// The server sends the first 1,024 bytes and holds the rest until the
// second boot opens the gate: the restart comes mid-download however
// slowly it comes.
var slowUrl = base + 'data.txt?hold=1024&holdgate=restart';

if (boot === 1) {
    var started = false;
    var d = new jsb.Downloader();
    d.setOnTaskProgress(function () { started = true; });
    d.setOnFileTaskSuccess(function () { console.log('FIRST CONTEXT CALLBACK'); });
    d.setOnTaskError(function () { console.log('FIRST CONTEXT CALLBACK'); });
    d.createDownloadFileTask(slowUrl, dir + 'slow.txt', 'slow');
    jsb.loadImage(slowUrl, function () { console.log('FIRST CONTEXT CALLBACK'); });
    this.gameTick = function () {
        if (!started)
            return;
        __restartVM();
    };
} else {
    var text = '';
    for (var i = 0; i < 2000; ++i) text += 'line ' + ('000' + i).slice(-4) + '\n';
    check(fu.isFileExist(dir + 'slow.txt.tmp'), 'the destroyed downloader left resume data');
    check(!fu.isFileExist(dir + 'slow.txt'), 'and no file');
    var release = new XMLHttpRequest();
    release.open('GET', server + '/release/restart');
    release.send();
    var done = null;
    var again = new jsb.Downloader();
    again.setOnFileTaskSuccess(function () { done = 'ok'; });
    again.setOnTaskError(function (task, code, internal, message) { done = message; });
    again.createDownloadFileTask(slowUrl, dir + 'slow.txt', 'again');
    var finished = false;
    this.gameTick = function (ms) {
        if (finished || (done === null && ms < 60000))
            return;
        finished = true;
        checkEqual(done, 'ok', 'the download finished in the new context');
        check(fu.getStringFromFile(dir + 'slow.txt') === text, 'the resumed file is whole');
        check(!fu.isFileExist(dir + 'slow.txt.tmp'), 'resume data removed');
        checkEqual(boot, 2, 'second boot');
        finishTests();
    };
}
