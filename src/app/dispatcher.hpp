#pragma once
// The switchboard between the page and the commands.
#include <optional>
#include <span>
#include <string_view>

#include "app/command_context.hpp"
#include "app/commands.hpp"
#include "app/invocation.hpp"
#include "app/task_runtime.hpp"

namespace dupliscope {

enum class RouteKind { inline_answer, task };

struct Route {
    std::string_view name;
    RouteKind kind;
    CommandFn run;
};

// The fixed route table, one row per command the page may invoke.
std::span<const Route> route_table();
// Exact, case-sensitive lookup by the whole name.
const Route* find_route(std::string_view name);

// Runs one command body and turns its outcome into the answer text: a thrown InvalidArgument or
// JsonWriteError becomes the error text, the result is serialized as compact JSON.
void run_command(const Route& route, const Json& args, CommandContext& ctx, Responder& responder);

class Dispatcher {
public:
    Dispatcher(CommandContext ctx, TaskRuntime& runtime) : ctx_(std::move(ctx)), runtime_(runtime) {}

    // Takes the invocation in every case. Inline commands are answered before this returns; task
    // commands are started on the runtime. An unknown name is released unanswered: false.
    bool invoke_handler(Invocation invocation);

    CommandContext& context() { return ctx_; }

private:
    CommandContext ctx_;
    TaskRuntime& runtime_;
};

// The text the shell answers for a name the dispatcher does not handle.
std::string command_not_found_text(std::string_view name);

}  // namespace dupliscope
