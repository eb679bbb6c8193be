/*
 * Carries a call from its command name to its answer: the route is looked up, then its command
 * runs on the calling thread or in a runtime task, and both ways end in run_command, which answers
 * through the responder.
 */
#include "app/dispatcher.hpp"

#include "app/command_args.hpp"
#include "engine/core/records_json.hpp"

namespace dupliscope {

const Route* find_route(std::string_view name) {
    for (const auto& route : route_table())
        if (route.name == name) return &route;
    return nullptr;
}

std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

void run_command(const Route& route, const Json& args, CommandContext& ctx, Responder& responder) {
    CommandResult result;
    try {
        result = route.run(args, ctx);
    } catch (const InvalidArgument& e) {
        responder.reject(e.what());
        return;
    } catch (const JsonWriteError& e) {
        responder.reject(std::string("JSON error: ") + e.what());
        return;
    } catch (const std::exception& e) {
        responder.reject(e.what());
        return;
    }
    if (!result) {
        responder.reject(std::move(result.error()));
        return;
    }
    std::string text;
    try {
        text = answer_json_text(*result);
    } catch (const Json::exception&) {
        // A fixed text stands in for the library's message. Serializing before resolve means a
        // result that cannot be written still gets its one answer, a reject.
        responder.reject(std::string("JSON error: ") + kInvalidPathUtf8);
        return;
    }
    responder.resolve(std::move(text));
}

bool Dispatcher::invoke_handler(Invocation invocation) {
    const Route* route = find_route(invocation.command);
    if (route == nullptr) return false;
    if (route->kind == RouteKind::inline_answer) {
        // The page's arguments are not passed on: an inline command sees an empty object.
        run_command(*route, Json::object(), ctx_, *invocation.responder);
        return true;
    }
    // The task keeps its own copy of the context, so it never depends on the dispatcher's lifetime.
    runtime_.spawn([ctx = ctx_, route, inv = std::make_shared<Invocation>(std::move(invocation))]() mutable {
        // inv is a shared_ptr because std::function needs a copyable closure, while the invocation
        // holds its responder in a unique_ptr.
        run_command(*route, inv->args, ctx, *inv->responder);
    });
    return true;
}

}  // namespace dupliscope
