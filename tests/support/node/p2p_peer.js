// A peer of the peer-to-peer network, written from the protocol's tables alone: it connects to an engine
// by TCP and by UDT, sends what a peer may send, and reports what came back, one JSON object per line.
// Usage: node p2p_peer.js SCENARIO UDP_PORT TCP_PORT
'use strict';
const dgram = require('dgram');
const net = require('net');

const HOST = '127.0.0.1';
const [scenario, udpPort, tcpPort] = [process.argv[2], Number(process.argv[3]), Number(process.argv[4])];
const LIMIT_MS = 20000;

const {report, u32, u16, u8, u64, ipv4, peerId} = require('./p2p_bytes');

// P2P frames: u32 version, u32 length of what follows, u8 type, body.
function frame(version, type, body) {
  return Buffer.concat([u32(version), u32(1 + body.length), u8(type), body]);
}

function handshake(gcid) {
  const address = Buffer.from('127.0.0.1', 'latin1');
  const body = Buffer.concat([
    u32(0x80000001), u8(1), u32(20), gcid, u64(1234), u8(1), peerId('NODEPEER00000001'),
    u32(address.length), address, u32(tcpPort + 1), u32(1), u64(0), u64(0), u8(1),
    Buffer.alloc(16), u32(105), u32(4), u8(0), u32(0),
  ]);
  return frame(62, 100, body);
}

// UDT packets.
const UDT = {SYN: 6, RESET: 7, KEEPALIVE: 8, ACK: 17, DATA: 18};
function syn(flag, src, dst, hash, sequence, ack, window) {
  return Buffer.concat([u32(59), u8(UDT.SYN), u32(flag), u16(src), u16(dst), u32(hash), u32(sequence), u32(ack),
                        u32(window), u32(0)]);
}
function ack(src, dst, hash, window, sendNext, ackNo, seqMax, base, bits) {
  return Buffer.concat([u32(59), u8(UDT.ACK), u16(src), u16(dst), u32(hash), u32(window), u32(sendNext),
                        u32(ackNo), u32(seqMax), u32(base), u32(bits), Buffer.alloc(Math.ceil(bits / 8))]);
}
function data(src, dst, hash, sequence, ackNo, window, number, payload) {
  return Buffer.concat([u32(59), u8(UDT.DATA), u16(src), u16(dst), u32(hash), u32(sequence), u32(ackNo),
                        u32(window), u32(payload.length), u32(number), payload]);
}
function readUdt(packet) {
  const type = packet[4];
  if (type === UDT.SYN) {
    return {type, flag: packet.readUInt32LE(5), src: packet.readUInt16LE(9), dst: packet.readUInt16LE(11),
            hash: packet.readUInt32LE(13), sequence: packet.readUInt32LE(17), ack: packet.readUInt32LE(21)};
  }
  if (type === UDT.ACK) return {type, ack: packet.readUInt32LE(21), bits: packet.readUInt32LE(33)};
  return {type};
}

function withTimeout(promise, what) {
  return Promise.race([promise, new Promise((_, reject) => setTimeout(() => reject(new Error(what)), LIMIT_MS))]);
}

// Resolves with the bytes received once the engine closes the connection.
function tcpExchange(first) {
  return withTimeout(new Promise((resolve) => {
    const received = [];
    const socket = net.connect(tcpPort, HOST, () => socket.write(first));
    socket.on('data', (chunk) => received.push(chunk));
    socket.on('error', () => {});
    socket.on('close', () => resolve(Buffer.concat(received).length));
  }), 'the engine kept the connection');
}

class UdtPeer {
  constructor(socket, srcPort, hash) {
    this.socket = socket;
    this.srcPort = srcPort;
    this.hash = hash;
    this.waiters = [];
    this.received = [];
    socket.on('message', (message) => {
      const packet = readUdt(message);
      this.received.push(packet);
      this.waiters = this.waiters.filter((w) => !(w.test(packet) && (w.resolve(packet), true)));
    });
  }
  send(packet) {
    this.socket.send(packet, udpPort, HOST);
  }
  expect(test, what) {
    const seen = this.received.find(test);
    if (seen) return Promise.resolve(seen);
    return withTimeout(new Promise((resolve) => this.waiters.push({test, resolve})), what);
  }
  // Opens a connection; resolves with the engine's side of it. Without `acked` the ACK of the SYN-ACK is
  // lost on its way, and the peer, connected, goes on as if it had arrived.
  async open(sequence, acked = true) {
    this.send(syn(0, this.srcPort, 0, this.hash, sequence, 0, 327680));
    const answer = await this.expect((p) => p.type === UDT.SYN && p.flag === 1 && p.dst === this.srcPort,
                                     'no SYN-ACK');
    this.engine = {port: answer.src, sequence: answer.sequence, next: sequence + 1};
    if (acked) {
      this.send(ack(this.srcPort, answer.src, this.hash, 327680, sequence + 1, answer.sequence + 1, 0, 1, 0));
    }
    return this.engine;
  }
  sendData(payload, number) {
    this.send(data(this.srcPort, this.engine.port, this.hash, this.engine.next, this.engine.sequence + 1,
                   327680, number, payload));
    this.engine.next += payload.length;
  }
}

function udpSocket() {
  return new Promise((resolve) => {
    const socket = dgram.createSocket('udp4');
    socket.bind(0, HOST, () => resolve(socket));
  });
}

let nextPort = 4000 + (process.pid % 20000);
async function udtPeer() {
  return new UdtPeer(await udpSocket(), nextPort++, 0x1234567 + nextPort);
}

// Opens a connection, sends a whole handshake and waits for the engine's refusal.
async function udtHandshake(name, acked) {
  const peer = await udtPeer();
  await peer.open(1000, acked);
  peer.sendData(handshake(Buffer.alloc(20, 7)), 1);
  await peer.expect((p) => p.type === UDT.RESET, 'no reset');
  report({case: name, reset: true, synAcks: peer.received.filter((p) => p.type === UDT.SYN).length});
  peer.socket.close();
}

// A relay between two UDT ends on the engine's one port, which loses, repeats and reorders datagrams with a
// fixed pattern. The active end sends to the relay's front socket; its back socket talks to the engine's
// passive end. Prints its front port, then runs until it is killed.
async function relay() {
  const front = await udpSocket();
  const back = await udpSocket();
  let seed = 12345;
  const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  let activeEnd = null;
  let counted = 0;
  const held = {front: null, back: null};
  const pass = (socket, side, message, port, host) => {
    // The opening exchange goes through untouched, so that the connection is made at all.
    if (++counted <= 6) return socket.send(message, port, host);
    const roll = random();
    if (roll < 0.04) return;  // lost
    if (roll < 0.07) socket.send(message, port, host);  // repeated
    if (roll < 0.12 && !held[side]) {
      held[side] = message;  // overtaken by the next one
      return;
    }
    socket.send(message, port, host);
    if (held[side]) {
      socket.send(held[side], port, host);
      held[side] = null;
    }
  };
  front.on('message', (message, from) => {
    activeEnd = from;
    pass(back, 'back', message, udpPort, HOST);
  });
  back.on('message', (message) => {
    if (activeEnd) pass(front, 'front', message, activeEnd.port, activeEnd.address);
  });
  report({case: 'relay', port: front.address().port});
  await new Promise(() => {});
}

const scenarios = {
  relay,
  // A peer's handshake over TCP is read, and the connection closed without a word.
  async 'tcp-handshake'() {
    report({case: 'tcp-handshake', answered: await tcpExchange(handshake(Buffer.alloc(20, 7)))});
  },

  // First commands that no peer may send: each connection is closed without an answer.
  async 'tcp-bad-first'() {
    const head = (version, length, type) => Buffer.concat([u32(version), u32(length), u8(type)]);
    const cases = {
      'version 41': head(41, 1, 100),
      'version 256': head(256, 1, 100),
      'length that wraps': head(62, 0xfffffff8, 100),
      'length beyond the buffer': Buffer.concat([head(62, 600, 100), Buffer.alloc(600)]),
      'empty length': head(62, 0, 100),
      // A control command names a broker of the engine's, and none waits.
      'control for no broker': Buffer.concat([head(59, 13, 0x84), u32(7), u64(0)]),
    };
    for (const [name, bytes] of Object.entries(cases)) {
      report({case: name, answered: await tcpExchange(bytes)});
    }
  },

  // A handshake over UDT: the engine answers the SYN, takes the handshake and resets the connection.
  'udt-handshake': () => udtHandshake('udt-handshake', true),
  // The same, with the ACK of the SYN-ACK lost: the data that acknowledges it completes the handshake.
  'udt-handshake-ack-lost': () => udtHandshake('udt-handshake-ack-lost', false),

  // Packets that once sized memory at the sender's will, and a stranger that uses a connection's numbers.
  async 'udt-hostile'() {
    const peer = await udtPeer();
    await peer.open(5000);
    const stranger = await udpSocket();
    const e = peer.engine;
    // A stranger resets the connection with its numbers: ignored.
    stranger.send(Buffer.concat([u32(59), u8(UDT.RESET), u16(peer.srcPort), u16(e.port), u32(peer.hash)]), udpPort,
                  HOST);
    // Packet numbers far ahead, and an empty packet.
    peer.send(data(peer.srcPort, e.port, peer.hash, e.next + 100, e.sequence + 1, 327680, 0xffffffff,
                   Buffer.alloc(10)));
    peer.send(data(peer.srcPort, e.port, peer.hash, e.next + 200, e.sequence + 1, 327680, 0x7fffffff,
                   Buffer.alloc(10)));
    peer.send(data(peer.srcPort, e.port, peer.hash, e.next, e.sequence + 1, 327680, 2, Buffer.alloc(0)));
    // An out-of-order packet that is kept, then the next one in order: the answer's bitmap maps the two that
    // lie ahead of it and no more.
    peer.send(data(peer.srcPort, e.port, peer.hash, e.next + 50, e.sequence + 1, 327680, 3, Buffer.alloc(10)));
    // It opens a first command that the engine then waits to see whole.
    const opening = Buffer.concat([u32(62), u32(500), u8(100), u8(0)]);
    peer.send(data(peer.srcPort, e.port, peer.hash, e.next, e.sequence + 1, 327680, 1, opening));
    const answer = await peer.expect((p) => p.type === UDT.ACK && p.ack === e.next + 10, 'no acknowledgement');
    report({case: 'udt-hostile', bits: answer.bits, reset: peer.received.some((p) => p.type === UDT.RESET)});
    stranger.close();
    peer.socket.close();
  },

  // Commands that would make the engine connect or send somewhere, from someone who may not ask that.
  async forged() {
    const victimUdp = await udpSocket();
    const victimPort = victimUdp.address().port;
    let udpSeen = 0;
    victimUdp.on('message', () => ++udpSeen);
    let tcpSeen = 0;
    const victimTcp = net.createServer((s) => { ++tcpSeen; s.destroy(); });
    await new Promise((resolve) => victimTcp.listen(0, HOST, resolve));
    const victimTcpPort = victimTcp.address().port;
    const sender = await udpSocket();
    const send = (bytes) => sender.send(bytes, udpPort, HOST);
    const lo = ipv4(HOST);
    send(Buffer.concat([u32(59), u8(254), u8(1), u16(0), u32(1), peerId('SUPERNODE0000001'), lo, u16(victimPort)]));
    send(Buffer.concat([u32(59), u8(4), peerId('CALLER0000000001'), lo, u16(victimPort), u16(77), u32(0),
                        u16(victimPort), u16(victimPort)]));
    send(Buffer.concat([u32(59), u8(131), u32(9), lo, u16(victimTcpPort)]));
    send(Buffer.concat([u32(59), u8(135), u32(9), lo, u16(victimPort), peerId('CALLER0000000001')]));
    send(Buffer.concat([u32(59), u8(11), peerId('SUPERNODE0000001')]));
    send(Buffer.concat([u32(59), u8(255), u8(1), u32(0), peerId('SUPERNODE0000001'), lo, u16(victimPort),
                        peerId('CALLER0000000001'), u32(0)]));
    // Two round trips after them: whatever they set off has left the engine by then.
    for (let round = 0; round < 2; ++round) {
      const probe = await udtPeer();
      await probe.open(7000);
      probe.socket.close();
    }
    report({case: 'forged', udp_to_victim: udpSeen, tcp_to_victim: tcpSeen});
    victimUdp.close();
    victimTcp.close();
    sender.close();
  },

  // Idle connections: the engine keeps at most its limit and closes the oldest. One connects after the other,
  // as the listening queue is short.
  async idle() {
    const count = 300;
    const limit = 64;
    let closed = 0;
    let heard = () => {};
    const closedAtLeast = (wanted) => new Promise((resolve) => {
      heard = () => { if (closed >= wanted) resolve(); };
      heard();
    });
    const sockets = [];
    for (let i = 0; i < count; ++i) {
      await withTimeout(new Promise((resolve) => {
        const socket = net.connect(tcpPort, HOST, resolve);
        socket.on('error', () => {});
        socket.on('close', () => { ++closed; heard(); });
        sockets.push(socket);
      }), 'a connection was not taken');
      // Past the limit, the engine closes the oldest once it has taken the newest. Waiting for that keeps
      // the short listening queue from overflowing, which would cost a second of SYN retries each time.
      if (i >= limit) await withTimeout(closedAtLeast(i + 1 - limit), 'idle connections stayed open');
    }
    await withTimeout(closedAtLeast(count - limit), 'idle connections stayed open');
    report({case: 'idle', closed_at_least: count - limit});
    for (const socket of sockets) socket.destroy();
  },
};

scenarios[scenario]().then(() => process.exit(0), (error) => {
  report({case: scenario, error: String(error.message)});
  process.exit(1);
});
