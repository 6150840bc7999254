// Page-side glue of the desktop bridge, run before the page's own scripts. The backend delivers
// events through window.__korvexDeliver(name, data); the page's bridge module installs its receiver
// as window.__korvexEvent once it has loaded. Events that arrive before that are kept and handed
// over, in order, as soon as the receiver is installed.
//
// Transports: WebKitGTK's message handler answers each call itself (the page's bridge module uses it
// directly). WebView2 (window.chrome.webview) has one message channel each way: calls go out with
// postMessage, and replies ({"id", "result" | "error"}) and events ({"event", "data"}) come back as
// message events; the glue installs window.korvexBridge, which pairs each reply with its call. A
// press on the window's title bar (an element marked data-window-drag, outside its controls) asks the
// shell to move the window, and files dropped on the page are handed to the shell, which alone can
// tell their paths (the page's own drop handling goes on).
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

    if (window !== window.top) return;
    var webview = window.chrome && window.chrome.webview;
    var webkit = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.korvex;
    var toShell = webview ? webview : webkit;
    if (!toShell) return;

    document.addEventListener('mousedown', function (e) {
        if (e.button !== 0 || e.detail > 1 || !(e.target instanceof Element)) return;
        if (!e.target.closest('[data-window-drag]') || e.target.closest('button, a, input, select, textarea'))
            return;
        toShell.postMessage('{"window":"drag"}');
    });
    if (!webview) return;
    var waiting = new Map();

    webview.addEventListener('message', function (e) {
        var m = e.data;
        if (!m || typeof m !== 'object') return;
        if (typeof m.event === 'string') {
            window.__korvexDeliver(m.event, m.data);
            return;
        }
        var resolve = waiting.get(m.id);
        if (resolve === undefined) return;
        waiting.delete(m.id);
        resolve(m);
    });

    document.addEventListener(
        'drop',
        function (e) {
            var files = e.dataTransfer && e.dataTransfer.files;
            if (!files || files.length === 0 || typeof webview.postMessageWithAdditionalObjects !== 'function')
                return;
            webview.postMessageWithAdditionalObjects(
                JSON.stringify({ window: 'drop', x: Math.round(e.clientX), y: Math.round(e.clientY) }),
                files,
            );
        },
        true,
    );

    Object.defineProperty(window, 'korvexBridge', {
        configurable: false,
        enumerable: false,
        writable: false,
        value: function (text) {
            return new Promise(function (resolve) {
                var id = JSON.parse(text).id;
                waiting.set(id, resolve);
                webview.postMessage(text);
            });
        },
    });
})();
