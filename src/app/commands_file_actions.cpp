#include "app/commands_file_actions.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>

#include "app/command_args.hpp"
#include "engine/database/group_partners.hpp"
#include "engine/database/group_queries.hpp"
#include "engine/database/photo_queries.hpp"
#include "engine/file_ops/empty_folders.hpp"
#include "engine/file_ops/file_action_lock.hpp"
#include "engine/file_ops/file_ops.hpp"
#include "engine/file_ops/file_ops_move.hpp"
#include "engine/file_ops/file_ops_progress.hpp"
#include "engine/file_ops/file_ops_shell.hpp"
#include "engine/file_ops/hidden_recovery.hpp"
#include "engine/file_ops/removal_record.hpp"
#include "engine/file_ops/spare_removal.hpp"
#include "engine/file_ops/stale_temporaries.hpp"
#include "platform/reveal.hpp"

namespace dupliscope {

namespace {

constexpr const char* kFileOpProgressEvent = "file-op-progress";
constexpr const char* kFileOpCompleteEvent = "file-op-complete";
constexpr const char* kRelativeTargetText = "The target folder must be an absolute path";

// VACUUM is worth its cost only after a large clean-up.
constexpr size_t kVacuumAfterSuccesses = 500;
// The history row is the user's record of what happened to the files: when another connection
// held the library long enough to make the repair fail, its write waits longer than a query does.
constexpr int kHistoryBusyTimeoutMs = 60000;

struct FileActionPlan {
    FileAction action;
    std::string action_type;  // "recycle", "delete" or "move"
    std::optional<std::string> destination;
    std::function<void(std::span<const std::string>, const CallTargets&, FileOpState&)> chunk_worker;
};

// The library's view of the call's paths: which are photos, and which members of their groups
// must still be there for them to go.
DbResult<CallTargets> load_call_targets(LibraryDb& db, const std::vector<std::string>& paths,
                                        const FileActionTurn& turn) {
    auto partners = load_group_partners(db, paths);
    if (!partners) return std::unexpected(partners.error());
    auto targets = make_call_targets(std::move(*partners), paths);
    add_removed_members(targets, turn, paths);
    return targets;
}

// The records of the file actions in the data folder, or nothing when it cannot be resolved.
std::optional<std::filesystem::path> records_dir(const CommandContext& ctx) {
    auto data = ctx.data_dir ? ctx.data_dir() : std::unexpected(std::string());
    if (!data) return std::nullopt;
    return *data / kRemovalRecordsFolder;
}

// The folders the call's photos may stand in under hidden names: each photo's own, and the target.
std::vector<std::filesystem::path> touched_folders(const std::vector<std::string>& paths,
                                                   const std::optional<std::string>& target_dir) {
    std::unordered_set<std::string_view> seen;
    std::vector<std::filesystem::path> out;
    for (const std::string_view path : paths) {
        const auto slash = path.rfind('/');
        if (slash == std::string_view::npos) continue;
        const auto folder = path.substr(0, slash == 0 ? 1 : slash);
        if (seen.insert(folder).second) out.emplace_back(folder);
    }
    if (target_dir) out.emplace_back(*target_dir);
    return out;
}

// What killed runs left hidden is put right before an action touches anything.
void recover_in_turn(const CommandContext& ctx) {
    if (const auto dir = records_dir(ctx)) (void)recover_unfinished_actions(*dir);
}

// Writes the history row, waiting out a busy library for longer when the repair met one.
void write_history(LibraryDb& db, const ActionHistoryInsert& row, bool repair_failed) {
    if (repair_failed) sqlite3_busy_timeout(db.handle(), kHistoryBusyTimeoutMs);
    (void)insert_action_history(db, row);
    if (repair_failed) sqlite3_busy_timeout(db.handle(), kBusyTimeoutMs);
}

// Takes the handled files out of the library. Each step is its own transaction; a failing one
// gives its failure line and the next still runs. Answers the failure lines.
std::vector<std::string> repair_library(LibraryDb& db, const std::vector<std::string>& handled) {
    std::vector<std::string> failures;
    if (handled.empty()) return failures;
    if (auto r = delete_photos_by_paths(db, handled); !r)
        failures.push_back("Batch DB delete error: " + r.error());
    if (auto r = delete_similarity_pairs_for_paths(db, handled); !r)
        failures.push_back("Batch similarity pairs delete error: " + r.error());
    if (auto r = remove_paths_from_groups(db, handled); !r)
        failures.push_back("Batch similarity groups update error: " + r.error());
    return failures;
}

// What the action did to the files, as its texts say it.
const char* done_to_files(const std::string& action_type) {
    if (action_type == "recycle") return "moved to the trash";
    if (action_type == "delete") return "deleted";
    return "moved";
}

// The answer of an action that refused to start because its record could not be written.
std::string record_refusal(const std::string& action_type, const std::string& where, const std::string& why) {
    const char* nothing = action_type == "move" ? "Nothing was moved" : "Nothing was removed";
    return std::string(nothing) + ": the record that lets this action be put right after an interruption " +
           "could not be written in " + where + ": " + why;
}

// The common road of delete_files and move_files once the library is open (and, for a move, the
// target folder exists): the parallel work with its reporter, the final progress event, the
// library repair, the history row, VACUUM and "file-op-complete".
CommandResult run_file_action(CommandContext& ctx, LibraryDb& db, const std::vector<std::string>& paths,
                              const CallTargets& targets, FileActionTurn& turn, const FileActionPlan& plan) {
    // No file is touched before the record of the action is written.
    auto data = ctx.data_dir ? ctx.data_dir() : std::unexpected(std::string("no data folder"));
    if (!data) return std::unexpected(record_refusal(plan.action_type, kRemovalRecordsFolder, data.error()));
    const std::filesystem::path records = *data / kRemovalRecordsFolder;
    const RemovalRecord record(records, touched_folders(paths, plan.destination));
    if (!record.written())
        return std::unexpected(
            record_refusal(plan.action_type, records.string(), io_error_text(record.error())));
    FileOpState state;
    const uint64_t total = paths.size();
    const FileOpProgressSink progress = [&ctx](const FileOpProgress& p) {
        ctx.emit(kFileOpProgressEvent, p);
    };
    {
        ProgressReporter reporter(progress, plan.action, state, total);
        run_in_chunks(paths,
                      [&](std::span<const std::string> chunk) { plan.chunk_worker(chunk, targets, state); });
        state.done.store(true);
        reporter.stop();
    }
    progress(file_progress(plan.action, state.processed.load(), total));

    const auto handled = state.handled_copy();
    const auto library_failures = repair_library(db, handled);
    const bool repair_failed = !library_failures.empty();
    turn.record(removed_partners(handled, targets));

    const auto failures = state.failures_copy();
    const size_t succeeded = state.succeeded.load();
    std::optional<ScanMetadata> scan;
    if (auto loaded = load_scan_metadata(db); loaded) scan = *loaded;

    ActionHistoryInsert row;
    row.action_type = plan.action_type;
    row.file_count = static_cast<int64_t>(paths.size());
    row.success_count = static_cast<int64_t>(succeeded);
    row.failed_count = static_cast<int64_t>(failures.size() + library_failures.size());
    row.destination = plan.destination;
    if (scan) {
        row.scan_type = scan->scan_type;
        row.scan_mode = scan->scan_mode;
    }
    write_history(db, row, repair_failed);

    if (succeeded > kVacuumAfterSuccesses) (void)db.exec("VACUUM");

    ctx.events.emit(kFileOpCompleteEvent, Json(nullptr));

    if (failures.empty() && library_failures.empty()) return Json(nullptr);
    // Files that were handled stay handled: a library that could not follow is said as such.
    std::string text = failures.empty() ? std::string("The files were ") + done_to_files(plan.action_type) +
                                              ", but the library could not be updated:"
                                        : std::string("Some files failed:");
    for (const auto& line : failures) text += "\n" + line;
    for (const auto& line : library_failures) text += "\n" + line;
    return std::unexpected(std::move(text));
}

}  // namespace

void recover_interrupted_actions(const CommandContext& ctx) {
    const FileActionTurn turn;
    recover_in_turn(ctx);
}

CommandResult cmd_delete_files(const Json& args, CommandContext& ctx) {
    const CommandArgs a("delete_files", args);
    const auto paths = a.texts("paths");
    const bool permanent = a.boolean("permanent");

    // The turn is asked for before anything else, so an action sent while another runs always
    // learns what that one removed.
    FileActionTurn turn;
    recover_in_turn(ctx);
    auto db = open_library(ctx);
    if (!db) return std::unexpected(db.error());
    auto targets = load_call_targets(*db, paths, turn);
    if (!targets) return std::unexpected(targets.error());

    const TrashOps trash = desktop_trash();
    FileActionPlan plan{FileAction::delete_files, permanent ? "delete" : "recycle", std::nullopt,
                        [&](std::span<const std::string> chunk, const CallTargets& call, FileOpState& state) {
                            delete_files_chunk(chunk, permanent, trash, call, state);
                        }};
    return run_file_action(ctx, *db, paths, *targets, turn, plan);
}

CommandResult cmd_move_files(const Json& args, CommandContext& ctx) {
    const CommandArgs a("move_files", args);
    const auto paths = a.texts("paths");
    const auto target_dir = a.text("targetDir");
    // A relative folder would be taken from the process's working directory, which the user never chose.
    if (!target_dir.starts_with('/')) return std::unexpected(std::string(kRelativeTargetText));

    // The turn is asked for before anything else, so an action sent while another runs always
    // learns what that one removed.
    FileActionTurn turn;
    recover_in_turn(ctx);
    auto db = open_library(ctx);
    if (!db) return std::unexpected(db.error());
    auto targets = load_call_targets(*db, paths, turn);
    if (!targets) return std::unexpected(targets.error());

    struct stat st {};
    if (::stat(target_dir.c_str(), &st) != 0) {
        std::error_code ec;
        std::filesystem::create_directories(target_dir, ec);
        if (ec) return std::unexpected(io_error_text(ec.value()));
    }
    // Copies of earlier runs that were killed midway; a running copy is never among them.
    (void)remove_stale_temporaries(target_dir);

    NameCounterMap counters;
    const std::filesystem::path folder(target_dir);
    FileActionPlan plan{FileAction::move_files, "move", target_dir,
                        [&](std::span<const std::string> chunk, const CallTargets& call, FileOpState& state) {
                            move_files_chunk(chunk, folder, call, counters, state);
                        }};
    return run_file_action(ctx, *db, paths, *targets, turn, plan);
}

CommandResult cmd_open_file(const Json& args, CommandContext&) {
    const auto path = CommandArgs("open_file", args).text("path");
    if (auto opened = open_file_at(path); !opened) return std::unexpected(opened.error());
    return Json(nullptr);
}

CommandResult cmd_reveal_in_explorer(const Json& args, CommandContext&) {
    const auto path = CommandArgs("reveal_in_explorer", args).text("path");
    if (auto shown = reveal_path(path); !shown) return std::unexpected(shown.error());
    return Json(nullptr);
}

CommandResult cmd_scan_empty_folders(const Json& args, CommandContext&) {
    const auto roots = CommandArgs("scan_empty_folders", args).texts("paths");
    Json out = Json::array();
    for (auto& folder : scan_empty_folders(roots)) out.push_back(std::move(folder));
    return out;
}

CommandResult cmd_delete_empty_folders(const Json& args, CommandContext&) {
    const auto paths = CommandArgs("delete_empty_folders", args).texts("paths");
    auto removed = delete_empty_folders(paths);
    if (!removed) return std::unexpected(removed.error());
    return Json(*removed);
}

}  // namespace dupliscope
