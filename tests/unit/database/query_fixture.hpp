#pragma once
// A fresh library.db per test, raw SQL helpers, and a log of the statements the connection runs
// (to see how many statements a query issued and whether it began a transaction).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "engine/database/library_db.hpp"
#include "support/test_support.hpp"

namespace dupliscope::testing {

class QueryFixture : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = open_library_db((dir_ / "library.db").string());
        ASSERT_TRUE(opened.has_value()) << opened.error();
        db = std::move(*opened);
    }

    void sql(std::string_view text) {
        auto ran = db.exec(text);
        ASSERT_TRUE(ran.has_value()) << ran.error() << " in " << text;
    }
    int64_t scalar(std::string_view text) {
        auto value = db.query_i64(text);
        EXPECT_TRUE(value.has_value()) << value.error() << " in " << text;
        return value.value_or(-999);
    }

    // Starts recording every statement the connection runs from now on.
    void trace() {
        statements.clear();
        sqlite3_trace_v2(db.handle(), SQLITE_TRACE_STMT, &QueryFixture::on_statement, this);
    }
    size_t count_starting(std::string_view prefix) const {
        return static_cast<size_t>(std::count_if(statements.begin(), statements.end(), [&](const std::string& s) {
            return s.starts_with(prefix);
        }));
    }

    TempDir dir_;
    LibraryDb db;
    std::vector<std::string> statements;

private:
    static int on_statement(unsigned, void* self, void*, void* text) {
        static_cast<QueryFixture*>(self)->statements.emplace_back(static_cast<const char*>(text));
        return 0;
    }
};

}  // namespace dupliscope::testing
