// The server engine of a build without libpq (a Windows build before its libpq is there): only
// the local file can be opened.
#include "storage/db.h"

namespace tallybarn {

namespace {
const char* const kNoServer = "此版本的货栈宝不能连接数据库服务器，只能使用本机数据文件";
}  // namespace

std::shared_ptr<Db> Db::openServer(const std::string&) { throw DbError(kNoServer); }

Db::ServerProbe Db::probeServer(const std::string&) { throw DbError(kNoServer); }

Db::ServerPeek Db::peekServer(const std::string&) { throw DbError(kNoServer); }

ConninfoOptions parseConninfo(const std::string&) { throw DbError(kNoServer); }

}  // namespace tallybarn
