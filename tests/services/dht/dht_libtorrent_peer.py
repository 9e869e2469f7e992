"""A DHT node of an independent implementation on 127.0.0.1, which joins through one node and announces its own
port for an info hash, as a client with that torrent does. It prints its port, then whatever peers its
lookups of that hash find, a line each.
Usage: python3 dht_libtorrent_peer.py BOOTSTRAP_PORT INFO_HASH_HEX SCRATCH_FOLDER"""
import sys
import time

import libtorrent as lt

bootstrap_port, info_hash, folder = int(sys.argv[1]), sys.argv[2], sys.argv[3]
session = lt.session({
    'listen_interfaces': '127.0.0.1:0',
    'enable_dht': True,
    'enable_lsd': False,
    'enable_upnp': False,
    'enable_natpmp': False,
    'dht_bootstrap_nodes': '',
    'dht_restrict_routing_ips': False,
    'dht_restrict_search_ips': False,
    'dht_prefer_verified_node_ids': False,
    'dht_ignore_dark_internet': False,
    'dht_enforce_node_id': False,
    'dht_announce_interval': 1,
    'alert_mask': lt.alert.category_t.dht_notification,
})
session.add_dht_node(('127.0.0.1', bootstrap_port))
hash_value = lt.sha1_hash(bytes.fromhex(info_hash))
while session.listen_port() == 0:
    time.sleep(0.05)
print('port', session.listen_port(), flush=True)
torrent = lt.add_torrent_params()
torrent.info_hashes = lt.info_hash_t(hash_value)
torrent.save_path = folder
handle = session.add_torrent(torrent)
seen = set()
while True:
    handle.force_dht_announce()
    session.dht_get_peers(hash_value)
    for _ in range(10):
        for alert in session.pop_alerts():
            if isinstance(alert, lt.dht_get_peers_reply_alert):
                for peer in alert.peers():
                    if peer not in seen:
                        seen.add(peer)
                        print('peer %s:%d' % peer, flush=True)
        time.sleep(0.05)
