// The shell reached from the scripts through JavaScriptObjCBridge, with the
// offline channel service configured by the settings file: channel values,
// the clipboard, device information handed back as JSON, and a login whose
// success comes back through engine.NativeCallLoginSucc.
var bridge = new JavaScriptObjCBridge();
var events = [];

var engine = {
    NativeCallLoginSucc: function (t) {
        events.push('login:' + t);
        checkEqual(bridge.callStaticMethod('AppController', 'getUid'), 'script-user', 'user id after login');
        checkEqual(bridge.callStaticMethod('AppController', 'getUserName'), 'Scripter', 'nickname after login');
    },
    NativeCallGetSysInfoSucess: function (json) {
        events.push('sysinfo');
        var info = JSON.parse(json);
        checkEqual(info.op, 'O\'Neil "Mobile"', 'carrier name with quotes arrives intact');
        checkEqual(info.devicetype, 'iPhone 11', 'model name');
        checkEqual(info.osversion, 'IOS13.50', 'OS version text');
        checkEqual(info.network, 'WIFI', 'network type');
        checkEqual(info.packageName, 'com.example.shelltest', 'bundle identifier');
        checkEqual(info.idfa, '11111111-2222-3333-4444-555555555555', 'advertising identifier');
    }
};

checkEqual(bridge.callStaticMethod('AppController', 'getChannelshortname'), 'shortie', 'channel configuration value');
checkEqual(bridge.callStaticMethod('AppController', 'getChannelType'), '5', 'channel type as text');
checkEqual(bridge.callStaticMethod('NoSuchClass', 'getUid'), undefined, 'unknown class gives undefined');
checkEqual(bridge.callStaticMethod('AppController', 'getUid', 1), undefined, 'extra argument gives undefined');

bridge.callStaticMethod('AppController', 'setClipText:', 'it\'s "copied"');
checkEqual(bridge.callStaticMethod('AppController', 'getClipText'), 'it\'s "copied"', 'clipboard round trip');
checkEqual(typeof bridge.callStaticMethod('AppController', 'getIPAddress:', true), 'string', 'IP address text');
checkEqual(bridge.callStaticMethod('CBToast', 'stringText:font:isHeightFixed:fixedValue:', '', 16, true, 40) >= 20,
           true, 'text measure');

bridge.callStaticMethod('RootViewController', 'getSysInfo');
bridge.callStaticMethod('AppController', 'login');

var finished = false;
this.gameTick = function (ms) {
    if (finished || (events.length < 2 && ms < 60000))
        return;
    finished = true;
    checkEqual(events, ['sysinfo', 'login:test'], 'script callbacks');
    finishTests();
};
