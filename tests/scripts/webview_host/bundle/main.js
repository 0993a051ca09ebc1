// The web view as a player meets it, driven by run_webview_host_test.py: a
// notice board from the loopback server whose button (touched through the
// host's --control) calls the game through its scheme; the game asks the
// page for its title with evaluateJS, the page answering through the
// scheme; a hidden page whose script never returns fails while the game
// keeps ticking; a crashed web process fails the board, which the game then
// loads again for the captured frame.
var ticks = 0;
var paintedAt = 0;
this.gameTick = function () {
    if (++ticks === 1)
        console.log('webview host: first tick');
    // A few presentations after the page said it painted, the frame the
    // host captures holds the page.
    if (paintedAt && ticks === paintedAt + 3)
        console.log('webview host: painted');
};

// Touches on the page are the page's; only those elsewhere reach the game.
jsb.onTouchStart = function (touches) {
    console.log('webview host: game touch ' + touches[0].clientX + ',' + touches[0].clientY);
};

var port = jsb.FileUtils.getInstance().getStringFromFile('server-port.txt');
var base = 'http://127.0.0.1:' + port + '/file/';
var scale = 2; // the driver's --scale: frames are in GL-view pixels
var phase = 'board';

var board = new jsb.WebView();
board.setJavascriptInterfaceScheme('game');
board.setFrame(40 * scale, 100 * scale, 300 * scale, 200 * scale);
board.setOnDidFinishLoading(function (view, url) {
    console.log('webview host: finished ' + url);
    // The second animation frame comes only after the first painted one was
    // handed over, and so after the runtime has it.
    if (phase === 'again')
        board.evaluateJS("requestAnimationFrame(function () { requestAnimationFrame(function () {" +
                         " location.href = 'game://painted'; }); })");
});
board.setOnDidFailLoading(function (view, url) {
    console.log('webview host: board failed ' + url);
    if (phase === 'crash') {
        phase = 'again';
        board.loadURL(base + 'board.html');
    }
});
board.setOnJSCallback(function (view, url) {
    console.log('webview host: scheme ' + url);
    if (url.indexOf('game://close') === 0)
        board.evaluateJS("location.href = 'game://title?t=' + encodeURIComponent(document.title)");
    else if (url.indexOf('game://title') === 0)
        hang();
    else if (url === 'game://painted')
        paintedAt = ticks;
});
board.loadURL(base + 'board.html');

var hidden = null;
function hang() {
    hidden = new jsb.WebView();
    hidden.setFrame(0, 0, 100, 100);
    hidden.setVisible(false);
    var started = ticks;
    hidden.setOnDidFailLoading(function (view, url) {
        console.log('webview host: hung page failed ' + url + ' after ' + (ticks - started) + ' ticks');
        phase = 'crash';
        console.log('webview host: ready for a crash');
    });
    hidden.loadURL(base + 'loop.html');
}
