// sys.localStorage, the device motion array and the plist reader as a game
// uses them, across a restart of the scripts: stored values are there again,
// the motion array is a new object.
var storage = sys.localStorage;
var boot = (parseInt(storage.getItem('boot'), 10) || 0) + 1;
storage.setItem('boot', boot);
console.log('engine manual bindings: boot ' + boot);

var motion = jsb.Device.getDeviceMotionValue();
checkEqual(motion.length, 9, 'nine motion values');
check(jsb.Device.getDeviceMotionValue() === motion, 'the same motion array on a second call');
check(typeof motion.fromFirstBoot === 'undefined', 'a new motion array in every boot');
motion.fromFirstBoot = true;

if (boot === 1) {
    checkEqual(storage.getItem('never set'), null, 'unknown key gives null');
    checkEqual(storage.key(-1), '', 'key(-1) gives the empty string');
    storage.setItem('score', 0.1);
    storage.setItem('name', 'Zo\u00eb "the" \\ \n\u4e2d');
    // Binary packed into a string (16-bit compressor output) holds lone surrogates.
    storage.setItem('packed \udc01', 'a\ud800b\udfff\u0000');
    storage.setItem('gone', 'x');
    storage.removeItem('gone');
    storage.setItem('only one argument');
    checkEqual(storage.length, 4, 'boot, score, name and packed stored');

    var parsed = jsb.PlistParser.getInstance().parse(
        '<plist><dict><key>a</key><integer>1</integer><key>b</key>' +
        '<array><string>x "y"</string><true/></array></dict></plist>');
    checkEqual(parsed, {a: 1, b: ['x "y"', true]}, 'plist text read');
    checkEqual(jsb.PlistParser.getInstance().parse(''), null, 'empty plist text gives null');

    this.gameTick = function () {
        __restartVM();
    };
} else {
    checkEqual(storage.getItem('score'), '0.10000000000000001', 'number stored as its text');
    checkEqual(storage.getItem('name'), 'Zo\u00eb "the" \\ \n\u4e2d', 'text kept whole');
    checkEqual(storage.getItem('packed \udc01'), 'a\ud800b\udfff\u0000', 'lone surrogates kept');
    checkEqual(storage.getItem('packed \ufffd'), null, 'and not made into U+FFFD');
    checkEqual(storage.getItem('gone'), null, 'removed key stays removed');
    checkEqual(storage.length, 4, 'four rows after the restart');
    storage.clear();
    checkEqual(storage.length, 0, 'clear empties the store');
    finishTests();
}
