// Placeholder until this concern is built: every operation refuses.
#include "app.h"

namespace tallybarn {

// All eight purchase and sale operations throw AppError before touching their arguments, so
// nothing is stored and no value is returned. The parameters are unnamed because no body uses
// them.
Order App::CreatePurchase(const OrderInput&) { throw AppError("尚未实现"); }
Order App::CreateSale(const OrderInput&) { throw AppError("尚未实现"); }
std::vector<Order> App::ListPurchases(const OrderQuery&) { throw AppError("尚未实现"); }
std::vector<Order> App::ListSales(const OrderQuery&) { throw AppError("尚未实现"); }
Order App::GetPurchase(int64_t) { throw AppError("尚未实现"); }
Order App::GetSale(int64_t) { throw AppError("尚未实现"); }
void App::DeletePurchase(int64_t) { throw AppError("尚未实现"); }
void App::DeleteSale(int64_t) { throw AppError("尚未实现"); }

}  // namespace tallybarn
