// A game with three text fields of its own across the top of the screen,
// cleared to blue every frame. A tap on one opens the native text-input box
// for it: the left one a one-line box, the middle one a one-line box that
// stays open when confirmed (confirmHold), the right one a multi-line box.
// The box opens at the next frame and is announced two frames later, once
// the keyboard has lifted it. Every touch that reaches the game and every
// event of the box is echoed.
var gl = __gl;
var wanted = null;
var announceIn = 0;
var kinds = {
    one: { defaultValue: 'Player name', maxLength: 20, multiple: false, confirmType: 'done', inputType: 'text' },
    hold: { defaultValue: 'Player name', maxLength: 20, multiple: false, confirmType: 'done', inputType: 'text',
            confirmHold: true },
    multi: { defaultValue: 'Line one\nLine two', maxLength: -1, multiple: true, confirmType: 'send' }
};

this.gameTick = function () {
    gl.clearColor(0, 0, 0.8, 1);
    gl.clear(0x4000); // the colour buffer
    if (wanted) {
        jsb.showInputBox(kinds[wanted]);
        announceIn = 2;
        console.log('textinput test: opening ' + wanted);
        wanted = null;
    } else if (announceIn > 0 && --announceIn === 0) {
        console.log('textinput test: box open');
    }
};
jsb.onTouchStart = function (touches) {
    var t = touches[0];
    console.log('textinput test: touch start ' + t.clientX + ',' + t.clientY);
    // Both in pixels.
    var third = window.innerWidth / 3;
    wanted = t.clientX < third ? 'one' : t.clientX < 2 * third ? 'hold' : 'multi';
};
jsb.onTouchEnd = function (touches) {
    var t = touches[0];
    console.log('textinput test: touch end ' + t.clientX + ',' + t.clientY);
};
jsb.onTextInput = function (name, text) {
    console.log('textinput test: ' + name + ' [' + text.replace(/\n/g, '|') + ']');
};
