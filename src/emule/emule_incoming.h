// Connections that eMule peers open to us, and those that we open to call a peer back:
// each begins with a hello, and is then handed to the pipe that waits for that peer's call, or to a new pipe
// of the started task whose file the peer asks for. Such a pipe serves the peer's requests from verified
// parts; when the task's connect manager takes it, it also downloads from the peer. Nothing in the shipped
// configuration listens or asks a server for calls. Core thread only.
#pragma once

#include "emule/emule_data_manager.h"
#include "platform/os/address.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex {

// The module's listener and UDP socket hand their peers' connections and datagrams to the pipes.
void emule_incoming_start();
// Closes every connection that no connect manager holds.
void emule_incoming_stop();

// A connection that the listener took; the peer is to say hello first.
void emule_accept_peer(proxy_socket accepted, ka_sockaddr from);

// Calls a peer that cannot take connections itself and wants our file. No server's request leads here.
void emule_call_peer_back(ka_sockaddr peer);

// The pipes that serve a task that stops or goes.
void emule_close_incoming_pipes(const emule_data_manager& data);

}  // namespace dravex
