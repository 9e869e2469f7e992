// An eMule NAT server and a bad network, written from the protocol's tables alone. Clients register their
// user hashes; a client that asks for another is told an address on this relay, which forwards each
// client's datagrams to the other, dropping, duplicating and reordering data and acknowledgements as the
// arguments say (in percent). It reports what it did, one JSON object per line.
// Usage: node emule_nat.js NAT_PORT FACE_PORT_1 FACE_PORT_2 DROP DUPLICATE REORDER
'use strict';
const dgram = require('dgram');

const HOST = '127.0.0.1';
const [natPort, facePort1, facePort2, drop, duplicate, reorder] = process.argv.slice(2).map(Number);
const DATA = 0xea;
const ACK = 0xeb;

function report(fields) {
  process.stdout.write(JSON.stringify(fields) + '\n');
}

function packet(opcode, body) {
  const head = Buffer.alloc(6);
  head[0] = 0xf1;
  head.writeUInt32LE(body.length + 1, 1);
  head[5] = opcode;
  return Buffer.concat([head, body]);
}

const clients = new Map(); // user hash in hex: {address, port, face}
const faces = [facePort1, facePort2].map((port) => ({ port, socket: dgram.createSocket('udp4'), client: null }));
const counts = { forwarded: 0, dropped: 0, duplicated: 0, reordered: 0 };
let held = null; // a datagram kept back, to be sent after the next one

function chance(percent) {
  return Math.random() * 100 < percent;
}

function clientOf(hash, rinfo) {
  let client = clients.get(hash);
  if (!client) {
    const face = faces.find((f) => f.client === null);
    if (!face) return null;
    client = { hash, face };
    face.client = client;
    clients.set(hash, client);
  }
  client.address = rinfo.address;
  client.port = rinfo.port;
  return client;
}

// A datagram that reached one client's face came from the other client: it goes to the face's client,
// from the other client's face, which is where that client was told its peer is.
function forward(face, message) {
  const target = face.client;
  const other = faces.find((f) => f !== face);
  if (!target || !other.client) return;
  const send = (bytes) => other.socket.send(bytes, target.port, target.address);
  const opcode = message[5];
  if (opcode !== DATA && opcode !== ACK) return send(message);
  if (chance(drop)) return counts.dropped++;
  counts.forwarded++;
  if (chance(duplicate)) {
    counts.duplicated++;
    send(message);
  }
  if (held === null && chance(reorder)) {
    counts.reordered++;
    held = { send, message };
    return;
  }
  send(message);
  if (held !== null) {
    held.send(held.message);
    held = null;
  }
}

const nat = dgram.createSocket('udp4');
nat.on('message', (message, rinfo) => {
  if (message.length < 6 || message[0] !== 0xf1) return;
  const opcode = message[5];
  const body = message.subarray(6);
  if (opcode === 0xe4 && body.length >= 16) {
    clientOf(body.subarray(0, 16).toString('hex'), rinfo);
    const port = Buffer.alloc(2);
    port.writeUInt16LE(natPort);
    nat.send(packet(0xe4, port), rinfo.port, rinfo.address);
    report({ event: 'registered', hash: body.subarray(0, 16).toString('hex') });
  } else if (opcode === 0xe9 && body.length >= 36) {
    clientOf(body.subarray(0, 16).toString('hex'), rinfo);
    const target = clients.get(body.subarray(20, 36).toString('hex'));
    if (!target) {
      nat.send(packet(0xe5, Buffer.concat([Buffer.from([0]), body.subarray(20, 36)])), rinfo.port, rinfo.address);
      report({ event: 'unknown target' });
      return;
    }
    const answer = Buffer.alloc(6);
    answer.set([127, 0, 0, 1]);
    answer.writeUInt16BE(target.face.port, 4);
    nat.send(packet(0xe9, Buffer.concat([answer, body.subarray(20, 36), Buffer.alloc(4)])), rinfo.port, rinfo.address);
    report({ event: 'introduced' });
  }
});

let bound = 0;
const ready = () => {
  if (++bound === 3) report({ event: 'listening' });
};
for (const face of faces) {
  face.socket.on('message', (message) => forward(face, message));
  face.socket.bind(face.port, HOST, ready);
}
nat.bind(natPort, HOST, ready);
setInterval(() => report({ event: 'counts', ...counts }), 1000).unref();
