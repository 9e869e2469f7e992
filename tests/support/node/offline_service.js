// An offline-download service, written from the protocol's tables alone: it takes commands over HTTP POST,
// each AES-128 enciphered behind its first 12 bytes under the MD5 of its first 8, accepts a commit, says
// that the task is under way at the first query and that its copy is ready at the next, with the URL and the
// cookie that fetch it.
// Usage: node offline_service.js COPY_URL COOKIE. Prints {"port":N}, then one JSON line for each command.
'use strict';
const crypto = require('crypto');
const http = require('http');
const bytes = require('./p2p_bytes');

const [copyUrl, cookie] = [process.argv[2], process.argv[3]];
const OFFLINE_TASK_ID = 4242n;
const PLAIN_PREFIX = 12;

const report = bytes.report;

// Little-endian fields, and strings as a 32-bit count and their bytes.
class Writer {
  constructor() {
    this.parts = [];
  }
  u8(v) { this.parts.push(bytes.u8(v)); return this; }
  u16(v) { this.parts.push(bytes.u16(v)); return this; }
  u32(v) { this.parts.push(bytes.u32(v)); return this; }
  u64(v) { this.parts.push(bytes.u64(v)); return this; }
  str(text) { const bytes = Buffer.from(text, 'latin1'); this.u32(bytes.length); this.parts.push(bytes); return this; }
  bytes(b) { this.parts.push(b); return this; }
  done() { return Buffer.concat(this.parts); }
}

class Reader {
  constructor(buffer) {
    this.b = buffer;
    this.at = 0;
  }
  take(n) {
    if (this.at + n > this.b.length) throw new Error('short');
    const part = this.b.subarray(this.at, this.at + n);
    this.at += n;
    return part;
  }
  u8() { return this.take(1).readUInt8(0); }
  u16() { return this.take(2).readUInt16LE(0); }
  u32() { return this.take(4).readUInt32LE(0); }
  u64() { return this.take(8).readBigUInt64LE(0); }
  str() { return this.take(this.u32()).toString('latin1'); }
  left() { return this.b.length - this.at; }
}

function keyOf(packet) {
  return crypto.createHash('md5').update(packet.subarray(0, 8)).digest();
}

function decipher(packet) {
  const d = crypto.createDecipheriv('aes-128-ecb', keyOf(packet), null);
  return Buffer.concat([packet.subarray(0, PLAIN_PREFIX), d.update(packet.subarray(PLAIN_PREFIX)), d.final()]);
}

function encipher(plain) {
  const c = crypto.createCipheriv('aes-128-ecb', keyOf(plain), null);
  const rest = Buffer.concat([c.update(plain.subarray(PLAIN_PREFIX)), c.final()]);
  const head = Buffer.from(plain.subarray(0, PLAIN_PREFIX));
  head.writeUInt32LE(rest.length, 8);
  return Buffer.concat([head, rest]);
}

function reply(sequence, productFlag, replyId, body) {
  const plain = new Writer().u32(10).u32(sequence).u32(body.length).u32(productFlag).u16(0).u16(replyId).bytes(body).done();
  return encipher(plain);
}

// Commit-new reply: accepted, ten figures, one task entry with the service's id for the task.
function commitAccepted() {
  const w = new Writer().u32(0).str('');
  for (let figure = 1; figure <= 4; ++figure) w.u64(figure);
  w.u32(5);
  for (let figure = 6; figure <= 10; ++figure) w.u64(figure);
  const entry = new Writer().u32(0).str('').u64(OFFLINE_TASK_ID).str('').str('').str('').str('').u64(0).u32(0).u32(0).u32(0).str('').str('').str('').done();
  return w.u32(1).u32(entry.length).bytes(entry).done();
}

// Query reply: one sized download entry, then the query's result and two empty lists.
function queryAnswer(status, progress, url, entryCookie) {
  const entry = new Writer().u32(0).str('').u64(0).str('').u32(status).u64(0).u32(0).u32(7).u32(progress).u32(0)
    .str(url).str('').str(entryCookie).str('').str('').u32(0).u32(0).u32(0).str('').u64(0).done();
  return new Writer().u32(1).u32(entry.length).bytes(entry).u16(0).u32(0).u32(0).done();
}

let queries = 0;

function answer(command) {
  const r = new Reader(command);
  r.take(4); // version
  const sequence = r.u32();
  r.take(4); // length
  const productFlag = r.u32();
  r.u16();
  const id = r.u16();
  const body = new Reader(command.subarray(r.at));
  const jumpKey = body.str();
  const userId = body.u64();
  const seen = { id, jumpKey, userId: Number(userId) };
  if (id === 12) {
    body.u8(); body.u8();
    body.u32(); // one item
    const itemLength = body.u32();
    seen.itemWhole = itemLength === body.left();
    seen.source = body.str();
    report(seen);
    return reply(sequence, productFlag, 140, commitAccepted());
  }
  if (id === 3) {
    body.u32();
    seen.offlineTaskId = Number(body.u64());
    seen.peerId = body.str();
    body.u32();
    seen.whole = body.left() === 0;
    report(seen);
    ++queries;
    return queries === 1 ? reply(sequence, productFlag, 131, queryAnswer(1, 5000, '', ''))
                         : reply(sequence, productFlag, 131, queryAnswer(2, 10000, copyUrl, cookie));
  }
  report(seen);
  return null;
}

const server = http.createServer((request, response) => {
  const parts = [];
  request.on('data', (part) => parts.push(part));
  request.on('end', () => {
    let body = null;
    try {
      body = answer(decipher(Buffer.concat(parts)));
    } catch (error) {
      report({ error: error.message });
    }
    if (!body) {
      response.writeHead(400);
      return response.end();
    }
    response.writeHead(200, { 'Content-Length': body.length });
    response.end(body);
  });
});
server.listen(0, '127.0.0.1', () => report({ port: server.address().port }));
