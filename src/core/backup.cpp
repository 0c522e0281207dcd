// Placeholder until this concern is built: every operation refuses.
#include "app.h"

namespace tallybarn {

std::string App::BackupDatabase() { throw AppError("尚未实现"); }
std::string App::RestoreDatabase() { throw AppError("尚未实现"); }

}  // namespace tallybarn
