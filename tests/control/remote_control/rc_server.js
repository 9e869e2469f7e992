// A remote-control server that plays one scenario against the client and exits 0 when every answer was
// right. It frames commands as the protocol does: the first 8 bytes plain, the length of what follows the
// first 12, and the rest AES-128 (ECB, PKCS#7) under the MD5 digest of those 8 bytes.
//
// Usage: node rc_server.js PORT_FILE SCENARIO_JSON
// The scenario gives: directory (offered by the client), fastUrl, slowUrl, escapingHash.
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const net = require('net');

const [portFile, scenarioText] = process.argv.slice(2);
const scenario = JSON.parse(scenarioText);

const HEAD = 20;
const CMD = {
  CTRL_REQ: 1, CTRL_RESP: 129, TASK_LIST_REQ: 4, TASK_LIST_RESP: 132, TASK_PROCESS_REQ: 5,
  TASK_PROCESS_RESP: 133, TASK_NEW_REQ: 6, TASK_NEW_RESP: 134, TASK_DELETE_REQ: 7, TASK_DELETE_RESP: 135,
  TASK_PAUSE_REQ: 9, TASK_PAUSE_RESP: 137, BT_TASK_NEW_REQ: 10, BT_TASK_NEW_RESP: 138, WAKE_UP: 16,
  BIND_SUCCESS: 21, KEEP_ALIVE: 19, BOX_SPACE_REQ: 3, BOX_SPACE_RESP: 131,
};
const STATE = { RUNNING: 0, WAITING: 8, PAUSED: 9, SUCCESS: 11, DELETED: 15 };

function fail(message) {
  console.error('rc_server: ' + message);
  process.exit(1);
}

function keyOf(buffer) {
  return crypto.createHash('md5').update(buffer.subarray(0, 8)).digest();
}

function encipher(plain) {
  const cipher = crypto.createCipheriv('aes-128-ecb', keyOf(plain), null);
  const body = Buffer.concat([cipher.update(plain.subarray(12)), cipher.final()]);
  const head = Buffer.from(plain.subarray(0, 12));
  head.writeUInt32LE(body.length, 8);
  return Buffer.concat([head, body]);
}

function decipher(framed) {
  const decipher = crypto.createDecipheriv('aes-128-ecb', keyOf(framed), null);
  return Buffer.concat([framed.subarray(0, 12), decipher.update(framed.subarray(12)), decipher.final()]);
}

// Writers and readers of the protocol's little-endian fields.
class Writer {
  constructor() { this.parts = []; }
  u8(v) { const b = Buffer.alloc(1); b.writeUInt8(v); this.parts.push(b); return this; }
  u16(v) { const b = Buffer.alloc(2); b.writeUInt16LE(v); this.parts.push(b); return this; }
  u32(v) { const b = Buffer.alloc(4); b.writeUInt32LE(v >>> 0); this.parts.push(b); return this; }
  u64(v) { const b = Buffer.alloc(8); b.writeBigUInt64LE(BigInt(v)); this.parts.push(b); return this; }
  bytes(b) { this.parts.push(Buffer.from(b)); return this; }
  text(t) { const b = Buffer.from(t); return this.u32(b.length).bytes(b); }
  zeros(n) { this.parts.push(Buffer.alloc(n)); return this; }
  sized(build) { const inner = new Writer(); build(inner); const b = inner.done(); return this.u32(b.length).bytes(b); }
  done() { return Buffer.concat(this.parts); }
}

class Reader {
  constructor(buffer) { this.b = buffer; this.at = 0; }
  need(n) { if (this.at + n > this.b.length) throw new Error('short command'); }
  u8() { this.need(1); return this.b.readUInt8(this.at++); }
  u16() { this.need(2); const v = this.b.readUInt16LE(this.at); this.at += 2; return v; }
  u32() { this.need(4); const v = this.b.readUInt32LE(this.at); this.at += 4; return v; }
  u64() { this.need(8); const v = this.b.readBigUInt64LE(this.at); this.at += 8; return v; }
  bytes(n) { this.need(n); const v = this.b.subarray(this.at, this.at + n); this.at += n; return v; }
  text() { return this.bytes(this.u32()).toString(); }
  skip(n) { this.bytes(n); }
}

let sequence = 1000;
function command(id, body) {
  const head = new Writer().u32(2).u32(sequence++).u32(HEAD - 12 + body.length).u32(0).u16(0).u16(id).done();
  return encipher(Buffer.concat([head, body]));
}

// The fixed fields of a task record after its texts, all zero but those given.
function taskRecord({ url = '', name = '', directory = '' }) {
  return new Writer().sized((r) => {
    r.u64(0).text(url).text('').text(name).text(directory).text('').text('');
    r.u32(1).u32(0).u32(0).u64(0).u64(0).u64(0).u64(0).u64(0).u32(0).u32(0).u32(0).u64(0);
    r.text('').u8(0).u64(0).u64(0).zeros(22).zeros(22);
  }).done();
}

function readTaskRecord(reader) {
  const length = reader.u32();
  const r = new Reader(reader.bytes(length));
  const task = { id: r.u64() };
  task.url = r.text(); r.text(); task.name = r.text(); task.directory = r.text(); r.text(); r.text();
  task.kind = r.u32(); r.u32(); r.u32(); task.size = r.u64(); r.skip(32);
  task.state = r.u32(); task.progress = r.u32();
  return task;
}

function btTaskRecord({ infoHash, directory }) {
  return new Writer().sized((r) => {
    r.text('title').text('').text('').text('').text('').text('').text('');
    r.u32(40).bytes(Buffer.from(infoHash.padEnd(40, 'x').slice(0, 40)));
    r.u32(1).zeros(12).text(directory).u64(10).u8(0).u64(0).text('title').text(directory);
    r.u32(2).u32(0).u32(0).u64(0).u64(0).u64(0).u64(0).u32(0).u32(0);
    r.u32(1).sized((f) => {
      f.zeros(8).u64(0).u64(0).u8(0).zeros(16).u64(0).text('file.bin').u32(0).u64(10).u32(0).u32(0).u8(1).zeros(12);
    });
    r.u32(0).zeros(22).zeros(22);
  }).done();
}

// One client connection: its commands, deciphered, as a queue to wait on.
class Connection {
  constructor(socket) {
    this.socket = socket;
    this.buffer = Buffer.alloc(0);
    this.queue = [];
    this.waiters = [];
    this.closed = false;
    socket.on('data', (data) => { this.buffer = Buffer.concat([this.buffer, data]); this.split(); });
    socket.on('close', () => { this.closed = true; this.flush(); });
    socket.on('error', () => {});
  }
  split() {
    while (this.buffer.length >= 12) {
      const total = 12 + this.buffer.readUInt32LE(8);
      if (this.buffer.length < total) return;
      const plain = decipher(this.buffer.subarray(0, total));
      this.buffer = this.buffer.subarray(total);
      this.queue.push({ id: plain.readUInt16LE(18), body: plain.subarray(HEAD), length: plain.readUInt32LE(8) });
      this.flush();
    }
  }
  flush() {
    for (const waiter of this.waiters.splice(0)) waiter();
  }
  send(id, body) { this.socket.write(command(id, body)); }
  // The next command of one of the ids; keep-alives and, unless asked for, reports are passed over.
  async next(ids, seconds = 30) {
    const deadline = Date.now() + seconds * 1000;
    for (;;) {
      const index = this.queue.findIndex((c) => ids.includes(c.id));
      if (index >= 0) return this.queue.splice(index, 1)[0];
      if (this.closed) fail(`connection closed while waiting for ${ids}`);
      if (Date.now() > deadline) fail(`no command ${ids} in time`);
      await new Promise((resolve) => { this.waiters.push(resolve); setTimeout(resolve, 200); });
    }
  }
}

const connections = [];
const arrivals = [];
const server = net.createServer((socket) => {
  const connection = new Connection(socket);
  connections.push(connection);
  for (const arrival of arrivals.splice(0)) arrival();
});

async function nextConnection(count) {
  while (connections.length < count) await new Promise((resolve) => arrivals.push(resolve));
  return connections[count - 1];
}

// The URL-task records of a task list request, or of a progress report, which has one more word first.
function readTaskList(body, words = 1) {
  const r = new Reader(body);
  r.skip(4 * words);
  const tasks = [];
  for (let n = r.u32(); n > 0; --n) tasks.push(readTaskRecord(r));
  return tasks;
}

// A wake-up makes the client describe every task again, whatever it reported before.
async function waitForState(connection, taskId, state) {
  for (let tries = 0; tries < 120; ++tries) {
    connection.send(CMD.WAKE_UP, new Writer().u32(0).u64(0).text('').u8(0).done());
    const list = await connection.next([CMD.TASK_LIST_REQ]);
    const reports = connection.queue.filter((c) => c.id === CMD.TASK_PROCESS_REQ);
    connection.queue = connection.queue.filter((c) => c.id !== CMD.TASK_PROCESS_REQ);
    const seen = [...readTaskList(list.body), ...reports.flatMap((c) => readTaskList(c.body, 2))];
    const task = seen.find((t) => t.id === BigInt(taskId) && t.state === state);
    if (task) return task;
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
  fail(`task ${taskId} never reached state ${state}`);
}

async function newTask(connection, url, requestId) {
  connection.send(CMD.TASK_NEW_REQ, Buffer.concat([taskRecord({ url, directory: scenario.directory }),
    new Writer().u32(requestId).done()]));
  const reply = new Reader((await connection.next([CMD.TASK_NEW_RESP])).body);
  const code = reply.u32();
  reply.text();
  const task = readTaskRecord(reply);
  if (reply.u32() !== requestId) fail('new task reply with the wrong request id');
  if (code !== 0) fail(`new task answered ${code}`);
  if (task.state !== STATE.WAITING) fail('a new task is not reported waiting');
  if (task.id === 0n) fail('a new task has no id');
  return task.id;
}

async function idRequest(connection, id, reply, ids, extra) {
  const w = new Writer().u32(ids.length);
  for (const taskId of ids) w.u64(taskId);
  w.u32(77);
  if (extra !== undefined) w.u8(extra);
  connection.send(id, w.done());
  const r = new Reader((await connection.next([reply])).body);
  r.u32(); r.text();
  const codes = [];
  for (let n = r.u32(); n > 0; --n) { r.u32(); r.u64(); codes.push(r.u32()); r.text(); }
  return codes;
}

async function play() {
  const first = await nextConnection(1);
  const control = new Reader((await first.next([CMD.CTRL_REQ])).body);
  control.u32();
  if (control.u32() !== 16) fail('the peer id is not 16 bytes');
  control.skip(16);
  control.text();
  const directories = [];
  for (let n = control.u32(); n > 0; --n) directories.push(control.text());
  if (directories.length !== 1 || directories[0] !== scenario.directory) fail(`offered ${directories}`);

  // Unbound: the client shows the bind code to its user; then the binding succeeds.
  first.send(CMD.CTRL_RESP, new Writer().u32(0).text('').text('C0DE42').text('').text('').done());
  first.send(CMD.BIND_SUCCESS, new Writer().text('bind-7').text('box').done());
  first.send(CMD.WAKE_UP, new Writer().u32(0).u64(0).text('').u8(0).done());
  await first.next([CMD.TASK_LIST_REQ]);
  first.send(CMD.TASK_LIST_RESP, new Writer().u32(0).text('').u64(1).u32(0).done());

  // A task that finishes.
  const fast = await newTask(first, scenario.fastUrl, 1);
  const done = await waitForState(first, fast, STATE.SUCCESS);
  if (done.progress !== 100) fail('a finished task is not at 100 %');

  // A task that is paused, then deleted with its file; an unknown id and a wide one name no task.
  const slow = await newTask(first, scenario.slowUrl, 2);
  await waitForState(first, slow, STATE.RUNNING);
  const paused = await idRequest(first, CMD.TASK_PAUSE_REQ, CMD.TASK_PAUSE_RESP, [slow]);
  if (paused[0] !== 0) fail(`pause answered ${paused}`);
  await waitForState(first, slow, STATE.PAUSED);
  const deleted = await idRequest(first, CMD.TASK_DELETE_REQ, CMD.TASK_DELETE_RESP,
    [slow, 987654n, (1n << 32n) + fast], 1);
  if (deleted.join() !== '0,301,301') fail(`delete answered ${deleted}`);
  await waitForState(first, slow, STATE.DELETED);

  // A torrent whose info hash would lead out of the directory.
  const request = new Writer().u32(9).text('d1:ae').done();
  first.send(CMD.BT_TASK_NEW_REQ, Buffer.concat([request, btTaskRecord({ infoHash: scenario.escapingHash,
    directory: scenario.directory })]));
  const bt = new Reader((await first.next([CMD.BT_TASK_NEW_RESP])).body);
  if (bt.u32() !== 9) fail('torrent reply with the wrong request id');
  const btCode = bt.u32();
  if (btCode !== 205) fail(`an escaping info hash answered ${btCode}`);

  // The server drops the link: the client comes back at once, and is bound this time.
  first.socket.destroy();
  const second = await nextConnection(2);
  await second.next([CMD.CTRL_REQ]);
  second.send(CMD.CTRL_RESP, new Writer().u32(0).text('').text('').text('bind-7').text('box').done());
  await second.next([CMD.KEEP_ALIVE], 30);
  console.log('scenario done');
  process.exit(0);
}

server.listen(0, '127.0.0.1', () => {
  fs.writeFileSync(portFile + '.part', String(server.address().port));
  fs.renameSync(portFile + '.part', portFile);
  play().catch((error) => fail(error.stack));
});
setTimeout(() => fail('the scenario took too long'), 240 * 1000);
