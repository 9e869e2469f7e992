// The registered rows of each kind of resource and pipe.
#include "core/connect_manager/kinds.h"

namespace dravex {
namespace {

constexpr size_t KIND_COUNT = 5;

struct kind_tables {
  std::array<resource_kind, KIND_COUNT> resources;
  std::array<pipe_kind, KIND_COUNT> pipes;
};

// Initialized before any code runs, so a kind may register at any point of the start.
constinit kind_tables g_kinds;

template <typename Type>
size_t row_of(Type type) {
  // Needs consecutive enumerators with `p2p` first: for pipes, `bt` is 204 - 201, row 3.
  return static_cast<size_t>(type) - static_cast<size_t>(Type::p2p);
}

}  // namespace

void register_resource_kind(resource_type type, const resource_kind& row) {
  g_kinds.resources[row_of(type)] = row;
}

void register_pipe_kind(pipe_type type, const pipe_kind& row) {
  g_kinds.pipes[row_of(type)] = row;
}

const resource_kind& kind_of(resource_type type) {
  // A kind that has not registered answers a row of null functions.
  return g_kinds.resources[row_of(type)];
}

const pipe_kind& kind_of(pipe_type type) {
  return g_kinds.pipes[row_of(type)];
}

}  // namespace dravex
