// XMLHttpRequest helpers for the network script tests: recorded() makes a
// request whose handlers log their names into xhr.log (with the ready state
// for readystatechange), each checking that it is called with the request as
// this; whenLogged(xhr, last, done) calls done once the log ends with `last`
// (or at the step's limit).
(function (g) {
    var EVENTS = ['onloadstart', 'onload', 'onloadend', 'onreadystatechange', 'onabort', 'onerror', 'ontimeout'];
    g.recorded = function () {
        var xhr = new XMLHttpRequest();
        xhr.log = [];
        EVENTS.forEach(function (name) {
            xhr[name] = function () {
                g.check(this === xhr, name + ' is called with the request as this');
                xhr.log.push(name === 'onreadystatechange' ? name + ':' + xhr.readyState : name);
            };
        });
        return xhr;
    };
    g.whenLogged = function (xhr, last, done) {
        (function poll() {
            if (xhr.log[xhr.log.length - 1] === last) done();
            else g.later(20, poll);
        })();
    };
})(this);
