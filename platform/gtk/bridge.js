// Page-side glue of the desktop bridge, run before the page's own scripts. The backend delivers
// events through window.__korvexDeliver(name, data); the page's bridge module installs its receiver
// as window.__korvexEvent once it has loaded. Events that arrive before that are kept and handed
// over, in order, as soon as the receiver is installed.
(function () {
    'use strict';
    var receiver = null;
    var pending = [];
    var limit = 1000;

    function flush() {
        while (receiver && pending.length > 0) {
            var e = pending.shift();
            receiver(e[0], e[1]);
        }
    }

    Object.defineProperty(window, '__korvexEvent', {
        configurable: false,
        enumerable: false,
        get: function () {
            return receiver;
        },
        set: function (fn) {
            receiver = typeof fn === 'function' ? fn : null;
            flush();
        },
    });

    Object.defineProperty(window, '__korvexDeliver', {
        configurable: false,
        enumerable: false,
        writable: false,
        value: function (name, data) {
            if (receiver) {
                receiver(name, data);
                return;
            }
            if (pending.length >= limit) pending.shift();
            pending.push([name, data]);
        },
    });
})();
