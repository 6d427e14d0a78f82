// A thin layer over SQLite: one connection, prepared statements with bound
// parameters only (no SQL is ever built from outside input), errors as values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kavelo::devserver {

class Stmt {
 public:
  Stmt() = default;
  Stmt(sqlite3* db, sqlite3_stmt* s) : db_(db), s_(s) {}
  Stmt(Stmt&& o) noexcept { *this = std::move(o); }
  Stmt& operator=(Stmt&& o) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  // Parameters count from 1. A failed bind is reported by the next Step.
  Stmt& Bind(int i, int64_t v);
  Stmt& Bind(int i, std::string_view v);
  Stmt& Bind(int i, ByteView v);
  Stmt& BindNull(int i);

  // Runs one step: true when a row is ready, false when the statement is done.
  Result<bool> Step();
  // Steps to the end (for statements that return no rows).
  Err Run();

  int64_t Int(int col) const;
  std::string Text(int col) const;
  Bytes Blob(int col) const;
  bool IsNull(int col) const;

 private:
  void Note(int rc);
  sqlite3* db_ = nullptr;
  sqlite3_stmt* s_ = nullptr;
  int bind_rc_ = 0;
};

class Db {
 public:
  // Opens (creating when needed) the database file in WAL mode.
  static Result<std::unique_ptr<Db>> Open(const std::filesystem::path& file);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Runs fixed SQL text without parameters (schema, pragmas, BEGIN/COMMIT).
  Err Exec(const char* sql);
  Result<Stmt> Prepare(std::string_view sql);
  // Rows changed by the last statement.
  int64_t Changes() const;

 private:
  explicit Db(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

}  // namespace kavelo::devserver
