// A BitTorrent peer for the engine's tests, on the npm bittorrent-protocol package: it listens on loopback,
// takes the engine's connection, and serves the torrent's byte stream from a file, honestly or not.
// It reports what happened, one JSON object per line.
// Usage: node bt_peer.js SCENARIO PORT STREAM_FILE INFO_HASH_HEX PIECE_LENGTH [SCENARIO ARGUMENTS]
//   honest         has every piece (announced with have-all) and serves every block
//   haves          the same, announcing its pieces with one have message each, last piece first
//   liar           corrupts the first block it serves; after the engine's first have it chokes the engine,
//                  and asks it for a block of that piece, which it compares with its own
//   neighbour P N  serves every block, but corrupts the first block of piece P that it is asked for, and each
//                  block of piece N the second time it is asked for it
//   wrong P        serves every block, but corrupts each block of piece P every time it is asked for it
//   late HOW       waits for the engine's interest before it unchokes; it starts with nothing, said HOW (bitfield:
//                  an empty bitfield, have_none: the fast extension's have-none, silent: nothing), and a moment
//                  later announces every piece with one have message each
//   unasked        unchokes at once, announces nothing, and reports the engine's interest
//   counting       as honest, and reports every request
//   early W C      as honest, but corrupts the first block of piece C the first time, and holds back every
//                  block of piece W until the engine has announced a piece and asked for that block again
//   bad_first      answers the handshake with 68 bytes that are not one
//   short_piece    answers a request with a piece message too short to hold its head
//   wrong_length   answers a request with one byte less than was asked for
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const net = require('net');
const path = require('path');
const { pathToFileURL } = require('url');

const [scenario, port, streamFile, infoHash, pieceLengthText, ...scenarioArguments] = process.argv.slice(2);
const pieceLength = Number(pieceLengthText);
const stream = fs.readFileSync(streamFile);
const pieceCount = Math.ceil(stream.length / pieceLength);

function report(fields) {
  process.stdout.write(JSON.stringify({ scenario, ...fields }) + '\n');
}

function frame(id, payload) {
  const head = Buffer.alloc(5);
  head.writeUInt32BE(payload.length + 1, 0);
  head[4] = id;
  return Buffer.concat([head, payload]);
}

function blockOf(index, offset, length) {
  const start = index * pieceLength + offset;
  return Buffer.from(stream.subarray(start, start + length));
}

function startEmpty(wire, how) {
  wire.handshake(infoHash, crypto.randomBytes(20), { dht: true, fast: how === 'have_none' });
  if (how === 'bitfield') wire.bitfield(Buffer.alloc(Math.ceil(pieceCount / 8)));
  if (how === 'have_none') wire.haveNone();
  setTimeout(() => {
    for (let piece = 0; piece < pieceCount; ++piece) wire.have(piece);
    report({ event: 'announced' });
  }, 200);
}

function serve(Wire, socket) {
  const wire = new Wire();
  socket.pipe(wire).pipe(socket);
  let corrupted = false;
  let askedBack = false;
  const [spoiledOnce, spoiledSecond] = scenarioArguments.map(Number);
  const asked = new Map();  // how often each block of the second piece was asked for
  wire.on('interested', () => {
    report({ event: 'interested' });
    if (scenario === 'late') wire.unchoke();
  });
  const [heldPiece, corruptedPiece] = scenarioArguments.map(Number);
  const held = [];  // of the early scenario: the requests of piece W, until both of its conditions hold
  let announced = false;
  let askedAgain = false;
  const release = () => {
    if (!announced || !askedAgain || held.length === 0) return;
    report({ event: 'released', blocks: held.length });
    for (const answer of held.splice(0)) answer();
  };
  wire.on('handshake', (hash, peerId, extensions) => {
    report({ event: 'handshake', hash, fast: !!extensions.fast });
    if (scenario === 'late') return startEmpty(wire, scenarioArguments[0]);
    wire.handshake(infoHash, crypto.randomBytes(20), { dht: true, fast: scenario !== 'unasked' });
    if (scenario === 'unasked') {
      wire.unchoke();
      return report({ event: 'unchoked' });
    }
    if (scenario === 'haves') {
      for (let piece = pieceCount - 1; piece >= 0; --piece) wire.have(piece);
    } else if (wire.hasFast) {
      wire.haveAll();
    } else {
      const bits = Buffer.alloc(Math.ceil(pieceCount / 8), 0xff);
      wire.bitfield(bits);
    }
    wire.unchoke();
  });
  wire.on('request', (index, offset, length, respond) => {
    if (scenario === 'short_piece') {
      socket.write(frame(7, Buffer.alloc(4)));
      return report({ event: 'sent', what: 'short piece' });
    }
    if (scenario === 'wrong_length') {
      const head = Buffer.alloc(8);
      head.writeUInt32BE(index, 0);
      head.writeUInt32BE(offset, 4);
      socket.write(frame(7, Buffer.concat([head, blockOf(index, offset, length - 1)])));
      return report({ event: 'sent', what: 'wrong length' });
    }
    const data = blockOf(index, offset, length);
    if (scenario === 'counting') report({ event: 'request', index, offset, length });
    if (scenario === 'early' && index === corruptedPiece && offset === 0) {
      if (!corrupted) {
        corrupted = true;
        data[0] ^= 0xff;
        report({ event: 'corrupted', index, offset });
      } else if (!askedAgain) {
        askedAgain = true;
        report({ event: 'asked_again', index, offset });
        setImmediate(release);
      }
    }
    if (scenario === 'early' && index === heldPiece) {
      held.push(() => respond(null, data));
      return release();
    }
    if (scenario === 'liar' && !corrupted) {
      corrupted = true;
      data[0] ^= 0xff;
      report({ event: 'corrupted', index, offset });
    }
    if (scenario === 'neighbour' && index === spoiledOnce && !corrupted) {
      corrupted = true;
      data[0] ^= 0xff;
      report({ event: 'corrupted', index, offset });
    }
    if (scenario === 'wrong' && index === spoiledOnce) {
      data[0] ^= 0xff;
      report({ event: 'corrupted', index, offset });
    }
    if (scenario === 'neighbour' && index === spoiledSecond) {
      const times = (asked.get(offset) || 0) + 1;
      asked.set(offset, times);
      if (times === 2) {
        data[0] ^= 0xff;
        report({ event: 'spoiled', index, offset });
      }
    }
    respond(null, data);
  });
  wire.on('have', (index) => {
    if (scenario === 'early' && !announced) {
      announced = true;
      report({ event: 'have', index });
      release();
    }
    if (scenario !== 'liar' || askedBack) return;
    askedBack = true;
    wire.choke();
    wire.interested();
    const length = Math.min(16384, pieceLength, stream.length - index * pieceLength);
    const ask = () =>
      wire.request(index, 0, length, (error, block) => {
        if (error) return report({ event: 'fetched', ok: false, error: String(error) });
        report({ event: 'fetched', index, ok: Buffer.compare(Buffer.from(block), blockOf(index, 0, length)) === 0 });
      });
    if (!wire.peerChoking) ask();
    else wire.once('unchoke', ask);
  });
  wire.on('error', () => {});
}

async function main() {
  const module = await import(pathToFileURL(path.join(process.env.NODE_PATH, 'bittorrent-protocol', 'index.js')));
  const Wire = module.default;
  const server = net.createServer((socket) => {
    report({ event: 'connected' });
    socket.on('close', () => report({ event: 'closed' }));
    socket.on('error', () => {});
    if (scenario === 'bad_first') {
      // Messages in place of the handshake: a keep-alive and an unchoke, and more keep-alives to 68 bytes.
      const bytes = Buffer.alloc(68);
      bytes.writeUInt32BE(1, 4);
      bytes[8] = 1;
      return socket.write(bytes);
    }
    serve(Wire, socket);
  });
  server.listen(Number(port), '127.0.0.1', () => report({ event: 'listening' }));
}

main().catch((error) => {
  report({ event: 'error', error: String(error) });
  process.exit(1);
});
