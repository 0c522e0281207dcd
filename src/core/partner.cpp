// Placeholder until this concern is built: every operation refuses.
#include "app.h"

namespace tallybarn {

std::vector<Partner> App::ListPartners(const std::string&, const std::string&) { throw AppError("尚未实现"); }
Partner App::SavePartner(const std::string&, const Partner&) { throw AppError("尚未实现"); }
void App::DeletePartner(const std::string&, int64_t) { throw AppError("尚未实现"); }

}  // namespace tallybarn
