// Test builtin: a tiny assert library for script tests. A test calls
// check()/checkEqual() and ends with finishTests(), which prints the closing
// line the runner reads.
(function (g) {
    var passed = 0, failed = 0;
    g.check = function (cond, what) {
        if (cond) { passed++; }
        else { failed++; console.log('FAIL: ' + what); }
    };
    g.checkEqual = function (actual, expected, what) {
        var ok = actual === expected ||
            (typeof actual === 'object' && JSON.stringify(actual) === JSON.stringify(expected));
        if (!ok) {
            console.log('FAIL: ' + what + ': got ' + JSON.stringify(actual) +
                        ', expected ' + JSON.stringify(expected));
        }
        ok ? passed++ : failed++;
    };
    g.checkThrows = function (fn, what) {
        var threw = false;
        try { fn(); } catch (e) { threw = true; }
        g.check(threw, what + ' throws');
    };
    g.finishTests = function () {
        console.log(passed + ' passed, ' + failed + ' failed');
    };
})(this);
