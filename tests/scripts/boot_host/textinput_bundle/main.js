// The text-input box driven from the host's keyboard commands: the box is
// opened from the first frame, every event is echoed, the box is opened
// again after the input completes, and the script engine restarts while it
// is open. After the restart nothing opens it.
var ticks = 0;
var restarted = sys.localStorage.getItem('textinput phase') === 'restarting';
var restartNow = false;
var reopen = false;
function openBox(text) {
    jsb.showInputBox({ defaultValue: text, maxLength: 20, multiple: false, confirmType: 'done', inputType: 'text' });
    console.log('host test: box open [' + text + ']');
}
jsb.onTextInput = function (name, text) {
    console.log('text input: ' + name + ' [' + text + ']');
    // The box closes after "complete": it is opened again on the next frame.
    if (name === 'complete')
        reopen = true;
    if (name === 'input' && text === 'againx')
        restartNow = true;
};
this.gameTick = function () {
    if (++ticks === 1) {
        console.log(restarted ? 'host test: restarted' : 'host test: first tick');
        if (!restarted)
            openBox('');
        sys.localStorage.removeItem('textinput phase');
    }
    if (reopen) {
        reopen = false;
        openBox('again');
    }
    if (restartNow) {
        restartNow = false;
        sys.localStorage.setItem('textinput phase', 'restarting');
        __restartVM();
    }
};
