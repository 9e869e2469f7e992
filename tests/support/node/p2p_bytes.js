// The fields of the protocol's commands, little-endian, as the peers of these tests write them.
'use strict';

function report(fields) {
  process.stdout.write(JSON.stringify(fields) + '\n');
}

function u32(value) {
  const b = Buffer.alloc(4);
  b.writeUInt32LE(value >>> 0);
  return b;
}
function u16(value) {
  const b = Buffer.alloc(2);
  b.writeUInt16LE(value & 0xffff);
  return b;
}
function u8(value) {
  return Buffer.from([value & 0xff]);
}
function u64(value) {
  const b = Buffer.alloc(8);
  b.writeBigUInt64LE(BigInt(value));
  return b;
}
function ipv4(text) {
  return Buffer.from(text.split('.').map(Number));
}
function peerId(text) {
  const b = Buffer.alloc(16);
  b.write(text.slice(0, 16), 'latin1');
  return Buffer.concat([u32(16), b]);
}

module.exports = {report, u32, u16, u8, u64, ipv4, peerId};
