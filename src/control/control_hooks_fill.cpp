// Fills the manager's table of control hooks with the tree store and the JSON commands, and gives the JSON
// server its way to the manager. This runs when the library is loaded; every hook then runs on the manager
// thread.
#include "control/control_hooks_fill.h"

#include <array>
#include <string>
#include <utility>

#include "control/json/json_interface.h"
#include "control/json_server/json_server.h"
#include "control/pickcode_task/pickcode_destroy.h"
#include "control/pickcode_task/pickcode_task.h"
#include "control/remote_control/remote_control.h"
#include "control/tree_manager/tree_manager.h"
#include "manager/control_hooks.h"
#include "manager/manager_loop.h"
#include "manager/manager_start.h"
#include "manager/settings.h"

namespace dravex {
namespace {

// Binds hook slots to functions of the control layers, mostly as small lambdas that adapt argument
// types. Node operations share one slot: tree_call looks the operation's name up in
// TREE_OPERATIONS and runs the entry with the caller's argument block. The tree store and the
// pick-code module are started from inside their first hooks, and the outcome of that start is
// kept in a static. The JSON server gets closures that check for a critical error and then post
// the work to the manager. The initialiser of g_filled sets all of this going.
uint32_t tree_of(const tree_node_arguments& call) {
  return static_cast<uint32_t>(call.tree_id);
}

// Runs an operation that finds a node, and hands the node to the caller when it succeeds.
template <typename Operation>
result answer(const tree_node_arguments& call, Operation&& operation) {
  uint32_t node = 0;
  const result code = operation(node);
  // On failure the caller's value stays as it was, and a caller that does not want the node may
  // leave out null.
  if (code == SUCCESS && call.out != nullptr) *call.out = node;
  return code;
}

using tree_operation = result (*)(const tree_node_arguments& call);

struct named_operation {
  std::string_view name;
  tree_operation run;
};

// `first` wins over `forward`, so the direction counts only when a search goes on. call.node is
// handed to the next and previous searches alone; the first search ignores it.
result find(const tree_node_arguments& call, bool first, bool forward) {
  const node_query query{.name = call.name, .data = call.data};
  return answer(call, [&](uint32_t& found) {
    if (first) return trm_find_first_node_impl(tree_of(call), call.other, query, found);
    return forward ? trm_find_next_node_impl(tree_of(call), call.other, query, call.node, found)
                   : trm_find_prev_node_impl(tree_of(call), call.other, query, call.node, found);
  });
}

// The lambdas capture nothing, which is what lets them convert to plain function pointers in a
// constexpr table. The size must match the entries: with a larger number the rest would have an
// empty name and a null function, and tree_call would run that null for an empty name.
constexpr std::array<named_operation, 17> TREE_OPERATIONS = {{
    {"create_node",
     [](const tree_node_arguments& call) {
       return answer(call, [&](uint32_t& node) {
         return trm_create_node_impl(tree_of(call), call.other, call.name, call.data, node);
       });
     }},
    {"delete_node",
     [](const tree_node_arguments& call) { return trm_delete_node_impl(tree_of(call), call.node); }},
    {"set_name",
     [](const tree_node_arguments& call) { return trm_set_name_impl(tree_of(call), call.node, call.name); }},
    {"get_name",
     [](const tree_node_arguments& call) {
       std::string name;
       DRAVEX_TRY(trm_get_name_impl(tree_of(call), call.node, name));
       // A buffer without room for the terminator is refused first, because the size minus one
       // below would wrap around for an empty buffer.
       if (call.name_buffer.empty()) return NOT_ENOUGH_BUFFER;
       // A longer name is cut to fit and still answers SUCCESS: "abcdef" into a buffer of 4 copies
       // 3 bytes, "abc", and puts the terminator at index 3.
       const size_t copied = std::min(name.size(), call.name_buffer.size() - 1);
       std::copy_n(name.data(), copied, call.name_buffer.begin());
       call.name_buffer[copied] = '\0';
       return SUCCESS;
     }},
    {"set_data",
     [](const tree_node_arguments& call) { return trm_set_data_impl(tree_of(call), call.node, call.data); }},
    {"get_data",
     [](const tree_node_arguments& call) {
       // The length is dereferenced here and in get_children, so a call of either operation must
       // bring a valid length pointer. The other entries do not touch it.
       return trm_get_data_impl(tree_of(call), call.node, call.data_buffer, *call.length);
     }},
    {"set_parent",
     [](const tree_node_arguments& call) {
       return trm_set_parent_impl(tree_of(call), call.node, call.other);
     }},
    {"get_parent",
     [](const tree_node_arguments& call) {
       return answer(call,
                     [&](uint32_t& parent) { return trm_get_parent_impl(tree_of(call), call.node, parent); });
     }},
    {"move_up",
     [](const tree_node_arguments& call) { return trm_move_up_impl(tree_of(call), call.node, call.other); }},
    {"move_down",
     [](const tree_node_arguments& call) {
       return trm_move_down_impl(tree_of(call), call.node, call.other);
     }},
    {"get_children",
     [](const tree_node_arguments& call) {
       return trm_get_children_impl(tree_of(call), call.node, call.children, *call.length);
     }},
    {"get_first_child",
     [](const tree_node_arguments& call) {
       return answer(
           call, [&](uint32_t& node) { return trm_get_first_child_impl(tree_of(call), call.node, node); });
     }},
    {"get_next_brother",
     [](const tree_node_arguments& call) {
       return answer(
           call, [&](uint32_t& node) { return trm_get_next_brother_impl(tree_of(call), call.node, node); });
     }},
    {"get_prev_brother",
     [](const tree_node_arguments& call) {
       return answer(
           call, [&](uint32_t& node) { return trm_get_prev_brother_impl(tree_of(call), call.node, node); });
     }},
    {"find_first_node", [](const tree_node_arguments& call) { return find(call, true, true); }},
    {"find_next_node", [](const tree_node_arguments& call) { return find(call, false, true); }},
    {"find_prev_node", [](const tree_node_arguments& call) { return find(call, false, false); }},
}};

// A linear search by exact name. A name outside the table answers NOT_IMPLEMENT and leaves the
// argument block untouched.
result tree_call(std::string_view name, const tree_node_arguments& call) {
  for (const auto& operation : TREE_OPERATIONS) {
    if (operation.name == name) return operation.run(call);
  }
  return NOT_IMPLEMENT;
}

// Started at its first use, on the manager thread, rather than while the library loads.
result tree_module() {
  // The static keeps the first outcome, a failure included: later calls get the same code back and
  // do not start the module again.
  static const result started = init_tree_manager_module([] { return zo_get_system_path(); });
  return started;
}

// The hooks that take a path start the tree module first. Those that take a tree id, and the
// scheduler and clear hooks, go straight to the store and do not start it.
void fill_tree_hooks(control_hooks& hooks) {
  hooks.open_tree = [](std::string_view path, uint32_t flags, int32_t& tree_id) {
    DRAVEX_TRY(tree_module());
    uint32_t id = 0;
    const result opened = trm_open_tree_impl(path, flags, id);
    // The id is written whatever the open answered, so after a failure the caller's old value is
    // gone. It is 0 then unless the store set another.
    tree_id = static_cast<int32_t>(id);
    return opened;
  };
  // Hooks carry tree ids as signed numbers and the store takes them unsigned. The casts here, in
  // open_tree and in tree_of keep the same 32 bits, so an id survives the round trip.
  hooks.close_tree = [](int32_t tree_id) { return trm_close_tree_by_id(static_cast<uint32_t>(tree_id)); };
  hooks.destroy_tree = [](std::string_view path) {
    DRAVEX_TRY(tree_module());
    return trm_destroy_tree_impl(path);
  };
  hooks.tree_exist = [](std::string_view path, bool& exists) {
    DRAVEX_TRY(tree_module());
    exists = trm_tree_exist_impl(path);
    return SUCCESS;
  };
  hooks.tree_call = tree_call;
  hooks.tree_scheduler = [] { ignore_result(trm_scheduler()); };
  hooks.tree_clear = [] { ignore_result(trm_clear()); };
}

void fill_pickcode_hooks(control_hooks& hooks) {
  hooks.pickcode_task_create = [](std::string_view code, std::string_view path, uint32_t kind,
                                  std::string_view cookie, uint32_t& id) {
    // Creating a task is the one pick-code hook that starts the module. As with the tree store,
    // the first outcome is kept, so a failed start is answered again at each later create.
    static const result started = pickcode_task_init_module();
    DRAVEX_TRY(started);
    return pickcode_task_create(code, path, kind, cookie, id);
  };
  hooks.pickcode_task_set_db_id = pickcode_task_set_db_id;
  hooks.pickcode_task_set_info = pickcode_task_set_info;
  hooks.pickcode_task_start = pickcode_task_start;
  hooks.pickcode_task_stop = pickcode_task_stop;
  hooks.pickcode_task_get_info = pickcode_task_get_info;
  hooks.pickcode_task_get_file_name = pickcode_task_get_file_name;
  hooks.pickcode_task_get_error_list = [](uint32_t task_id, void* buffer, uint32_t* count) {
    // The host's buffer holds as many records as its count says.
    std::span items{static_cast<pickcode_error_item*>(buffer), *count};
    // The span took its size from *count before this call, so a new value written to the count
    // does not change how many records the buffer is taken to hold.
    return pickcode_task_get_error_list(task_id, items, *count);
  };
  hooks.pickcode_task_parse_info = [](std::string_view code, uint32_t kind, std::string_view cookie,
                                      uint32_t task_id) {
    return pickcode_task_parse_info(code, kind, cookie, task_id);
  };
  hooks.pickcode_task_destory = [](uint32_t task_id, std::string_view entry) {
    return pickcode_task_destory(task_id, entry);
  };
}

// The server's way to the manager, which answers only while it runs and has no critical error.
void fill_json_server_hooks() {
  // The critical error is looked at on the calling thread, before anything is posted. The handlers
  // below capture the caller's port, reply and length by reference, so they rely on
  // zo_post_function not returning before the handler has run.
  const auto on_manager = [](const std::function<result()>& handler) {
    DRAVEX_TRY(zo_get_critical_error());
    return zo_post_function(handler);
  };
  json_server_set_hooks(
      {.get_port =
           [on_manager](uint32_t& port) {
             return on_manager([&] {
               const int32_t stored =
                   zo_settings_get_int(setting::HTTP_SERVER_PORT, DEFAULT_HTTP_SERVER_PORT);
               // The port of a fallback to the system's choice is stored as 0.
               port = stored == 0 ? DEFAULT_HTTP_SERVER_PORT : static_cast<uint32_t>(stored);
               return SUCCESS;
             });
           },
       .set_port =
           [on_manager](uint32_t port) {
             return on_manager(
                 [&] { return zo_settings_set_int(setting::HTTP_SERVER_PORT, static_cast<int32_t>(port)); });
           },
       .json_call =
           [on_manager](std::string_view request, std::span<char> reply, uint32_t& length) {
             return on_manager([&] { return mc_json_call(request, reply, length); });
           }});
}

void fill_hooks() {
  control_hooks& hooks = manager_control_hooks();
  hooks.json_call = [](std::string_view request, char* reply, uint32_t* length) {
    // *length has two roles: on entry it gives the size of the reply buffer, and the same variable
    // is passed on for the handler to update. It must therefore be valid and set before the call.
    return mc_json_call(request, {reply, *length}, *length);
  };
  hooks.set_show_all_tasks_callback = [](void* callback) {
    // The hook table carries the host's function as a plain pointer, and here it gets its type
    // back. A null is accepted and leaves command 16 without a handler.
    mc_set_show_all_tasks_callback(reinterpret_cast<show_all_tasks_callback>(callback));
    return SUCCESS;
  };
  fill_tree_hooks(hooks);
  fill_pickcode_hooks(hooks);
  hooks.remote_task_changed = rc_remove_static_task_id;
  hooks.remote_task_destroyed = rc_notify_destory_task;
  hooks.remote_uninit = [] { ignore_result(uninit_rc_module()); };
  fill_json_server_hooks();
}

// The comma expression exists for its side effect: initialising this constant runs fill_hooks
// once, and the value is true afterwards.
const bool g_filled = (fill_hooks(), true);

}  // namespace

// Code that runs during static initialisation, before g_filled has had its turn, reads false here,
// since the variable is zero until then.
bool control_hooks_filled() {
  return g_filled;
}

}  // namespace dravex
