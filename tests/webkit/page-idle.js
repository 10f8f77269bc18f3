// page-idle.js: put in front of a page test in the browser. The headless
// host answers --eval only once no timer of the page is pending; in the
// browser, --eval "pageIdle()" waits for that: it counts the page's timers
// and resolves once none is left.
(() => {
  const set = window.setTimeout.bind(window);
  const clear = window.clearTimeout.bind(window);
  const live = new Set();
  window.setTimeout = (fn, ms, ...args) => {
    const id = set(() => {
      live.delete(id);
      if (typeof fn === "function") fn(...args); else (0, eval)(String(fn));
    }, ms);
    live.add(id);
    return id;
  };
  window.clearTimeout = (id) => {
    live.delete(id);
    clear(id);
  };
  window.pageIdle = () => new Promise((resolve) => {
    const poll = () => (live.size === 0 ? resolve("page idle") : set(poll, 5));
    set(poll, 0);
  });
})();
