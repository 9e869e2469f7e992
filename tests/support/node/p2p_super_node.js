// A super-node server and one super node, written from the protocol's tables alone, for engines on this
// machine: the server gives every engine this super node and tells where a peer's is; the super node keeps
// the engines it hears from and passes on their requests to punch holes and to connect back.
// Prints {"server":PORT,"super_node":PORT} when it listens, then {"known":ID} for each engine that pings.
// Usage: node p2p_super_node.js; it runs until it is ended.
'use strict';
const dgram = require('dgram');

const HOST = '127.0.0.1';
const VERSION = 59;
const SUPER_NODE_ID = 'SUPERNODE000001V';

const {report, u32, u16, u8, ipv4, peerId} = require('./p2p_bytes');

// A peer id as a command carries it: a length of 16, then the 16 bytes.
function readPeerId(message, at) {
  if (message.readUInt32LE(at) !== 16) throw new Error('peer id length');
  return message.subarray(at + 4, at + 20).toString('latin1').replace(/\0+$/, '');
}
function head(type) {
  return Buffer.concat([u32(VERSION), u8(type)]);
}

const peers = new Map();  // id -> {address, port} of its UDP socket, as seen here
const server = dgram.createSocket('udp4');
const superNode = dgram.createSocket('udp4');

function onServer(message, from) {
  const type = message[4];
  if (type === 1) {  // get-mysn: this super node serves everyone
    peers.set(readPeerId(message, 5), {address: from.address, port: from.port});
    server.send(Buffer.concat([head(254), u8(1), u16(0), u32(1), peerId(SUPER_NODE_ID), ipv4(HOST),
                               u16(superNode.address().port)]), from.port, from.address);
  } else if (type === 0) {  // get-peersn
    const wanted = readPeerId(message, 5);
    server.send(Buffer.concat([head(255), u8(peers.has(wanted) ? 1 : 0), u32(0), peerId(SUPER_NODE_ID),
                               ipv4(HOST), u16(superNode.address().port), peerId(wanted), u32(0)]),
                from.port, from.address);
  }
}

const announced = new Set();

function onSuperNode(message, from) {
  const type = message[4];
  const send = (bytes, to) => superNode.send(bytes, to.port, to.address);
  if (type === 2) {  // ping-sn
    const id = readPeerId(message, 5);
    peers.set(id, {address: from.address, port: from.port});
    send(Buffer.concat([head(253), peerId(SUPER_NODE_ID)]), from);
    if (!announced.has(id)) {
      announced.add(id);
      report({known: id});
    }
  } else if (type === 3) {  // icallsomeone: introduce the caller to the wanted peer, and answer where it is
    const caller = readPeerId(message, 5);
    const wanted = readPeerId(message, 25);
    const sourcePort = message.readUInt16LE(45);
    const target = peers.get(wanted);
    if (!target) {
      send(Buffer.concat([head(252), peerId(wanted), peerId(wanted), u8(0)]), from);
      return;
    }
    // The caller's port three times over: each distinct port is punched once.
    send(Buffer.concat([head(4), peerId(caller), ipv4(from.address), u16(from.port), u16(sourcePort), u32(0),
                        u16(from.port), u16(from.port)]), target);
    send(Buffer.concat([head(252), peerId(wanted), peerId(wanted), u8(1), ipv4(target.address),
                        u16(target.port), u16(sourcePort), u32(0), u16(target.port), u16(0)]), from);
  } else if (type === 0x82) {  // broker2 request: the wanted peer is to connect back by TCP
    const target = peers.get(readPeerId(message, 15));
    if (target) send(Buffer.concat([head(131), message.subarray(5, 15)]), target);
  } else if (type === 0x86) {  // UDP broker request: the wanted peer is to open UDT back
    const target = peers.get(readPeerId(message, 15));
    const requester = readPeerId(message, 35);
    if (target) send(Buffer.concat([head(135), message.subarray(5, 15), peerId(requester)]), target);
  }
}

function guarded(handle) {
  return (message, from) => {
    try {
      if (message.length >= 5) handle(message, from);
    } catch (error) {
      report({error: String(error.message), from: `${from.address}:${from.port}`});
    }
  };
}

server.on('message', guarded(onServer));
superNode.on('message', guarded(onSuperNode));
server.bind(0, HOST, () => superNode.bind(0, HOST, () => {
  report({server: server.address().port, super_node: superNode.address().port});
}));
