// Password hashing (bcrypt through libxcrypt) and the user-name and password rules.
#pragma once

#include <string>

namespace tallybarn {

// Throws AppError("用户名长度需为 3-20 个字符") unless the trimmed name has 3 to 20 code points.
void validateUsername(const std::string& trimmedName);
// Throws AppError("密码至少 6 位") for fewer than 6 bytes.
void validatePassword(const std::string& password);

// bcrypt version 2a, cost 10, fresh salt: the 60-character stored form. Throws
// AppError("密码加密失败: " + reason), for example for more than 72 bytes.
std::string hashPassword(const std::string& password);
// True when the password matches any bcrypt text ($2a$, $2b$, $2y$) libxcrypt can parse;
// false for a mismatch and for a text that is no bcrypt hash.
bool checkPassword(const std::string& password, const std::string& hash);

}  // namespace tallybarn
