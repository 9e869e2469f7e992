// A BitTorrent HTTP tracker of the npm package, on a free loopback port.
// Usage: node http_tracker.js. Prints {"port":N}, then {"announced":PORT} for each peer that announces.
'use strict';
const path = require('path');
const { pathToFileURL } = require('url');
const { report } = require('./p2p_bytes');

// The package is an ES module, which NODE_PATH does not reach: it is loaded from there by its path.
const modules = (process.env.NODE_PATH || '').split(path.delimiter).filter(Boolean);

async function main() {
  let Server = null;
  for (const folder of modules) {
    try {
      Server = (await import(pathToFileURL(path.join(folder, 'bittorrent-tracker', 'server.js')))).default;
      break;
    } catch (error) {
      if (error.code !== 'ERR_MODULE_NOT_FOUND') throw error;
    }
  }
  if (!Server) throw new Error('bittorrent-tracker is not installed');
  const server = new Server({ udp: false, ws: false, stats: false, trustProxy: false });
  server.on('error', (error) => report({ error: error.message }));
  server.on('start', (address, params) => report({ announced: params.port }));
  server.listen(0, '127.0.0.1', () => report({ port: server.http.address().port }));
}

main().catch((error) => {
  report({ error: error.message });
  process.exit(1);
});
