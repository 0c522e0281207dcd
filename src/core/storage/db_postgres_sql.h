// The server engine's translation of the SQL the operations write once, in SQLite's spelling.
#pragma once

#include <string>
#include <string_view>

namespace tallybarn {

// The server's spelling of a statement written for SQLite: "?" placeholders numbered "$1", "$2"
// ...; LIKE as ILIKE (ASCII letters without regard to case, as SQLite's LIKE) with no escape
// character after a placeholder pattern; COLLATE BINARY as COLLATE "C"; "(+" (SQLite's way of
// keeping an index out of a sort) as "("; INTEGER as BIGINT and REAL as DOUBLE PRECISION. With
// `schema`, also TEXT as TEXT COLLATE "C" and INTEGER PRIMARY KEY AUTOINCREMENT as an identity
// column. Quoted texts and names are left as they are. `placeholders`, when given, is set to the
// number of placeholders.
std::string serverSql(std::string_view sql, bool schema = false, int* placeholders = nullptr);

}  // namespace tallybarn
