#pragma once
// Long value lists go to SQLite as IN lists of at most kInListChunk values per statement, each
// chunk numbered again from ?1, so no statement comes near SQLite's limit on parameters.
#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "engine/database/library_db.hpp"

namespace dupliscope {

// For each chunk of `values`, in order: prepares prefix + "?1,...,?n" + suffix, binds the chunk
// (texts as TEXT, ids as INTEGER), hands the statement to `run`, and finalizes it before the
// next chunk. The first failure ends the walk.
template <class T, class Run>
DbStatus for_each_in_list_chunk(LibraryDb& db, std::span<const T> values, std::string_view prefix,
                                std::string_view suffix, Run&& run) {
    static_assert(std::is_same_v<T, std::string> || std::is_same_v<T, int64_t>);
    for (size_t start = 0; start < values.size(); start += kInListChunk) {
        const auto chunk = values.subspan(start, std::min(kInListChunk, values.size() - start));
        std::string sql;
        sql.reserve(prefix.size() + chunk.size() * 5 + suffix.size());
        sql += prefix;
        sql += joined_placeholders(chunk.size());
        sql += suffix;
        auto stmt = db.prepare(sql);
        if (!stmt) return std::unexpected(stmt.error());
        for (size_t i = 0; i < chunk.size(); ++i) {
            const int index = static_cast<int>(i + 1);
            DbStatus bound;
            if constexpr (std::is_same_v<T, std::string>)
                bound = stmt->bind_text(index, chunk[i]);
            else
                bound = stmt->bind_i64(index, chunk[i]);
            if (!bound) return bound;
        }
        if (DbStatus ran = run(*stmt); !ran) return ran;
    }
    return {};
}

}  // namespace dupliscope
