// jsb.WebView from script against the loopback fixture server: the class,
// its argument checks and their lines, callbacks receiving the script's own
// object and the URL unchanged, the game's scheme, refusals, a page's script
// and evaluateJS reaching the game through its scheme, and a restart with a
// view alive (run last).
var port = jsb.FileUtils.getInstance().getStringFromFile('server-port.txt');
var base = 'http://127.0.0.1:' + port;
// Steps that wait for the web helper: its start under the sanitizer at a
// load far above the core count has taken over ten seconds.
var kPatient = 60000;
if (sys.localStorage.getItem('webview restarted') === '1') {
    // The second run, after the restart: the old view's load must not call
    // into this context. A load of this context that takes longer and
    // started later has finished by the time the old one would have.
    sys.localStorage.removeItem('webview restarted');
    console.log('webview test: restarted cleanly');
    step('a new view loads after the old load would have ended', function (done) {
        var v = new jsb.WebView();
        v.setOnDidFinishLoading(function (view, url) {
            checkEqual(url, base + '/slow/400', 'the new view finished its load');
            done();
        });
        v.loadURL(base + '/slow/400');
    }, kPatient);
    runSteps();
} else {

    step('the class and its functions', function (done) {
        check(jsb.WebView && typeof jsb.WebView.prototype === 'object', 'jsb.WebView');
        var names = ['setOnShouldStartLoading', 'setOnDidFailLoading', 'canGoBack', 'loadHTMLString', 'goForward',
                     'goBack', 'setScalesPageToFit', 'getOnDidFailLoading', 'loadFile', 'loadURL', 'setBounces',
                     'evaluateJS', 'setOnJSCallback', 'getOnJSCallback', 'canGoForward', 'getOnShouldStartLoading',
                     'stopLoading', 'setFrame', 'setVisible', 'reload', 'loadData', 'setJavascriptInterfaceScheme',
                     'setOnDidFinishLoading', 'getOnDidFinishLoading'];
        names.forEach(function (n) { checkEqual(typeof jsb.WebView.prototype[n], 'function', n); });
        checkEqual(typeof jsb.WebView.create, 'function', 'create');
        var made = jsb.WebView.create();
        check(made instanceof jsb.WebView, 'create makes a WebView');
        checkEqual(made.canGoBack(), false, 'no history before a load');
        done();
    });

    step('argument lines', function (done) {
        var v = new jsb.WebView();
        checkEqual(v.loadHTMLString('<p>x</p>', '', 'extra'), undefined, 'three arguments');
        checkEqual(v.setFrame(0, 'wide', 10, 10), undefined, 'a string for a number');
        checkEqual(v.loadData([1, 2, 3], 'text/plain', 'utf-8', ''), undefined, 'a plain array for bytes');
        checkEqual(v.getOnJSCallback(), undefined, 'getters give undefined');
        v.setOnJSCallback(function () {});
        checkEqual(v.getOnJSCallback(), undefined, 'getters give undefined after a set');
        checkEqual(jsb.WebView.prototype.loadURL.call({}, 'x'), undefined, 'plain this');
        done();
    });

    step('a page and a script over the limit are refused, unconverted', function (done) {
        var v = new jsb.WebView();
        var failed = [];
        v.setOnDidFailLoading(function (view, url) { failed.push(url); });
        var huge = 'x'.repeat(64 * 1024 * 1024 + 1);
        checkEqual(v.loadHTMLString(huge, '/big'), undefined, 'a page over the limit');
        checkEqual(failed, ['/big/'], 'the refused page fails with its base URL');
        checkEqual(v.evaluateJS(huge), undefined, 'a script over the limit');
        checkEqual(v.loadHTMLString(huge, '/big', 'extra'), undefined, 'three arguments with a page over the limit');
        failed = [];
        var built = 'x'.repeat(32 * 1024 * 1024);
        checkEqual(v.loadHTMLString(built + built + 'y', '/built'), undefined, 'a page built by concatenation');
        checkEqual(failed, ['/built/'], 'the built page is refused as well');
        failed = [];
        checkEqual(v.loadHTMLString('<p>small</p>', huge), undefined, 'a base URL over the limit');
        checkEqual(failed.length, 1, 'refuses the page rather than loading it against no base');
        done();
    });

    step('finish and fail reach the script with its own object and the URL', function (done) {
        var v = new jsb.WebView();
        var seen = [];
        v.setOnDidFinishLoading(function (view, url) { seen.push(['finish', view === v, this === v, url]); });
        v.setOnDidFailLoading(function (view, url) { seen.push(['fail', view === v, url]); });
        v.loadURL(base + '/status/200');
        (function poll() {
            if (seen.length === 0) return later(20, poll);
            checkEqual(seen[0], ['finish', true, true, base + '/status/200'], 'finish');
            v.loadURL('http://127.0.0.1:1/closed');
            (function poll2() {
                if (seen.length === 1) return later(20, poll2);
                checkEqual(seen[1], ['fail', true, 'http://127.0.0.1:1/closed'], 'fail');
                done();
            })();
        })();
    }, kPatient);

    step("the game's scheme, and the owner's refusals", function (done) {
        var v = new jsb.WebView();
        var calls = [];
        v.setJavascriptInterfaceScheme('mygame');
        v.setOnJSCallback(function (view, url) { calls.push('js ' + url); });
        v.setOnDidFinishLoading(function (view, url) { calls.push('finish ' + url); });
        v.loadURL('mygame://close?x=1&y=%41');
        // A function that answers nothing refuses every navigation.
        var asked = 0;
        v.setOnShouldStartLoading(function () { asked++; });
        v.loadURL(base + '/status/200');
        later(300, function () {
            checkEqual(calls, ['js mygame://close?x=1&y=%41'], 'only the game scheme reached the script');
            checkEqual(asked, 1, 'the owner was asked');
            // A non-zero number allows; then, cleared, navigations proceed.
            v.setOnShouldStartLoading(function () { return 1; });
            v.loadURL(base + '/status/201');
            (function poll() {
                if (calls.length < 2) return later(20, poll);
                checkEqual(calls[1], 'finish ' + base + '/status/201', 'a true answer allows');
                v.setOnShouldStartLoading(null);
                v.loadURL(base + '/status/200');
                (function poll2() {
                    if (calls.length < 3) return later(20, poll2);
                    checkEqual(calls[2], 'finish ' + base + '/status/200', 'cleared: navigations proceed');
                    done();
                })();
            })();
        });
    }, kPatient);

    // WebKit shows no bytes as nothing at all, with no end: they are refused
    // inside the call, while an empty text is a blank page. A base URL with
    // a scheme is a base as it is.
    step('a page of no bytes fails at once, an empty text is a blank page; an absolute base URL stays as given',
         function (done) {
        var v = new jsb.WebView();
        var seen = [];
        v.setOnDidFailLoading(function (view, url) { seen.push('fail ' + url); });
        v.setOnDidFinishLoading(function (view, url) { seen.push('finish ' + url); });
        v.setFrame(0, 0, 100, 100);
        v.loadData(new Uint8Array(0), 'text/html', 'utf-8', '/none');
        v.loadData(new Uint8Array(new ArrayBuffer(16), 8, 0), 'text/html', 'utf-8', 'file:///y/');
        v.loadData(new ArrayBuffer(0), 'text/html', 'utf-8', '');
        checkEqual(seen.slice(0, 2), ['fail /none/', 'fail file:///y/'], 'refused inside the call');
        check(/^fail .*\/$/.test(seen[2]), 'the default base URL: ' + seen[2]);
        v.loadData(new Uint8Array([60, 98, 62, 120]), 'text/html', 'utf-8', 'file:///y/');
        (function poll() {
            if (seen.length < 4) return later(20, poll);
            checkEqual(seen[3], 'finish file:///y/', 'the page finished with its base URL');
            v.loadHTMLString('', '/blank');
            (function poll2() {
                if (seen.length < 5) return later(20, poll2);
                checkEqual(seen[4], 'finish /blank/', 'an empty text finished as a blank page');
                done();
            })();
        })();
    }, kPatient);

    step('a text page with one argument', function (done) {
        var v = new jsb.WebView();
        v.setOnDidFinishLoading(function (view, url) {
            check(/\/$/.test(url), 'base URL ends with a slash: ' + url);
            done();
        });
        v.loadHTMLString('<p>hi</p>');
    }, kPatient);

    step("a page's scripts and evaluateJS reach the game through its scheme", function (done) {
        var v = new jsb.WebView();
        var calls = [];
        v.setJavascriptInterfaceScheme('notice');
        v.setOnJSCallback(function (view, url) {
            calls.push(url);
            // Once the page's own navigation came (WebKit runs it after the
            // load), ask for the title: no result comes back from evaluateJS,
            // the page answers through the scheme.
            if (url === 'notice://loaded?from=page')
                checkEqual(v.evaluateJS("location.href = 'notice://title?t=' + encodeURIComponent(document.title)"),
                           undefined, 'evaluateJS gives undefined');
        });
        v.loadHTMLString("<title>Notice board</title><script>location.href = 'notice://loaded?from=page';</script>");
        (function poll() {
            if (calls.length < 2) return later(20, poll);
            checkEqual(calls, ['notice://loaded?from=page', 'notice://title?t=Notice%20board'], 'page and evaluateJS');
            done();
        })();
    }, kPatient);

    step('a restart with a view alive and a load in flight', function (done) {
        var v = new jsb.WebView();
        globalThis.keptView = v;
        v.setOnDidFinishLoading(function () { console.log('finish after restart?'); });
        v.loadURL(base + '/slow/200');
        finishTests();
        sys.localStorage.setItem('webview restarted', '1');
        later(10, function () { __restartVM(); });
    });

    runSteps();
}
