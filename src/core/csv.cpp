// Placeholder until this concern is built: every operation refuses.
#include "app.h"

namespace tallybarn {

std::string App::ExportGoodsCSV() { throw AppError("尚未实现"); }
std::string App::ExportInventoryCSV() { throw AppError("尚未实现"); }
ImportResult App::ImportGoodsCSV() { throw AppError("尚未实现"); }

}  // namespace tallybarn
