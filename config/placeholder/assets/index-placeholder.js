// Stand-in page used when the interface is not built: shows the connection state and the version.
const bridge = window.webkit.messageHandlers.quellmar;
const call = async (cmd, args = {}) => {
  const r = await bridge.postMessage({ cmd, args });
  if ('ok' in r) return r.ok;
  throw 'err' in r ? r.err : r.refused;
};
const app = document.getElementById('app');
const show = (conn, version) => {
  app.textContent = `QuellMar ${version}: ${conn.kind}`;
};
let version = '';
window.__quellmar_event = (name, payload) => {
  if (name === 'service-state-changed') show(payload, version);
};
version = await call('shell:version').catch(() => '');
await call('set_poll_intervals', { visibleMs: 2000, hiddenMs: 15000 }).catch(() => {});
const snap = await call('get_snapshot');
show(snap.conn, version);
