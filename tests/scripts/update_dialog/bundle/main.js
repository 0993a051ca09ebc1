// A game that clears to green every frame and asks the shell for its update
// dialog: at the first frame, then again whenever a touch reaches the game
// (three dialogs in all). It echoes the touches it gets so the driver can
// tell which reached it.
var gl = __gl;
var bridge = new JavaScriptObjCBridge();
var shown = 0;

function showDialog() {
    shown++;
    bridge.callStaticMethod('AppController', 'showDownLoadNewVersionDialog:content:btnName:appUrl:',
                            'Update ready', 'Version ' + (shown + 1) + ' is out.', 'Update',
                            'https://example.com/app/' + shown);
    console.log('dialog test: shown ' + shown);
}

this.gameTick = function () {
    gl.clearColor(0, 0.5, 0, 1);
    gl.clear(0x4000); // the colour buffer
    if (shown === 0)
        showDialog();
};
jsb.onTouchStart = function (touches) {
    var t = touches[0];
    console.log('dialog test: touch start ' + t.clientX + ',' + t.clientY);
    if (shown < 3)
        showDialog();
};
jsb.onTouchEnd = function (touches) {
    var t = touches[0];
    console.log('dialog test: touch end ' + t.clientX + ',' + t.clientY);
};
