// A peer that serves one file over the P2P protocol, written from the protocol's tables alone. It answers a
// handshake, offers the whole file, unchokes, and answers each request in pieces of 16 KiB, since a whole
// 64 KiB unit would not fit one frame. Prints its port, then serves until it is killed.
// It serves over TCP and over UDT, its own small implementation of the reliable UDP transport: cumulative
// acknowledgements, a fixed window and retransmission after a time-out.
// Usage: node p2p_seed.js FILE
'use strict';
const dgram = require('dgram');
const fs = require('fs');
const net = require('net');

const file = fs.readFileSync(process.argv[2]);
const PIECE = 16384;
const VERSION = 62;

function frame(type, body) {
  const head = Buffer.alloc(9);
  head.writeUInt32LE(VERSION, 0);
  head.writeUInt32LE(1 + body.length, 4);
  head[8] = type;
  return Buffer.concat([head, body]);
}

function handshakeResponse() {
  const body = Buffer.alloc(76);
  let at = 0;
  body[at++] = 0;  // accepted
  body.writeUInt32LE(16, at); at += 4;
  body.write('NODESEED00000001', at, 'latin1'); at += 16;
  body.writeUInt32LE(1, at); at += 4;  // product id
  at += 16;                            // two reserved u64
  body[at++] = 1;                      // public
  at += 16;                            // four reserved u32
  body.writeUInt32LE(105, at); at += 4;
  body.writeUInt32LE(4, at); at += 4;
  body[at++] = 0;
  body.writeUInt32LE(0, at); at += 4;  // no trailing bytes
  return frame(101, body.subarray(0, at));
}

// One entry: the whole file, position 0 in no bytes, the length in four.
function interestedResponse() {
  const body = Buffer.alloc(10);
  body[0] = 0;
  body.writeUInt32LE(1, 1);
  body[5] = 0x40;
  body.writeUInt32LE(file.length, 6);
  return frame(103, body);
}

function requestResponses(position, length) {
  const out = [];
  for (let at = position; at < position + length; at += PIECE) {
    const data = file.subarray(at, Math.min(at + PIECE, position + length));
    const head = Buffer.alloc(13);
    head[0] = 0;
    head.writeBigUInt64LE(BigInt(at), 1);
    head.writeUInt32LE(data.length, 9);
    out.push(frame(107, Buffer.concat([head, data, Buffer.alloc(25)])));
  }
  return out;
}

// Answers the commands that arrive on a byte stream through `write`.
function commandReader(write) {
  let pending = Buffer.alloc(0);
  return (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    while (pending.length >= 9) {
      const size = pending.readUInt32LE(4) + 8;
      if (pending.length < size) break;
      const command = pending.subarray(0, size);
      pending = pending.subarray(size);
      const type = command[8];
      if (type === 100) {
        write(handshakeResponse());
      } else if (type === 102) {
        write(interestedResponse());
        write(frame(114, Buffer.alloc(0)));  // unchoke
      } else if (type === 106) {
        const position = Number(command.readBigUInt64LE(10));
        const length = Number(command.readBigUInt64LE(18));
        for (const response of requestResponses(position, length)) write(response);
      }
    }
  };
}

function serve(socket) {
  socket.on('error', () => {});
  socket.on('data', commandReader((bytes) => socket.write(bytes)));
}

// The ELF hash of a peer id, each character a signed byte.
function elfHash(text) {
  let h = 0;
  for (const byte of Buffer.from(text, 'latin1')) {
    h = ((h << 4) + (byte > 127 ? byte - 256 : byte)) >>> 0;
    const top = h & 0xf0000000;
    if (top !== 0) h = ((h ^ (top >>> 24)) & ~top) >>> 0;
  }
  return h & 0x7fffffff;
}

const UDT_SEGMENT = 1407;
const UDT_WINDOW = 327680;
const MAX_IN_FLIGHT = 64;
const RESEND_AFTER_MS = 200;

function udtServer(socket) {
  const hash = elfHash('NODESEED00000001');
  let peer = null;        // {address, port, src}
  let recvNext = 0;       // next byte expected from the engine
  const early = new Map();
  let sendNext = 0x1000;  // our initial sequence, then the next byte to send
  let sendUna = 0;
  let packetNext = 1;
  let waiting = Buffer.alloc(0);
  const sent = [];        // {sequence, packet, time}
  let reader = null;

  const to = (packet) => socket.send(packet, peer.port, peer.address);
  const head = (type) => {
    const b = Buffer.alloc(13);
    b.writeUInt32LE(59, 0);
    b[4] = type;
    b.writeUInt16LE(0, 5);         // our port
    b.writeUInt16LE(peer.src, 7);  // theirs
    b.writeUInt32LE(hash, 9);
    return b;
  };
  const ack = () => {
    const b = Buffer.alloc(24);
    b.writeUInt32LE(UDT_WINDOW, 0);
    b.writeUInt32LE(sendNext >>> 0, 4);
    b.writeUInt32LE(recvNext >>> 0, 8);
    b.writeUInt32LE(recvNext >>> 0, 12);
    b.writeUInt32LE(0, 16);
    b.writeUInt32LE(0, 20);
    to(Buffer.concat([head(17), b]));
  };
  const pump = () => {
    while (waiting.length > 0 && sent.length < MAX_IN_FLIGHT) {
      const payload = waiting.subarray(0, UDT_SEGMENT);
      waiting = waiting.subarray(payload.length);
      const b = Buffer.alloc(20);
      b.writeUInt32LE(sendNext >>> 0, 0);
      b.writeUInt32LE(recvNext >>> 0, 4);
      b.writeUInt32LE(UDT_WINDOW, 8);
      b.writeUInt32LE(payload.length, 12);
      b.writeUInt32LE(packetNext++, 16);
      const packet = Buffer.concat([head(18), b, payload]);
      sent.push({sequence: sendNext, end: (sendNext + payload.length) >>> 0, packet, time: Date.now()});
      sendNext = (sendNext + payload.length) >>> 0;
      to(packet);
    }
  };
  const acknowledged = (ackNo) => {
    while (sent.length > 0 && ((ackNo - sent[0].end) | 0) >= 0) sent.shift();
    sendUna = ackNo;
    pump();
  };
  setInterval(() => {
    const now = Date.now();
    for (const packet of sent) {
      if (now - packet.time < RESEND_AFTER_MS) continue;
      packet.time = now;
      to(packet.packet);
    }
  }, 50);

  socket.on('message', (message, from) => {
    const type = message[4];
    if (type === 6 && message.readUInt32LE(5) === 0) {  // SYN
      peer = {address: from.address, port: from.port, src: message.readUInt16LE(9)};
      recvNext = (message.readUInt32LE(17) + 1) >>> 0;
      reader = commandReader((bytes) => {
        waiting = Buffer.concat([waiting, bytes]);
        pump();
      });
      const b = Buffer.alloc(20);
      b.writeUInt32LE(1, 0);
      b.writeUInt16LE(0, 4);
      b.writeUInt16LE(peer.src, 6);
      b.writeUInt32LE(hash, 8);
      b.writeUInt32LE(sendNext - 1, 12);  // the SYN takes the number before the first byte
      b.writeUInt32LE(recvNext, 16);
      const window = Buffer.alloc(8);
      window.writeUInt32LE(UDT_WINDOW, 0);
      to(Buffer.concat([Buffer.from([59, 0, 0, 0, 6]), b, window]));
      return;
    }
    if (!peer) return;
    if (type === 17) return acknowledged(message.readUInt32LE(21));
    if (type !== 18) return;
    const sequence = message.readUInt32LE(13);
    const length = message.readUInt32LE(25);
    early.set(sequence, message.subarray(33, 33 + length));
    while (early.has(recvNext)) {
      const payload = early.get(recvNext);
      early.delete(recvNext);
      recvNext = (recvNext + payload.length) >>> 0;
      reader(payload);
    }
    for (const key of early.keys()) if (((key - recvNext) | 0) < 0) early.delete(key);
    acknowledged(message.readUInt32LE(17));
    ack();
  });
}

const server = net.createServer(serve);
const udp = dgram.createSocket('udp4');
udtServer(udp);
server.listen(0, '127.0.0.1', () => {
  udp.bind(0, '127.0.0.1', () => {
    process.stdout.write(JSON.stringify({tcp_port: server.address().port, udp_port: udp.address().port}) + '\n');
  });
});
