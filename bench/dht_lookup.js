// Times a fresh bittorrent-dht node, from its start with one entry node to the first peer of an info hash that
// its lookup finds, over RUNS runs, and prints the milliseconds as one JSON array.
// Usage: node dht_lookup.js ENTRY_PORT INFO_HASH_HEX RUNS
'use strict';
const path = require('path');
const { pathToFileURL } = require('url');

const HOST = '127.0.0.1';
const [entryPort, infoHash, runs] = [Number(process.argv[2]), process.argv[3], Number(process.argv[4])];

function firstPeer(DHT) {
  return new Promise((resolve) => {
    const began = process.hrtime.bigint();
    const dht = new DHT({ bootstrap: [`${HOST}:${entryPort}`], host: HOST });
    dht.once('peer', () => {
      const milliseconds = Number(process.hrtime.bigint() - began) / 1e6;
      dht.destroy(() => resolve(milliseconds));
    });
    dht.listen(0, HOST, () => dht.lookup(infoHash));
  });
}

async function main() {
  const entry = path.join(process.env.NODE_PATH, 'bittorrent-dht', 'index.js');
  const { default: DHT } = await import(pathToFileURL(entry).href);
  const times = [];
  for (let run = 0; run < runs; ++run) times.push(await firstPeer(DHT));
  process.stdout.write(JSON.stringify(times) + '\n');
}

main().catch((error) => {
  process.stderr.write(String(error) + '\n');
  process.exit(1);
});
