// A swarm of DHT nodes on 127.0.0.1. The last node announces a peer; every 300 ms the second node looks the
// info hash up and reports each peer it finds, one JSON object per line.
// Usage: node dht_swarm.js COUNT INFO_HASH_HEX ANNOUNCED_PORT [FIRST_PORT]
'use strict';
const path = require('path');
const { pathToFileURL } = require('url');

const HOST = '127.0.0.1';
const [count, infoHash, announcedPort] = [Number(process.argv[2]), process.argv[3], Number(process.argv[4])];

function report(fields) {
  process.stdout.write(JSON.stringify(fields) + '\n');
}

function listen(dht) {
  return new Promise((resolve) => dht.listen(0, HOST, () => resolve(dht.address().port)));
}

async function main() {
  const entry = path.join(process.env.NODE_PATH, 'bittorrent-dht', 'index.js');
  const { default: DHT } = await import(pathToFileURL(entry).href);
  const nodes = [new DHT({ bootstrap: false, host: HOST })];
  const ports = [await listen(nodes[0])];
  for (let i = 1; i < count; ++i) {
    const dht = new DHT({ bootstrap: [`${HOST}:${ports[0]}`], host: HOST });
    nodes.push(dht);
    ports.push(await listen(dht));
  }
  for (const dht of nodes.slice(1)) {
    for (const port of ports) if (port !== dht.address().port) dht.addNode({ host: HOST, port });
  }
  report({ ports });
  const seen = new Set();
  nodes[1].on('peer', (peer) => {
    const text = `${peer.host}:${peer.port}`;
    if (seen.has(text)) return;
    seen.add(text);
    report({ peer: text });
  });
  const announce = () =>
    nodes[count - 1].announce(infoHash, announcedPort, (error) => report({ announced: !error }));
  announce();
  setInterval(announce, 2000);
  setInterval(() => nodes[1].lookup(infoHash), 300);
}

main().catch((error) => {
  report({ error: String(error) });
  process.exit(1);
});
