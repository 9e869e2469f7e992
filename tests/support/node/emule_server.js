// An eMule index server, written from the protocol's tables alone: it takes one client's login, gives it an
// id, answers its source queries and, as the scenario says, obfuscates the link or announces a packet longer
// than any server sends. It reports what it saw, one JSON object per line.
// Usage: node emule_server.js PORT plain|obfuscated|oversize [SERVER_PADDING [HOST]]
'use strict';
const crypto = require('crypto');
const net = require('net');

const [port, scenario, paddingArg] = [Number(process.argv[2]), process.argv[3], Number(process.argv[4] || 0)];
const host = process.argv[5] || '127.0.0.1';
const PRIME = BigInt(
  '0xF2BF52C55F587ADD5371A936E886EB3C6217A33EC34CB40DC73A41A643AFFCE721FC286366535BDBCE259F2286DA4A91' +
    'B207CBAA5255D4F61CCEAED45AD5E0747DF7781828105F340F762387F88B289142FB42688F05150F548B5F436AF70DF3');
const MAGIC = 0x835e6fc4;
const ASSIGNED_ID = 0x0a0b0c0d;
// EMULE_SOURCES, as "a.b.c.d:port,...", names the sources in place of these.
const SOURCES = process.env.EMULE_SOURCES
  ? process.env.EMULE_SOURCES.split(',').map((entry) => {
      const [address, sourcePort] = entry.split(':');
      return [Buffer.from(address.split('.').map(Number)).readUInt32LE(0), Number(sourcePort)];
    })
  : [
      [0x04030201, 4662],
      [0x00000123, 4663],
    ];

function report(fields) {
  process.stdout.write(JSON.stringify(fields) + '\n');
}

function modPow(base, exponent, modulus) {
  let result = 1n;
  base %= modulus;
  while (exponent > 0n) {
    if (exponent & 1n) result = (result * base) % modulus;
    base = (base * base) % modulus;
    exponent >>= 1n;
  }
  return result;
}

function toBig(bytes) {
  return BigInt('0x' + Buffer.from(bytes).toString('hex'));
}

function toBytes(number, length) {
  return Buffer.from(number.toString(16).padStart(length * 2, '0'), 'hex');
}

// RC4 keyed with an MD5, dropping the first 1024 bytes of its stream.
function rc4(key) {
  const s = [...Array(256).keys()];
  for (let i = 0, j = 0; i < 256; i++) {
    j = (j + s[i] + key[i % key.length]) & 255;
    [s[i], s[j]] = [s[j], s[i]];
  }
  let x = 0;
  let y = 0;
  const crypt = (bytes) => {
    const out = Buffer.from(bytes);
    for (let k = 0; k < out.length; k++) {
      x = (x + 1) & 255;
      y = (y + s[x]) & 255;
      [s[x], s[y]] = [s[y], s[x]];
      out[k] ^= s[(s[x] + s[y]) & 255];
    }
    return out;
  };
  crypt(Buffer.alloc(1024));
  return crypt;
}

function keyOf(secret, salt) {
  return crypto.createHash('md5').update(Buffer.concat([secret, Buffer.from([salt])])).digest();
}

function packet(opcode, body) {
  const head = Buffer.alloc(6);
  head[0] = 0xe3;
  head.writeUInt32LE(body.length + 1, 1);
  head[5] = opcode;
  return Buffer.concat([head, body]);
}

function u32(value) {
  const b = Buffer.alloc(4);
  b.writeUInt32LE(value >>> 0);
  return b;
}

function foundSources(hash, obfuscated) {
  const parts = [hash, Buffer.from([SOURCES.length])];
  for (const [id, sourcePort] of SOURCES) {
    const entry = Buffer.alloc(6);
    entry.writeUInt32LE(id);
    entry.writeUInt16LE(sourcePort, 4);
    parts.push(entry);
    if (obfuscated) parts.push(Buffer.from([0]));
  }
  return packet(obfuscated ? 0x44 : 0x42, Buffer.concat(parts));
}

function serve(socket) {
  let raw = Buffer.alloc(0);
  let plain = Buffer.alloc(0);
  let stage = scenario === 'obfuscated' ? 'opening' : 'packets';
  let decipher = null;
  let encipher = null;
  const send = (bytes) => socket.write(encipher ? encipher(bytes) : bytes);

  const opening = () => {
    if (raw.length < 98 || raw.length < 98 + raw[97]) return false;
    const marker = raw[0];
    const clientValue = toBig(raw.subarray(1, 97));
    const padding = raw[97];
    raw = raw.subarray(98 + padding);
    const secretExponent = toBig(crypto.randomBytes(16));
    const shared = toBytes(modPow(clientValue, secretExponent, PRIME), 96);
    decipher = rc4(keyOf(shared, 0x22));
    encipher = rc4(keyOf(shared, 0xcb));
    report({ event: 'opening', marker, padding, plain: [0x00, 0xc5, 0xd4, 0xe3].includes(marker) });
    const trailer = Buffer.concat([u32(MAGIC), Buffer.from([0, 0, paddingArg])]);
    socket.write(Buffer.concat([toBytes(modPow(2n, secretExponent, PRIME), 96), encipher(trailer)]));
    if (paddingArg > 0) socket.write(encipher(crypto.randomBytes(paddingArg)));
    stage = 'answer';
    return true;
  };

  const answer = () => {
    if (plain.length < 6 || plain.length < 6 + plain[5]) return false;
    report({ event: 'answer', magic: plain.readUInt32LE(0) === MAGIC, padding: plain[5] });
    plain = plain.subarray(6 + plain[5]);
    stage = 'packets';
    return true;
  };

  const handle = (opcode, body) => {
    if (opcode === 0x01) {
      const tagCount = body.readUInt32LE(22);
      const flagsAt = body.indexOf(Buffer.from([0x20]), 26);
      report({ event: 'login', port: body.readUInt16LE(20), tags: tagCount, flags: body.readUInt32LE(flagsAt + 1) });
      send(packet(0x40, Buffer.concat([u32(ASSIGNED_ID), u32(1)])));
      send(packet(0x34, Buffer.concat([u32(10), u32(20)])));
      if (scenario === 'oversize') {
        const head = Buffer.alloc(5);
        head[0] = 0xe3;
        head.writeUInt32LE(819201, 1);
        send(Buffer.concat([head, Buffer.alloc(64)]));
      }
    } else if (opcode === 0x19 || opcode === 0x23) {
      const hash = body.subarray(0, 16);
      let size = body.readUInt32LE(16);
      if (size === 0 && body.length >= 28) size = Number(body.readBigUInt64LE(20));
      report({ event: 'sources', hash: hash.toString('hex'), size, obfuscated: opcode === 0x23 });
      send(foundSources(hash, opcode === 0x23));
    } else if (opcode === 0x1c) {
      report({ event: 'callback', id: body.readUInt32LE(0) });
    } else {
      report({ event: 'unknown', opcode });
    }
  };

  const packets = () => {
    if (plain.length < 5 || plain.length < 5 + plain.readUInt32LE(1)) return false;
    const length = plain.readUInt32LE(1);
    if (plain[0] !== 0xe3 || length === 0) {
      report({ event: 'bad packet', protocol: plain[0] });
      socket.destroy();
      return false;
    }
    handle(plain[5], plain.subarray(6, 5 + length));
    plain = plain.subarray(5 + length);
    return true;
  };

  socket.on('data', (chunk) => {
    raw = Buffer.concat([raw, chunk]);
    if (stage === 'opening' && !opening()) return;
    if (raw.length > 0) {
      plain = Buffer.concat([plain, decipher ? decipher(raw) : raw]);
      raw = Buffer.alloc(0);
    }
    while (stage === 'answer' ? answer() : packets());
  });
  socket.on('close', () => report({ event: 'closed' }));
  socket.on('error', () => {});
}

net.createServer(serve).listen(port, host, () => report({ event: 'listening', port }));
