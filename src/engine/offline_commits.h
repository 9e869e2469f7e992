// What the offline-download service is told of an eMule or BitTorrent task: the kinds keep their files'
// names and ids in records that only this layer sees beside the client. Core thread only.
#pragma once

namespace dravex {

// Gives the client its commit builders for the two kinds.
void register_offline_commits();

}  // namespace dravex
