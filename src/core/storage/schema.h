// The schema's versions: the statements of each step, in SQLite's spelling, which the server
// engine translates. Db::checkSchema and Db::migrate (schema.cpp) run them.
#pragma once

#include <string>
#include <vector>

namespace tallybarn {

// The schema statements of version 1 (tables, then indexes), in the order they run.
const std::vector<std::string>& schemaStatements();

// One step of the schema: the statements that bring a database from version - 1 to version, in
// SQLite's spelling (INTEGER, REAL, TEXT, INTEGER PRIMARY KEY AUTOINCREMENT); the server engine
// translates the types. Steps run in order, inside one transaction with the version they reach.
struct Migration {
  int version;
  const char* what;
  std::vector<std::string> statements;
  // Run after `statements` on the server only, as written (PostgreSQL's own spelling): what the
  // server needs and SQLite does without.
  std::vector<std::string> serverStatements = {};
  // Run after the statements, each in a savepoint of its own; one that fails is left out and
  // the step goes on (what a table changed by hand cannot take).
  std::vector<std::string> bestEffort = {};
  // Columns the step adds to existing tables before its statements, each only where the table
  // lacks it (a file written by hand, or by a test, may have it already).
  struct Column {
    const char* table;
    const char* name;
    const char* definition;  // "REAL NOT NULL DEFAULT 0"
  };
  std::vector<Column> columns = {};
};
const std::vector<Migration>& migrations();

// The tables and indexes of version 3 (returns, stock counts, the stock ledger): new tables only,
// every statement leaving an existing table untouched.
const std::vector<std::string>& stockDocumentStatements();
// The tables, columns and indexes of version 4 (money owed).
const std::vector<std::string>& moneyOwedStatements();
// The version a database is brought to: the last step's.
int latestSchemaVersion();

}  // namespace tallybarn
