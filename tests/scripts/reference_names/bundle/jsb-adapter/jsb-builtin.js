// Lists every name the engine gives the scripts, one line per name:
// "NAME <owner> <member> <kind>" (tab-separated). It runs before anything
// else, so the global object holds only what the engine defined: its own
// enumerable properties are the engine's (the language's built-ins are not
// enumerable). Each object reached from there is walked once: its own
// properties, and for a class (an object with its own "prototype") the
// prototype's, all under the class's path; an instance whose prototype is
// not a walked class's adds that prototype's names. A few instances are
// made to list the properties their constructors put on each instance.
(function (g) {
    var seen = [];
    var lines = [];
    // A function's own "length", "name", "arguments" and "caller" are the
    // language's; "prototype" and "constructor" link a class to itself.
    var functionOwn = { length: 1, name: 1, arguments: 1, caller: 1 };

    function own(o) {
        try { return Object.getOwnPropertyNames(o); } catch (e) { return []; }
    }
    function kindOf(o, k) {
        var d = Object.getOwnPropertyDescriptor(o, k);
        if (d.get || d.set) return d.set ? 'accessor' : 'getter';
        var v = d.value;
        if (v !== null && (typeof v === 'object' || typeof v === 'function'))
            return isClass(v) ? 'class' : (typeof v === 'function' ? 'function' : 'object');
        return typeof v;
    }
    function isClass(v) {
        var d = Object.getOwnPropertyDescriptor(v, 'prototype');
        return !!(d && d.value && typeof d.value === 'object');
    }
    function emit(owner, target, k, where) {
        lines.push('NAME\t' + owner + '\t' + k + '\t' + kindOf(target, k) + where);
    }
    function skipped(target, k) {
        return k === 'prototype' || k === 'constructor' || (typeof target === 'function' && functionOwn[k]);
    }
    function members(owner, target, where) {
        own(target).forEach(function (k) {
            if (!skipped(target, k)) emit(owner, target, k, where);
        });
    }
    function walk(path, v) {
        if (v === null || (typeof v !== 'object' && typeof v !== 'function')) return;
        if (seen.indexOf(v) >= 0 || ArrayBuffer.isView(v) || v instanceof ArrayBuffer) return;
        seen.push(v);
        members(path, v, '');
        if (isClass(v)) {
            seen.push(v.prototype);
            members(path, v.prototype, ' prototype');
        } else if (typeof v === 'object') {
            var p = Object.getPrototypeOf(v);
            if (p && p !== Object.prototype && seen.indexOf(p) < 0) {
                seen.push(p);
                members(path, p, ' prototype');
            }
        }
        own(v).forEach(function (k) {
            var d = Object.getOwnPropertyDescriptor(v, k);
            if (!skipped(v, k) && !d.get && !d.set) walk(path + '.' + k, d.value);
        });
    }

    seen.push(g);
    Object.keys(g).forEach(function (k) {
        emit('globalThis', g, k, '');
        walk(k, g[k]);
    });

    // Instances whose constructors add properties of their own.
    var samples = [
        ['WebSocket', function () { return new WebSocket('ws://127.0.0.1:0/'); }],
        ['XMLHttpRequest', function () { return new XMLHttpRequest(); }],
    ];
    samples.forEach(function (s) {
        var made = s[1]();
        members(s[0], made, ' instance');
        if (made.close) made.close();
    });

    lines.forEach(function (l) { console.log(l); });
    console.log('NAMES END ' + lines.length);
})(this);
