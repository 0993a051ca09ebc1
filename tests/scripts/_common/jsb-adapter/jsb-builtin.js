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

    // Asynchronous tests, driven by the frame ticks: step(name, fn) queues
    // fn(done), which calls done() when the step is over; later(ms, fn)
    // calls fn after ms milliseconds (a step may set stepState to a function
    // that describes where it is, printed if it runs out of time);
    // runSteps() runs the steps in order,
    // failing one that takes longer than its limit (ms, default 60000: far
    // beyond what a loaded machine takes), then prints the summary. The
    // test runner ends the host once it has read the summary (`close` from
    // a script callback is not clean under the leak checker).
    var steps = [], timers = [], now = 0, current = null;
    g.step = function (name, fn, limit) { steps.push({ name: name, fn: fn, limit: limit || 60000 }); };
    g.later = function (ms, fn) { timers.push({ at: now + ms, fn: fn }); };
    function next() {
        g.stepState = null;
        current = steps.shift();
        if (!current) {
            g.finishTests();
            return;
        }
        var mine = current;
        mine.deadline = now + mine.limit;
        console.log('step: ' + mine.name);
        mine.fn(function () {
            if (current === mine) next();
        });
    }
    g.runSteps = function () {
        g.gameTick = function (ms) {
            now = ms;
            var due = timers.filter(function (t) { return t.at <= now; });
            timers = timers.filter(function (t) { return t.at > now; });
            due.forEach(function (t) { t.fn(); });
            if (current && now > current.deadline) {
                g.check(false, 'step "' + current.name + '" finished in time');
                // A step may say what it still waits for (stepState).
                if (g.stepState) console.log('step "' + current.name + '" stopped at: ' + g.stepState());
                next();
            }
        };
        next();
    };
})(this);
