// Placeholder until this concern is built: every operation refuses.
#include "app.h"

namespace tallybarn {

// Answers each goods, stock and category call by throwing AppError with one shared text, before
// any login check or database access, so a caller gets an exception and never an empty list.
std::vector<Goods> App::ListGoods(const GoodsQuery&) { throw AppError("尚未实现"); }
std::vector<InventoryRow> App::InventoryList(const GoodsQuery&) { throw AppError("尚未实现"); }
Goods App::SaveGoods(const Goods&) { throw AppError("尚未实现"); }
void App::SetGoodsStatus(int64_t, int64_t) { throw AppError("尚未实现"); }
std::vector<Category> App::ListCategories() { throw AppError("尚未实现"); }
int64_t App::SaveCategory(int64_t, const std::string&, int64_t) { throw AppError("尚未实现"); }
void App::DeleteCategory(int64_t) { throw AppError("尚未实现"); }

}  // namespace tallybarn
